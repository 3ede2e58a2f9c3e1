// The supply end to end: keys, references, the power stage, the readings.
#include "tests/fixtures/bench_fixture.h"
#include "tests/fixtures/golden.h"

#include "display/lcd.h"
#include "display/text.h"
#include "measure/sampling.h"
#include "screens/measurement.h"
#include "screens/screens.h"
#include "sim/host/clock.h"
#include "sim/models/lcd_controller.h"

using Supply = BenchTest;

namespace {

// From power-up (a blank record: 0.00 V, 1.000 A) to 5.00 V with the output
// switched on into the given load.
std::string five_volts_into(const std::string& load) {
    return "load " + load + "\nwait 200ms\ntap stepup 5\ntap output\nwait 2s\nprint state\n";
}

int averaged_voltage_of(long long umes) {
    return int(((umes / 10) * 790) >> 10);
}
int averaged_current_of(long long imes) {
    return int((((imes / 10) - 688) * 1050) >> 10);
}

} // namespace

TEST_F(Supply, FiveVoltsIntoTenOhms) {
    auto s = last_state(run_script_ok(five_volts_into("10")));
    EXPECT_EQ(state_int(s, "Uset"), 500);
    EXPECT_EQ(state_int(s, "oute"), 1);
    EXPECT_EQ(state_int(s, "cc_mode"), 0);
    EXPECT_NEAR(state_int(s, "vout_mv"), 5000, 10);
    EXPECT_NEAR(state_int(s, "iout_ma"), 500, 2);
    EXPECT_NEAR(averaged_voltage_of(state_int(s, "Umes")), 500, 1);
    EXPECT_NEAR(averaged_current_of(state_int(s, "Imes")), 500, 2);
}

TEST_F(Supply, TwoOhmsGoIntoConstantCurrent) {
    auto s = last_state(run_script_ok(five_volts_into("2")));
    EXPECT_EQ(state_int(s, "cc_mode"), 1);
    // the current reference keeps its start-up value until the current screen is shown
    EXPECT_NEAR(state_int(s, "iout_ma"), 1009, 2);
    EXPECT_NEAR(state_int(s, "vout_mv"), 2018, 5);
    EXPECT_NEAR(averaged_current_of(state_int(s, "Imes")), 1009, 3);
}

TEST_F(Supply, TripProtectionCutsTheOverloadForASecondAndRestores) {
    // Trip protection chosen on the protection screen, then 5.00 V into 2 ohm.
    std::string out = run_script_ok("load 2\nwait 200ms\ntap stepup 5\n"
                                    "tap enter\ntap down 2\ntap enter\n" // the protection screen
                                    "tap down\ntap enter\n"              // trip protection
                                    "tap up 2\ntap enter\n" // back on the voltage screen
                                    "tap output\nwait 3s\nprint state\nload 10\nwait 2s\n"
                                    "print state\n");
    auto states = all_states(out);
    ASSERT_EQ(states.size(), 2u);
    auto& overload = states[0];
    EXPECT_EQ(state_int(overload, "g_sw"), 1);
    EXPECT_EQ(state_int(overload, "reg"), 1);
    EXPECT_EQ(state_int(overload, "out_old"), 1);
    EXPECT_EQ(state_int(overload, "last_beep_us"), 1615384); // a trip's 1 s beep
    auto after = last_state(out);
    // with the overload gone, the last trip's restore holds
    EXPECT_EQ(state_int(after, "oute"), 1);
    EXPECT_EQ(state_int(after, "out_switch"), 1);
    EXPECT_EQ(state_int(after, "cc_mode"), 0);
}

TEST_F(Supply, HeatsinkWarmsUnderLoadAndTheFanCoolsIt) {
    // The current limit into half an ohm: some 23 W in the linear stage.
    auto s = last_state(run_script_ok(five_volts_into("0.5") + "wait 60s\nprint state\n"));
    EXPECT_EQ(state_int(s, "therm_out"), 1) << "the thermostat has switched the fan on";
    double heatsink = std::stod(s["heatsink_c"]);
    EXPECT_GT(heatsink, 40.0);
    EXPECT_LT(heatsink, 60.0);
}

TEST_F(Supply, ForcedOverheatCutsTheOutput) {
    auto s = last_state(run_script_ok("load 10\nwait 200ms\ntap output\ntemp 85\nwait 3s\n"
                                      "print state\n"));
    EXPECT_EQ(state_int(s, "oute"), 0);
    EXPECT_EQ(state_int(s, "out_switch"), 0);
    EXPECT_GT(state_int(s, "therm"), 800);
}

TEST_F(Supply, VoltageScreenInAKnownState) {
    // 5.00 V and 1.000 A set, the output on into 10 ohm for two seconds: the
    // big digits read 4.99 V and 0.499 A (the calibration truncates), R 10 ohm.
    expect_golden("voltage_screen.txt",
                  run_script_ok("load 10\nwait 200ms\ntap stepup 5\ntap output\nwait 2s\n"
                                "print screen\n"));
}

TEST_F(Supply, ConstantCurrentOnTheScreen) {
    // 5.00 V into 2 ohm: the big digits show the 1 A limit (as the start-up
    // reference sets it) and about 2 V.
    expect_golden("current_limit_screen.txt",
                  run_script_ok("load 2\nwait 200ms\ntap stepup 5\ntap output\nwait 2s\n"
                                "print screen\n"));
}

namespace {

// The sums of samples that read as a voltage (10 mV) and a load resistance
// (ohms, 9999 with no current), found through the firmware's own scaling.
struct Reading {
    int voltage, ohms;
};

void take_reading(Reading r) {
    for (Umes = 0; averaged_voltage() < r.voltage; Umes += 10) {}
    Imes = 0;
    if (r.ohms != 9999)
        while (load_resistance() == 9999 || load_resistance() > r.ohms) Imes += 10;
}

// The screen drawn from power-on for each reading in turn; `worn` draws
// each with the text buffer as a longer number drawn before leaves it.
std::string measurement_screen_of(std::initializer_list<Reading> readings, bool worn) {
    sim::reset_bench();
    lcd_init();
    lcd_clear();
    for (Reading r : readings) {
        take_reading(r);
        if (worn) itoa(500499, text);
        measurement_screen_draw();
    }
    return sim::lcd_screen_text();
}

} // namespace

// A readout that gets shorter leaves nothing of the longer one, nor of the
// text buffer: the screen after both is the screen of the second alone.
TEST_F(Supply, AShorterReadoutLeavesNoStaleDigit) {
    struct Case {
        const char* what;
        Reading before, after;
    };
    const Case cases[] = {
        {"12 V, then 7 V: the tens digit cleared", {1200, 9999}, {700, 9999}},
        {"10.00 V, then 9.99 V", {1000, 9999}, {999, 9999}},
        {"a four-digit resistance, then none", {1200, 1500}, {1200, 9999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(measurement_screen_of({c.before, c.after}, true),
                  measurement_screen_of({c.after}, false));
    }
}
