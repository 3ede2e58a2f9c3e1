// The one reader of numbers: whole texts only, ranges at their ends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/ground/values.h"
#include "sim/host/clock.h"

namespace {

TEST(Values, WholeNumbersUpToTheirLimit) {
    struct Case {
        const char* text;
        uint64_t most;
        bool ok;
        uint64_t value;
    };
    // The limit itself is accepted and the next number refused, for 65535 and for UINT64_MAX
    // alike. One past UINT64_MAX would wrap to 0 in plain 64-bit arithmetic, so it has to be
    // refused, not returned as a small number. Signs, spaces and exponents are refused too.
    for (Case c :
         {Case{"0", 9, true, 0}, Case{"65535", 65535, true, 65535}, Case{"65536", 65535, false, 0},
          Case{"007", 255, true, 7}, Case{"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
          Case{"18446744073709551616", UINT64_MAX, false, 0}, Case{"", 9, false, 0},
          Case{"+1", 9, false, 0}, Case{"-1", 9, false, 0}, Case{" 1", 9, false, 0},
          Case{"1 ", 9, false, 0}, Case{"1e3", 9999, false, 0}}) {
        uint64_t value = 0;
        EXPECT_EQ(sim::parse_whole(c.text, c.most, value), c.ok) << c.text;
        // The value is compared only after a success; what a refusal leaves in it is not fixed
        // here.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(Values, DecimalOrHex) {
    long long value = 0;
    // 0x1C is 1 * 16 + 12 = 28.
    EXPECT_TRUE(sim::parse_int_or_hex("0x1C", value));
    EXPECT_EQ(value, 28);
    EXPECT_TRUE(sim::parse_int_or_hex("-3", value));
    EXPECT_EQ(value, -3);
    // Hex digits need the 0x prefix and at least one digit after it. A sign may lead a decimal
    // number, but it may not stand between the prefix and the digits.
    for (const char* bad : {"0x", "0x1G", "1C", "12abc", "", "0x-5", "0x+5"})
        EXPECT_FALSE(sim::parse_int_or_hex(bad, value)) << bad;
}

TEST(Values, DecimalAsTheCLocaleWritesItAndNothingElse) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Several of the refused texts are ones strtod would take in whole or in part: hex, inf, nan,
    // a leading space, or the 4 of "4,7". 1e999 is well formed but beyond a double's range, so it
    // is refused instead of becoming infinity.
    for (Case c : {Case{"4.7", true, 4.7}, Case{"+5", true, 5}, Case{"-2.5e1", true, -25},
                   Case{".5", true, 0.5}, Case{"5.", true, 5}, Case{"4,7", false, 0},
                   Case{"0x1F4", false, 0}, Case{"0X10", false, 0}, Case{"+-5", false, 0},
                   Case{"++5", false, 0}, Case{" 5", false, 0}, Case{"5 ", false, 0},
                   Case{"inf", false, 0}, Case{"nan", false, 0}, Case{"1e999", false, 0},
                   Case{"", false, 0}, Case{"+", false, 0}}) {
        double value = 0;
        EXPECT_EQ(sim::parse_real(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
    long long whole = 0;
    EXPECT_TRUE(sim::parse_int("+12", whole));
    EXPECT_EQ(whole, 12);
    // The twenty nines exceed a long long, whose largest value is about 9.2e18.
    for (const char* bad : {"0x10", "1.0", "+-1", "99999999999999999999", " 1"})
        EXPECT_FALSE(sim::parse_int(bad, whole)) << bad;
}

TEST(Values, QuantitiesSayTheirRange) {
    // The last field makes the lower end exclusive, so 0 itself is refused and the text says
    // "above". The infinite upper end is left out of the text.
    const sim::Quantity load{"a resistance in ohms", 0, std::numeric_limits<double>::infinity(),
                             true};
    // Without that field both ends belong to the range: -50 and 150 pass, -50.1 and 150.5 do not.
    const sim::Quantity heat{"a temperature in degrees Celsius", -50, 150};
    EXPECT_EQ(load.expected(), "a resistance in ohms above 0");
    EXPECT_EQ(heat.expected(), "a temperature in degrees Celsius from -50 to 150");
    double value = 0;
    EXPECT_TRUE(sim::parse_quantity("0.001", load, value));
    EXPECT_TRUE(sim::parse_quantity("-50", heat, value));
    EXPECT_TRUE(sim::parse_quantity("150", heat, value));
    // "inf" is refused although the upper end is infinity: the value must be finite.
    for (const char* bad : {"0", "-1", "inf", "nan", "1e999", "10ohm"})
        EXPECT_FALSE(sim::parse_quantity(bad, load, value)) << bad; // a quantity without a unit
    for (const char* bad : {"-50.1", "150.5", "hot"})
        EXPECT_FALSE(sim::parse_quantity(bad, heat, value)) << bad;
}

TEST(Values, NumbersWithTheirUnit) {
    struct Case {
        const char* text;
        const char* unit;
        bool bare_prefix, ok;
        double value;
    };
    // With bare_prefix a prefix may stand without its unit: "4.7k" is 4700 ohm with it and refused
    // without it. "5k" stays refused when there is no unit at all. The unit's case does not matter
    // in "1khz", and the ohm and degree signs are taken for "ohm" and "C".
    for (Case c : {Case{"5", "V", false, true, 5},          Case{"5V", "V", false, true, 5},
                   Case{"300mV", "V", false, true, 0.3},    Case{"1kHz", "Hz", false, true, 1000},
                   Case{"1khz", "Hz", false, true, 1000},   Case{"2e3Hz", "Hz", false, true, 2000},
                   Case{"4.7k", "ohm", true, true, 4700},   Case{"10\u03a9", "ohm", true, true, 10},
                   Case{"90\u00b0C", "C", false, true, 90}, Case{"1.5s", "s", false, true, 1.5},
                   Case{"40us", "s", false, true, 40e-6},   Case{"4.7k", "ohm", false, false, 0},
                   Case{"5A", "V", false, false, 0},        Case{"V", "V", false, false, 0},
                   Case{"5 V", "V", false, false, 0},       Case{"abc", "V", false, false, 0},
                   Case{"1e999V", "V", false, false, 0},    Case{"5k", "", true, false, 0},
                   Case{"0x1F4V", "V", false, false, 0},    Case{"+5V", "V", false, true, 5},
                   Case{"infV", "V", false, false, 0},      Case{"5,5V", "V", false, false, 0}}) {
        double value = 0;
        EXPECT_EQ(sim::parse_with_unit(c.text, c.unit, c.bare_prefix, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(Values, DurationsInCycles) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t us;
    };
    // A unit is required, and digits must stand on both sides of a point: ".5s" and "1.s" are
    // refused here though parse_real takes ".5" and "5.".
    for (Case c : {Case{"40us", true, 40}, Case{"250ms", true, 250000}, Case{"1.5s", true, 1500000},
                   Case{"0s", true, 0}, Case{"1.000001s", true, 1000001}, Case{"2", false, 0},
                   Case{"s", false, 0}, Case{".5s", false, 0}, Case{"1.s", false, 0},
                   Case{"1..5s", false, 0}, Case{"-1s", false, 0}, Case{"1min", false, 0},
                   Case{"99999999999999999999s", false, 0}}) {
        uint64_t cycles = 0;
        EXPECT_EQ(sim::parse_duration(c.text, cycles), c.ok) << c.text;
        if (c.ok) {
            // The comparison is exact, so a fraction may not lose a microsecond: "1.000001s" must
            // give 1000001 times kCyclesPerUs.
            EXPECT_EQ(cycles, c.us * sim::kCyclesPerUs) << c.text;
        }
    }
}

} // namespace
