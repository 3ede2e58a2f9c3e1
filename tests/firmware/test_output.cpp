// Setpoints, references and the output switch.
#include "tests/fixtures/bench_fixture.h"

#include "board/board.h"
#include "core/keys.h"
#include "display/fonts.h"
#include "measure/protection.h"
#include "output/setpoints.h"
#include "screens/measurement.h"
#include "screens/screens.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/models/lcd_controller.h"
#include "sim/outputs/lcd_text.h"

using Output = BenchTest;

namespace {

// What the bottom line shows, and whether the output is switched, at moments
// from now on (ms), looked at while the firmware is inside its operations.
struct BottomLine {
    std::string text;
    bool switched = false;
};

void bottom_line_at(std::initializer_list<uint64_t> moments_ms, std::vector<BottomLine>& seen) {
    seen.assign(moments_ms.size(), {});
    size_t k = 0;
    for (uint64_t ms : moments_ms) {
        BottomLine* into = &seen[k++];
        sim::schedule(sim::now() + sim::ms_to_cycles(ms), [into] {
            *into = {sim::lcd_page_text(7), sim::chip.out_switch};
        });
    }
}

void expect_output_off_shown(const std::vector<BottomLine>& seen) {
    for (const BottomLine& at : seen) {
        EXPECT_NE(at.text.find("выкл"), std::string::npos) << at.text;
        EXPECT_FALSE(at.switched);
    }
}

} // namespace

TEST_F(Output, SetpointKeyGuardsAtBothEnds) {
    struct Case {
        int reg, key, before, after;
    };
    const Case cases[] = {
        {REG_VOLTAGE, KEY_STEP_UP, 1900, 2000},
        {REG_VOLTAGE, KEY_STEP_UP, 1901, 1901},
        {REG_VOLTAGE, KEY_UP, 2000, 2001},
        {REG_VOLTAGE, KEY_UP, 2001, 2001},
        {REG_VOLTAGE, KEY_STEP_DOWN, 116, 16},
        {REG_VOLTAGE, KEY_STEP_DOWN, 115, 115},
        {REG_VOLTAGE, KEY_DOWN, 16, 15},
        {REG_VOLTAGE, KEY_DOWN, 15, 15},
        {REG_VOLTAGE, KEY_UP | KEY_DOWN, 500, 500},
        {REG_CURRENT, KEY_STEP_DOWN, 101, 1},
        {REG_CURRENT, KEY_STEP_DOWN, 100, 100},
        {REG_CURRENT, KEY_DOWN, 1, 0},
        {REG_CURRENT, KEY_DOWN, 0, 0},
        {REG_CURRENT, KEY_STEP_UP, 1901, 1901},
        {REG_CURRENT, KEY_STEP_UP, 1900, 2000},
        {REG_CURRENT, KEY_UP, 2000, 2001},
        {REG_CURRENT, KEY_UP, 2001, 2001},
        // a restored setpoint beyond the limits stays usable
        {REG_VOLTAGE, KEY_DOWN, 3000, 2999},
        {REG_VOLTAGE, KEY_UP, 3000, 3000},
    };
    for (const Case& c : cases) {
        reg = c.reg;
        key = c.key;
        int& setpoint = c.reg == REG_VOLTAGE ? Uset : Iset;
        setpoint = c.before;
        if (c.reg == REG_VOLTAGE)
            voltage_screen_keys();
        else
            current_screen_keys();
        EXPECT_EQ(setpoint, c.after) << "reg " << c.reg << " key " << c.key << " from " << c.before;
    }
}

TEST_F(Output, ReferenceTables) {
    struct Case {
        int setpoint, startup, screen;
    };
    for (Case c : {Case{16, 1, 0}, Case{100, 83, 81}, Case{500, 471, 467}, Case{1000, 956, 950},
                   Case{2001, 1928, 1917}}) {
        Uset = c.setpoint;
        startup_references();
        EXPECT_EQ(sim::chip.uref, c.startup) << c.setpoint;
        EXPECT_EQ(voltage_screen_reference(), c.screen) << c.setpoint;
    }
    for (Case c :
         {Case{0, 506, 503}, Case{100, 577, 574}, Case{1000, 1225, 1218}, Case{2001, 1946, 1935}}) {
        Iset = c.setpoint;
        startup_references();
        EXPECT_EQ(sim::chip.iref, c.startup) << c.setpoint;
        EXPECT_EQ(current_screen_reference(), c.screen) << c.setpoint;
    }
}

TEST_F(Output, NegativeReferencesHoldTheOutputLowInsteadOfWrapping) {
    Uset = 15; // the screen formula gives -1
    EXPECT_EQ(voltage_screen_reference(), 0);
    Uset = 0; // only a record can hold it: the start-up formula gives -14
    startup_references();
    EXPECT_EQ(sim::chip.uref, 0);
    Uset = 65535; // far above the limit: full scale, within 16 bits
    EXPECT_GE(voltage_screen_reference(), 3000);
    EXPECT_LE(voltage_screen_reference(), 0xFFFF);
}

TEST_F(Output, ReferenceWrittenEveryTickWhateverTheKey) {
    reg = REG_CURRENT;
    Iset = 1000;
    startup_references();
    EXPECT_EQ(sim::chip.iref, 1225);
    key = 0;
    current_screen_keys();
    EXPECT_EQ(sim::chip.iref, 1218);
}

TEST_F(Output, ToggleSwitchesSavesBeepsAndWaits) {
    init_gpio(); // the save goes out on the bus pins
    uint64_t t0 = sim::now();
    key = KEY_OUTPUT;
    reg = REG_VOLTAGE;
    voltage_screen_keys();
    EXPECT_EQ(oute, 1);
    EXPECT_TRUE(sim::chip.out_switch);
    EXPECT_EQ(sim::beep_record.beeps, 1u);
    EXPECT_EQ(sim::beep_record.last_length_us, 161538u); // 100 ms nominal on the chip
    // the 100 ms beep and the 0.4 s wait, at 84 cycles a unit
    EXPECT_GE(sim::now() - t0, 500000ull * 84);
    voltage_screen_keys();
    EXPECT_EQ(oute, 0);
    EXPECT_FALSE(sim::chip.out_switch);
}

TEST_F(Output, EnterLeavesForTheMenu) {
    reg = REG_VOLTAGE;
    key = KEY_ENTER;
    Uset = 500;
    voltage_screen_keys();
    EXPECT_EQ(reg, REG_MENU);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(Uset, 500);
    EXPECT_EQ(sim::chip.uref, 467); // the reference is still written in that tick
}

TEST_F(Output, ChargeShownInWholeMilliampHours) {
    // The number's last cell is at column 70 of page 6.
    auto digit_at_70 = [] {
        for (int glyph = 0; glyph < 10; ++glyph) {
            bool same = true;
            for (int col = 0; col < 5; ++col)
                same = same && sim::lcd_byte(6, 70 + col) == lcd_chars['0' + glyph - 0x20][col];
            if (same) return glyph;
        }
        return -1;
    };
    Cmem = 3599;
    mah_text();
    EXPECT_EQ(digit_at_70(), 0);
    Cmem = 3600;
    mah_text();
    EXPECT_EQ(digit_at_70(), 1);
}

// Page 7 shows the output off for as long as it is off: through a trip's
// cut (its beep) and through the Output key's beep and wait.
TEST_F(Output, TheBottomLineShowsTheOutputOffWhileItIsCut) {
    std::vector<BottomLine> seen;
    g_sw = 1;
    Iset = 1000;
    oute = 1;
    sim::chip.out_switch = true;
    status_line();
    sim::inputs.adc_forced[1] = 4095; // far above the trip current
    bottom_line_at({1, 500, 1000, 1600}, seen);
    trip_check();
    ASSERT_EQ(sim::beep_record.beeps, 1u);
    expect_output_off_shown(seen);
    EXPECT_NE(sim::lcd_page_text(7).find("вкл!"), std::string::npos) << "restored after the cut";

    sim::reset_bench();
    init_gpio(); // the save goes out on the bus pins
    oute = 1;
    sim::chip.out_switch = true;
    status_line();
    key = KEY_OUTPUT;
    reg = REG_VOLTAGE;
    bottom_line_at({1, 90, 200, 450}, seen);
    voltage_screen_keys();
    EXPECT_EQ(sim::beep_record.beeps, 1u);
    expect_output_off_shown(seen);
}
