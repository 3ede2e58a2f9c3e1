// The menu, the screen changes and the protection settings screen.
#include "tests/fixtures/bench_fixture.h"

#include <cstdint>

#include "board/board.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/tick.h"
#include "measure/protection.h"
#include "output/generator.h"
#include "output/setpoints.h"
#include "screens/menu.h"
#include "screens/protection_screen.h"
#include "screens/screens.h"
#include "sim/host/chip.h"
#include "sim/models/eeprom.h"
#include "sim/models/lcd_controller.h"

using Menu = BenchTest;

namespace {

// delay_us units of 84 cycles.
constexpr uint64_t kHalfSecondWait = 500000ull * 84;
// Five marks at 20000 delay units of 84 cycles each, 8400000 cycles in all.
constexpr uint64_t kMenuMarkWaits = 5 * 20000ull * 84;

// One tick work with a key held, as the main loop runs it; returns its cycles.
uint64_t tick_with_held(int code) {
    // The key is held on the simulated inputs, so the tick finds it by its own scan. The menu_key
    // and protection_key helpers set the global key instead and run just the one handler.
    sim::inputs.keys_held = code;
    uint64_t t0 = sim::now();
    tick_work();
    sim::inputs.keys_held = 0;
    return sim::now() - t0;
}

void menu_key(int code) {
    key = code;
    menu_keys();
}

void protection_key(int code) {
    key = code;
    protection_screen_tick();
}

} // namespace

// The test leaves reg on the voltage screen: menu_keys acts whatever screen is shown. Key codes
// are compared whole, so Up together with Down moves nothing.
TEST_F(Menu, CursorWrapsRoundTheFiveItems) {
    struct Case {
        int before, key, after;
    };
    const Case cases[] = {
        {1, KEY_UP, 5},
        {5, KEY_DOWN, 1},
        {3, KEY_UP, 2},
        {3, KEY_DOWN, 4},
        {3, KEY_STEP_UP, 3},
        {3, KEY_STEP_DOWN, 3},
        {3, KEY_UP | KEY_DOWN, 3},
        {3, 0, 3},
    };
    for (const Case& c : cases) {
        m_ptr = c.before;
        menu_key(c.key);
        EXPECT_EQ(m_ptr, c.after) << "key " << c.key << " from " << c.before;
        EXPECT_EQ(reg, REG_VOLTAGE) << "no screen change";
    }
}

// The menu relies on the screen numbers matching the item numbers 1 to 5: item 4 gives reg 4, the
// frequency screen. The key is cleared because the opened screen may run in the same tick and
// would take a leftover Enter as its own command to leave.
TEST_F(Menu, EnterOpensTheScreenUnderTheCursor) {
    for (int item = 1; item <= 5; ++item) {
        reg = REG_MENU;
        m_ptr = item;
        key = KEY_ENTER;
        uint64_t t0 = sim::now();
        menu_keys();
        EXPECT_EQ(reg, item);
        EXPECT_EQ(key, 0) << "the opened screen does not act on the Enter key";
        EXPECT_EQ(m_ptr, item);
        EXPECT_GE(sim::now() - t0, kHalfSecondWait);
    }
}

TEST_F(Menu, MenuDrawingWaitsTwentyMillisecondsAfterEachMark) {
    reg = REG_MENU;
    uint64_t t0 = sim::now();
    menu_draw();
    uint64_t took = sim::now() - t0;
    EXPECT_GE(took, kMenuMarkWaits);
    // One more mark would add 1680000 cycles, far more than the 5 ms allowed for the drawing
    // itself, so the two bounds together fix the number of waits at five.
    EXPECT_LT(took, kMenuMarkWaits + sim::ms_to_cycles(5));
}

TEST_F(Menu, EnterOnEveryScreenReturnsToTheMenu) {
    // The voltage, current and duty screens leave before the menu drawing of
    // the same tick; the protection and frequency screens after it.
    struct Case {
        int screen;
        bool menu_drawn_in_that_tick;
    };
    for (Case c : {Case{REG_VOLTAGE, true}, Case{REG_CURRENT, true}, Case{REG_PROTECTION, false},
                   Case{REG_FREQUENCY, false}, Case{REG_DUTY, true}}) {
        // Without the reset, pages drawn for the previous screen could spoil the blank check.
        sim::reset_bench();
        reg = c.screen;
        uint64_t took = tick_with_held(KEY_ENTER);
        EXPECT_EQ(reg, REG_MENU) << c.screen;
        EXPECT_EQ(key, 0) << c.screen;
        EXPECT_GE(took, kHalfSecondWait) << c.screen;
        bool pages_blank = true;
        // Page 7 is left out because it holds the status line, which is drawn in either case and
        // checked apart.
        for (int page = 0; page < 7; ++page)
            for (int col = 0; col < sim::kLcdColumns; ++col)
                if (sim::lcd_byte(page, col) != 0) pages_blank = false;
        if (c.menu_drawn_in_that_tick) {
            // That is 42000000 cycles for the Enter wait plus 8400000 for the five marks, so the
            // time shows whether the menu was drawn in this tick.
            EXPECT_GE(took, kHalfSecondWait + kMenuMarkWaits) << c.screen;
            EXPECT_EQ(sim::lcd_byte(1, 0), 0xFF) << c.screen << ": the cursor mark of line 1";
        } else {
            EXPECT_LT(took, kHalfSecondWait + kMenuMarkWaits) << c.screen;
            EXPECT_TRUE(pages_blank) << c.screen << ": only the status line after the clear";
        }
        EXPECT_NE(sim::lcd_byte(7, 40), 0) << c.screen << ": the status line";
    }
}

TEST_F(Menu, CursorStaysOnTheItemLastOpened) {
    // Power-up on the voltage screen; Enter to the menu, Down, Enter opens the
    // current screen, Enter back, Enter opens it again.
    auto s = last_state(run_script_ok("wait 150ms\ntap enter\ntap down\ntap enter\nwait 200ms\n"
                                      "tap enter\ntap enter\nwait 200ms\nprint state\n"));
    EXPECT_EQ(state_int(s, "reg"), REG_CURRENT);
    EXPECT_EQ(state_int(s, "m_ptr"), 2);
}

// The key is scanned anew in each tick and nothing waits for its release, so clearing key covers
// just the tick in which the screen changes. The next tick sees Enter again and goes back.
TEST_F(Menu, HoldingEnterAlternatesBetweenMenuAndScreen) {
    m_ptr = 4;
    reg = REG_MENU;
    int seen[4];
    for (int& r : seen) {
        tick_with_held(KEY_ENTER);
        r = reg;
    }
    EXPECT_EQ(seen[0], REG_FREQUENCY);
    EXPECT_EQ(seen[1], REG_MENU);
    EXPECT_EQ(seen[2], REG_FREQUENCY);
    EXPECT_EQ(seen[3], REG_MENU);
}

TEST_F(Menu, ChosenDutyScreenRunsItsTickAtOnceWithoutTheEnterKey) {
    m_ptr = 5;
    reg = REG_MENU;
    // A marker, so that the equality below shows a write made in this tick.
    sim::chip.gen_ccr = 1;
    tick_with_held(KEY_ENTER);
    EXPECT_EQ(reg, REG_DUTY) << "its Enter handling did not fire";
    EXPECT_EQ(sim::chip.gen_ccr, generator_compare()) << "its compare update ran";
}

// The Output key is no toggle here: the output ends off whether oute was 0 or 1, and in both cases
// the record is saved and the beep given.
TEST_F(Menu, OutputKeyOnMenuAndProtectionScreenSwitchesOffAndSaves) {
    // the menu has no wait after its beep, the protection screen 0.4 s
    struct Case {
        int screen, oute;
        uint64_t wait_after_beep;
    };
    for (Case c :
         {Case{REG_MENU, 0, 0}, Case{REG_MENU, 1, 0}, Case{REG_PROTECTION, 0, 400000ull * 84},
          Case{REG_PROTECTION, 1, 400000ull * 84}}) {
        sim::reset_bench();
        init_gpio(); // the save goes out on the bus pins
        reg = c.screen;
        oute = c.oute;
        sim::chip.out_switch = c.oute != 0;
        key = KEY_OUTPUT;
        uint32_t writes = sim::eeprom_write_cycles();
        uint64_t t0 = sim::now();
        if (c.screen == REG_MENU)
            menu_keys();
        else
            protection_screen_tick();
        uint64_t took = sim::now() - t0;
        EXPECT_EQ(oute, 0) << c.screen;
        EXPECT_FALSE(sim::chip.out_switch) << c.screen;
        EXPECT_EQ(reg, c.screen);
        EXPECT_EQ(sim::eeprom_write_cycles(), writes + 1) << c.screen << ": the record saved";
        EXPECT_EQ(sim::beep_record.beeps, 1u) << c.screen;
        EXPECT_EQ(sim::beep_record.last_length_us, 161538u) << c.screen; // beep(100)
        // The minimum is 8400000 cycles on the menu and 42000000 on the protection screen; the 60
        // ms above it leave room for the record save.
        EXPECT_GE(took, 100000ull * 84 + c.wait_after_beep) << c.screen;
        EXPECT_LT(took, 100000ull * 84 + c.wait_after_beep + sim::ms_to_cycles(60)) << c.screen;
    }
}

using ProtectionScreen = BenchTest;

TEST_F(ProtectionScreen, ModeTakesEffectOnlyOnLeaving) {
    reg = REG_PROTECTION;
    protection_key(KEY_UP);
    EXPECT_EQ(g_ptr, 1) << "Up on line 1 stays";
    protection_key(KEY_DOWN);
    EXPECT_EQ(g_ptr, 2);
    protection_key(KEY_DOWN);
    EXPECT_EQ(g_ptr, 2) << "Down on line 2 stays";
    EXPECT_EQ(g_sw, 0) << "the cursor alone changes no mode";
    protection_key(KEY_ENTER);
    EXPECT_EQ(g_sw, 1);
    EXPECT_EQ(reg, REG_MENU);
    EXPECT_EQ(key, 0);

    reg = REG_PROTECTION;
    protection_key(KEY_UP);
    EXPECT_EQ(g_sw, 1);
    protection_key(KEY_UP | KEY_ENTER);
    EXPECT_EQ(reg, REG_PROTECTION) << "a combination does nothing";
    protection_key(KEY_ENTER);
    EXPECT_EQ(g_sw, 0);
}

TEST_F(ProtectionScreen, StepKeysResetTheCharge) {
    reg = REG_PROTECTION;
    for (int code : {KEY_STEP_UP, KEY_STEP_DOWN}) {
        // Set before each key, or the second would find the zero left by the first.
        Cmem = 123456;
        protection_key(code);
        EXPECT_EQ(Cmem, 0) << code;
        EXPECT_EQ(reg, REG_PROTECTION);
    }
}

TEST_F(ProtectionScreen, TripModeChosenOnTheScreenIsGoneAfterAPowerCycle) {
    // voltage screen -> menu -> item 3 -> Down -> Enter: trip protection
    std::string out = run_script_ok("wait 150ms\ntap enter\ntap down 2\ntap enter\nwait 200ms\n"
                                    "tap down\ntap enter\nwait 300ms\nprint state\n"
                                    "power off\nwait 1s\npower on\nwait 300ms\nprint state\n");
    // The search begins at 1 to pass over the time_us that opens the first snapshot at position 0,
    // so the cut keeps that snapshot alone.
    auto chosen = last_state(out.substr(0, out.find("time_us", 1)));
    EXPECT_EQ(state_int(chosen, "g_sw"), 1);
    EXPECT_EQ(state_int(chosen, "g_ptr"), 2);
    EXPECT_EQ(state_int(chosen, "reg"), REG_MENU);
    auto after = last_state(out);
    EXPECT_EQ(state_int(after, "g_sw"), 0);
    EXPECT_EQ(state_int(after, "g_ptr"), 1);
    EXPECT_EQ(state_int(after, "reg"), REG_VOLTAGE);
    EXPECT_EQ(state_int(after, "m_ptr"), 1);
}
