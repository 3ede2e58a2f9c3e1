// Power-up: the start-up sequence and the info screen.
#include "tests/fixtures/bench_fixture.h"
#include "tests/fixtures/golden.h"

#include "sim/models/eeprom.h"

using StartUp = BenchTest;

namespace {

// A record saved by a unit stamped 16.12.16, version 1.0.2, started 41 times.
void poke_record() {
    const uint8_t record[28] = {16,   12,   16,   1,    0,    2,    41,   0,   0xFF, 0xFF,
                                0xF4, 0x01, 0xE8, 0x03, 0xE8, 0x03, 0,    0,   0xFF, 0xFF,
                                50,   0,    0,    0,    0,    0xFF, 0xFF, 0xFF};
    for (int k = 0; k < 28; ++k) sim::eeprom_poke(k, record[k]);
}

// The screen of a script that ends with `print screen`: 72 lines of 96.
std::string screen_of(const std::string& out) {
    return out.substr(out.size() - 72 * 97);
}

} // namespace

TEST_F(StartUp, InfoScreenShowsTheStampsAndTheCount) {
    poke_record();
    // Enter alone at power-up, released within the info screen's second.
    std::string out = run_script_ok("hold enter\nwait 500ms\nhold none\nwait 3s\nprint state\n"
                                    "print screen\n");
    auto s = last_state(out);
    EXPECT_EQ(state_int(s, "PowOn"), 42);
    EXPECT_EQ(state_int(s, "beeps"), 1); // the info screen's 100 ms beep
    EXPECT_EQ(state_int(s, "ticks") > 30, true);
    EXPECT_EQ(state_int(s, "key"), 4); // the main loop has not started yet
    expect_golden("info_screen.txt", screen_of(out));
}

TEST_F(StartUp, InfoScreenWaitsForAKeyAfterItsSecond) {
    poke_record();
    // a key pressed and released inside the 1 s wait does not end the screen
    auto s = last_state(run_script_ok("hold enter\nwait 300ms\nhold none\nwait 500ms\n"
                                      "press up 200ms\nwait 3s\nprint state\n"));
    EXPECT_EQ(state_int(s, "Uset"), 500);
    EXPECT_EQ(state_int(s, "beeps"), 1);
    // a later key ends it, and the main loop runs at once (both flags are up)
    s = last_state(run_script_ok("hold enter\nwait 300ms\nhold none\nwait 3s\npress up 50ms\n"
                                 "print state\n"));
    EXPECT_GT(state_int(s, "Uset"), 500); // the key was not consumed
}

TEST_F(StartUp, OnlyEnterAloneShowsTheInfoScreen) {
    poke_record();
    for (const char* keys : {"none", "enter+up", "up"}) {
        auto s = last_state(run_script_ok(std::string("hold ") + keys +
                                          "\nwait 50ms\nhold none\nwait 1s\nprint state\n"));
        EXPECT_EQ(state_int(s, "beeps"), 0) << keys;
        EXPECT_EQ(state_int(s, "key"), 0) << keys;
    }
}

TEST_F(StartUp, OutputOffAfterEveryStartWithTheSavedSetpoints) {
    poke_record();
    auto s = last_state(run_script_ok("wait 200ms\ntap output\nwait 1s\npower off\nwait 100ms\n"
                                      "power on\nwait 200ms\nprint state\n"));
    EXPECT_EQ(state_int(s, "oute"), 0);
    EXPECT_EQ(state_int(s, "out_switch"), 0);
    EXPECT_EQ(state_int(s, "Uset"), 500);
    EXPECT_EQ(state_int(s, "Iset"), 1000);
    EXPECT_EQ(state_int(s, "PowOn"), 43); // the save after the first start stored 42
}
