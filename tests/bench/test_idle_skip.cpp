// The idle skip of the substitute board: passes that would repeat the one
// before them are charged at once, and nothing the unit shows, stores or
// outputs changes by it.
#include "tests/fixtures/bench_fixture.h"

#include "core/main_loop.h"
#include "sim/host/chip.h"
#include "sim/host/passes.h"
#include "storage/settings.h"

namespace {

class IdleSkip : public BenchTest {
protected:
    void TearDown() override {
        sim::set_every_pass(false);
        BenchTest::TearDown();
    }

    // What a script prints with every pass run, and with the skip (which
    // must have left passes out, or the comparison proves nothing).
    static void expect_same_both_ways(const std::string& script) {
        sim::set_every_pass(true);
        sim::reset_bench();
        std::string every = run_script_ok(script);
        sim::set_every_pass(false);
        sim::reset_bench();
        uint64_t skipped_before = sim::skipped_passes();
        std::string skipped = run_script_ok(script);
        EXPECT_GT(sim::skipped_passes(), skipped_before) << "nothing was skipped";
        EXPECT_EQ(skipped, every);
    }
};

// Trip protection on from the protection screen, back on the voltage screen.
const char* const kTripOn = "wait 200ms\ntap enter\ntap down 2\ntap enter\nwait 150ms\n"
                            "tap down\ntap enter\nwait 700ms\ntap up 2\ntap enter\nwait 700ms\n";

// Each bench input changes at an odd moment between two ticks, while the
// unit sits in idle passes; the prints come soon after and later.
struct InputChange {
    const char* name;
    std::string script;
};

const InputChange kInputChanges[] = {
    {"save line", "wait 1316ms\nsaveline low\nwait 50ms\nprint state\nprint eeprom\n"},
    {"key held", "wait 1234567us\nhold up\nwait 77ms\nprint state\nwait 300ms\nprint screen\n"},
    {"ADC override", "wait 1301ms\nadc 0 3000\nwait 333ms\nprint state\nprint screen\n"},
    {"trip current", std::string("load 10\n") + kTripOn +
                         "tap stepup 5\ntap output\nwait 1043ms\nadc 1 4000\nwait 3ms\n"
                         "print state\nadc 1 model\nwait 2s\nprint state\n"},
    {"load", "tap stepup 5\ntap output\nwait 777ms\nload 10\nwait 150ms\nprint state\n"},
    // the trip check converts the current in every pass: a new load trips
    {"load in trip protection", std::string("load 10\n") + kTripOn +
                                    "tap stepup 5\ntap output\nwait 1043ms\nload 2\nwait 3ms\n"
                                    "print state\nwait 2s\nprint state\n"},
    {"heatsink", "wait 1234ms\ntemp 85\nwait 1100ms\nprint state\nprint screen\n"},
    {"EEPROM fault", "wait 1222ms\neeprom missing\nsaveline low\nwait 20ms\nprint state\n"},
    {"power", "wait 1111ms\npower off\nwait 333ms\npower on\nwait 555ms\nprint state\n"
              "print passes\n"},
};

TEST_F(IdleSkip, EveryInputChangeEndsTheSkip) {
    for (const InputChange& c : kInputChanges) {
        SCOPED_TRACE(c.name);
        expect_same_both_ways(c.script);
    }
}

TEST_F(IdleSkip, LongestPassIsTheSame) {
    expect_same_both_ways(std::string("load 10\n") + kTripOn +
                          "tap stepup 5\ntap output\nwait 3s\nprint passes\nprint state\n");
}

// A test that drives the loop itself gets the same passes, and sees an
// input that it changes between two runs at once.
TEST_F(IdleSkip, LoopDrivenByATestStopsOnTimeAndSeesItsInputs) {
    start_up();
    uint64_t until = 3 * TICK_RELOAD + 12345;
    uint64_t skipped_before = sim::skipped_passes();
    sim::run_loop_until(until);
    EXPECT_GT(sim::skipped_passes(), skipped_before);
    uint64_t stopped_at = sim::now();
    EXPECT_GE(stopped_at, until);
    EXPECT_LT(stopped_at, until + 1000) << "ran on past its end";

    sim::inputs.save_line = 0;
    sim::run_loop_until(stopped_at + 1);
    EXPECT_EQ(save, 0) << "the save line's edge was not seen by the next pass";
}

TEST_F(IdleSkip, APassCalledByATestIsOnePass) {
    start_up();
    sim::run_loop_until(TICK_RELOAD + 5000); // past the first tick work
    uint64_t skipped_before = sim::skipped_passes();
    uint64_t before = sim::now();
    for (int n = 0; n < 3; ++n) main_loop_pass();
    EXPECT_EQ(sim::skipped_passes(), skipped_before);
    EXPECT_LT(sim::now() - before, 1000u);
}

} // namespace
