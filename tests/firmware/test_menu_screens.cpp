// The menu, the protection screen and the two generator screens as the LCD
// shows them, against checked-in golden dumps.
#include "tests/fixtures/bench_fixture.h"
#include "tests/fixtures/golden.h"

using MenuScreens = BenchTest;

namespace {

// From power-up on the voltage screen: Enter opens the menu, whose cursor
// starts on the first item.
const std::string kToMenu = "wait 150ms\ntap enter\n";

std::string screen_after(const std::string& script) {
    return run_script_ok(script + "wait 300ms\nprint screen\n");
}

} // namespace

TEST_F(MenuScreens, MenuWithTheCursorOnTheThirdItem) {
    expect_golden("menu_screen.txt", screen_after(kToMenu + "tap down 2\n"));
}

TEST_F(MenuScreens, ProtectionScreenWithTheCursorOnTheTripLine) {
    // a blank EEPROM: the first power-on counted
    expect_golden("protection_screen.txt",
                  screen_after(kToMenu + "tap down 2\ntap enter\nwait 200ms\ntap down\n"));
}

TEST_F(MenuScreens, FrequencyScreenAtTenKilohertzWithTheGeneratorOn) {
    // 1000 Hz raised by 20 Step-up presses to 10300 Hz (10301.1 Hz produced)
    expect_golden("frequency_screen.txt",
                  screen_after(kToMenu + "tap down 3\ntap enter\nwait 200ms\ntap stepup 20\n"
                                         "tap output\n"));
}

TEST_F(MenuScreens, DutyScreenAtAQuarterWithTheGeneratorOff) {
    expect_golden("duty_screen.txt", screen_after(kToMenu + "tap down 4\ntap enter\nwait 200ms\n"
                                                            "tap stepup 25\n"));
}
