// The list of the firmware's globals as the state items show them: every
// global of the list is an item, read from whichever host runs the firmware.
#include "tests/fixtures/bench_fixture.h"

#include "output/setpoints.h"
#include "sim/host/firmware_items.h"

using FirmwareItems = BenchTest;

TEST_F(FirmwareItems, EveryGlobalOfTheListIsAStateItemShowingTheLinkedGlobal) {
    auto s = last_state(run_script_ok("wait 1s\ntap stepup\nwait 200ms\nprint state\n"));
    for (const sim::FirmwareGlobalInfo& global : sim::firmware_globals()) {
        ASSERT_TRUE(s.count(global.name)) << global.name << " is no state item";
        EXPECT_EQ(std::to_string(sim::firmware_value(global.global)), s[global.name])
            << global.name;
    }
    EXPECT_EQ(state_int(s, "Uset"), Uset);
    EXPECT_EQ(sim::firmware_global(sim::FirmwareGlobal::Cmem).size, sizeof(int32_t));
}

TEST_F(FirmwareItems, AnotherHostsReaderAnswersForEveryItem) {
    sim::read_firmware_from([](sim::FirmwareGlobal global) { return 1000 + int(global); });
    auto s = last_state(run_script_ok("print state\n"));
    sim::read_firmware_from(nullptr);
    for (const sim::FirmwareGlobalInfo& global : sim::firmware_globals())
        EXPECT_EQ(state_int(s, global.name), 1000 + int(global.global)) << global.name;
    EXPECT_EQ(state_int(s, "ticks"), 0) << "an item of the bench's own is the bench's";
}
