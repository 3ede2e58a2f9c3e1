// A long run of random use on every screen: keys, loads, the save line,
// power cuts, overheating. Under the sanitizers it finds faults no single
// case shows; the invariants hold whatever the user does.
#include "tests/fixtures/bench_fixture.h"

#include <cstdint>
#include <string>

namespace {

// A fixed pseudo-random sequence, so that every run is the same run.
struct Lcg {
    uint32_t state;
    // The multiplication may wrap at 32 bits, which unsigned arithmetic defines. The low bits of
    // such a generator repeat after short cycles, so the lowest 8 are dropped before the remainder
    // is taken. The bound must not be 0; next(6) gives 0 to 5.
    uint32_t next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

std::string random_use(uint32_t seed, int steps) {
    static const char* const keys[] = {"up", "stepup", "enter", "stepdown", "down", "output"};
    static const char* const loads[] = {"open", "1", "2", "10", "100"};
    Lcg rng{seed};
    std::string script = "load 5\n";
    for (int n = 0; n < steps; ++n) {
        // Out of 100: 70 single presses, 8 two-key holds, 6 releases, 4 load changes, 3 save line
        // pulses, 3 power cuts, 2 temperature changes, and 4 that only wait.
        uint32_t what = rng.next(100);
        if (what < 70)
            script += std::string("press ") + keys[rng.next(6)] + " " +
                      std::to_string(20 + rng.next(380)) + "ms\n";
        else if (what < 78)
            script += std::string("hold ") + keys[rng.next(6)] + "+" + keys[rng.next(6)] + "\n";
        else if (what < 84)
            script += "hold none\n";
        else if (what < 88)
            script += std::string("load ") + loads[rng.next(5)] + "\n";
        else if (what < 91)
            script += "saveline low\nwait 50ms\nsaveline high\n";
        else if (what < 94)
            script += "power off\nwait 100ms\npower on\n";
        else if (what < 96)
            script += rng.next(2) ? "temp 85\n" : "temp model\n";
        script += "wait " + std::to_string(10 + rng.next(490)) + "ms\n";
        // Steps 24, 49, 74 and so on print, so 400 steps give the 16 snapshots the test expects.
        if (n % 25 == 24) script += "print state\n";
    }
    return script;
}

} // namespace

using Monkey = BenchTest;

TEST_F(Monkey, RandomUseKeepsEverySettingInRange) {
    for (uint32_t seed : {7u, 1234u}) {
        auto states = all_states(run_script_ok(random_use(seed, 400)));
        ASSERT_EQ(states.size(), 16u);
        for (auto& s : states) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " at " + s["time_us"] + " us");
            EXPECT_GE(state_int(s, "Uset"), 0);
            EXPECT_LE(state_int(s, "Uset"), 2001);
            EXPECT_GE(state_int(s, "Iset"), 0);
            EXPECT_LE(state_int(s, "Iset"), 2001);
            EXPECT_GE(state_int(s, "Fset"), 1);
            // The keys can take Fset no higher: the last Up step goes from 499999 to 500499.
            EXPECT_LE(state_int(s, "Fset"), 500499);
            EXPECT_GE(state_int(s, "duty"), 0);
            EXPECT_LE(state_int(s, "duty"), 100);
            EXPECT_GE(state_int(s, "reg"), 0);
            EXPECT_LE(state_int(s, "reg"), 5);
            // The firmware's own output flag and the simulated switch must agree, whatever power
            // cuts and heating came before.
            EXPECT_EQ(state_int(s, "oute"), state_int(s, "out_switch"));
            EXPECT_EQ(state_int(s, "i2c_errors"), 0);
            EXPECT_LE(state_int(s, "gen_arr"), 65535);
        }
    }
}
