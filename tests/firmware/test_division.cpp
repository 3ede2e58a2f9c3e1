// The chip's own division routine against the compiler's division.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "target/division.h"

namespace {

// The divisors of the firmware's formulas, the edges of the ranges and
// the powers of two.
std::vector<int32_t> edge_values() {
    std::vector<int32_t> v = {0,    1,    -1,      2,       -2,      3,       -3,        7,
                              9,    10,   -10,     11,      20,      28,      99,        100,
                              999,  1000, 1001,    3600,    9999,    99999,   6500,      52000,
                              5200, 800,  2600000, 5200000, 4194304, 1 << 30, -(1 << 30)};
    for (int k = 0; k < 31; ++k) {
        v.push_back(int32_t(1) << k);
        v.push_back((int32_t(1) << k) - 1);
        v.push_back(-(int32_t(1) << k));
    }
    v.push_back(INT_MAX);
    v.push_back(INT_MAX - 1);
    v.push_back(INT_MIN);
    v.push_back(INT_MIN + 1);
    return v;
}

// The compiler's signed division, taken in 64 bits where 32 would
// overflow (INT_MIN / -1 then wraps to INT_MIN, as the chip's does).
void expect_signed(int32_t n, int32_t d) {
    Quotient r = divide_signed(n, d);
    int64_t q = int64_t(n) / int64_t(d);
    int64_t m = int64_t(n) % int64_t(d);
    ASSERT_EQ(int32_t(r.quotient), int32_t(uint32_t(q))) << n << " / " << d;
    ASSERT_EQ(int32_t(r.remainder), int32_t(m)) << n << " % " << d;
}

void expect_unsigned(uint32_t n, uint32_t d) {
    Quotient r = divide_unsigned(n, d);
    ASSERT_EQ(r.quotient, n / d) << n << " / " << d;
    ASSERT_EQ(r.remainder, n % d) << n << " % " << d;
}

} // namespace

TEST(Division, EveryPairOfEdgeValues) {
    for (int32_t n : edge_values())
        for (int32_t d : edge_values()) {
            if (d == 0) continue;
            expect_signed(n, d);
            expect_unsigned(uint32_t(n), uint32_t(d));
        }
}

TEST(Division, SeededSweep) {
    std::mt19937 rng(20261222);
    // Small divisors and dividends are what the firmware divides by; whole
    // words reach the long quotients.
    std::uniform_int_distribution<int32_t> word(INT_MIN, INT_MAX), small(-70000, 70000);
    for (int k = 0; k < 300000; ++k) {
        int32_t n = (k & 1) ? word(rng) : small(rng);
        int32_t d = (k & 2) ? word(rng) : small(rng);
        if (k % 5 == 0) d >>= (k % 31);
        if (d == 0) continue;
        expect_signed(n, d);
        expect_unsigned(uint32_t(n), uint32_t(d));
    }
}

TEST(Division, ByZeroGivesTheLargestQuotientOfTheDividendsSign) {
    struct Case {
        int32_t n;
        int32_t quotient;
    };
    for (Case c : {Case{5, INT_MAX}, Case{-5, INT_MIN}, Case{0, 0}, Case{INT_MIN, INT_MIN}}) {
        Quotient r = divide_signed(c.n, 0);
        EXPECT_EQ(int32_t(r.quotient), c.quotient) << c.n;
        EXPECT_EQ(int32_t(r.remainder), c.n) << c.n;
    }
    EXPECT_EQ(divide_unsigned(7, 0).quotient, UINT32_MAX);
    EXPECT_EQ(divide_unsigned(0, 0).quotient, 0u);
}
