// The tick, the main loop's gates, the key scan and the beeper.
#include "tests/fixtures/bench_fixture.h"

#include "core/keys.h"
#include "core/main_loop.h"
#include "core/tick.h"
#include "sim/host/chip.h"

using Timebase = BenchTest;

TEST_F(Timebase, TicksAndRingIndexFollowVirtualTime) {
    std::string out = run_script_ok(R"(
wait 100ms
print state
wait 800ms
print state
wait 100ms
print state
wait 3s
print state
)");
    auto snaps = all_states(out);
    ASSERT_EQ(snaps.size(), 4u);
    // The tick starts a few microseconds after power-on, so at 100 ms the first
    // tick is still to come, and each snapshot sees one tick less than 10/s.
    EXPECT_EQ(state_int(snaps[0], "ticks"), 0);
    EXPECT_EQ(state_int(snaps[1], "ticks"), 8);
    EXPECT_EQ(state_int(snaps[1], "ptr"), 8);
    EXPECT_EQ(state_int(snaps[2], "ticks"), 9);
    EXPECT_EQ(state_int(snaps[3], "ticks"), 39);
    EXPECT_EQ(state_int(snaps[3], "ticks") - state_int(snaps[2], "ticks"), 30);
}

TEST_F(Timebase, PtrReadsOneAfterFirstTickAndZeroAfterTenth) {
    sim::systick_start(TICK_RELOAD);
    sim::idle_until(TICK_RELOAD);
    EXPECT_EQ(ptr, 1);
    EXPECT_EQ(Dsec_fl, 1);
    EXPECT_EQ(sec_fl, 0);
    sim::idle_until(9ull * TICK_RELOAD);
    EXPECT_EQ(ptr, 9);
    EXPECT_EQ(sec_fl, 0);
    sim::idle_until(10ull * TICK_RELOAD);
    EXPECT_EQ(ptr, 0);
    EXPECT_EQ(sec_fl, 1);
}

TEST_F(Timebase, FullScaleInputsFillTheSums) {
    auto s =
        last_state(run_script_ok("adc 0 4095\nadc 1 4095\nadc 2 1400\nwait 1.2s\nprint state\n"));
    EXPECT_EQ(state_int(s, "Umes"), 40950);
    EXPECT_EQ(state_int(s, "Imes"), 40950);
    EXPECT_EQ(state_int(s, "Tmes"), 14000);
    EXPECT_EQ(state_int(s, "bar"), 3493);
}

TEST_F(Timebase, IdleLoopRunsTickWorkOncePerTick) {
    start_up();
    int ticks_served = 0; // each tick work scans the keys once
    sim::on_keys_read = [&](int) { ++ticks_served; };
    sim::run_loop_until(2 * sim::kCyclesPerSecond);
    EXPECT_EQ(ticks_served, 19); // the first tick comes 100 ms after the start
}

TEST_F(Timebase, HeldKeyClicksOnEveryTickWork) {
    auto s = last_state(run_script_ok("hold up+down\nwait 1050ms\nprint state\n"));
    EXPECT_EQ(state_int(s, "key"), 17); // a combination: scanned, clicked, not acted on
    EXPECT_EQ(state_int(s, "beeps"), 10);
    EXPECT_EQ(state_int(s, "last_beep_us"), 1615); // 1000 units of 84 cycles
}

TEST_F(Timebase, NoKeyNoClick) {
    auto s = last_state(run_script_ok("wait 1s\nprint state\n"));
    EXPECT_EQ(state_int(s, "key"), 0);
    EXPECT_EQ(state_int(s, "beeps"), 0);
}

TEST_F(Timebase, BusyWaitMergesTicks) {
    start_up();
    sim::run_loop_until(TICK_RELOAD + 1000);
    // A tick work that lasts 250 ms: the ticks that fall into it count as one.
    uint64_t ticks_before = sim::tick_count();
    beep(250);
    EXPECT_GE(sim::tick_count() - ticks_before, 2u);
    EXPECT_EQ(Dsec_fl, 1);
    main_loop_pass(); // served at once
    EXPECT_EQ(Dsec_fl, 0);
    int served = 0;
    uint64_t next_tick = (sim::tick_count() + 1) * TICK_RELOAD;
    while (sim::now() < next_tick - 1000) {
        served += Dsec_fl;
        main_loop_pass();
    }
    EXPECT_EQ(served, 0); // nothing of the merged ticks is left over
}

TEST_F(Timebase, BeepZeroIsSilent) {
    beep(0);
    EXPECT_EQ(sim::beep_record.last_length_us, 0u);
    EXPECT_FALSE(sim::chip.beeper_moe);
}
