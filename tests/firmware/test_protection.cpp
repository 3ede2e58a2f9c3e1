// Trip protection, the charge counter and thermal control.
#include "tests/fixtures/bench_fixture.h"

#include <cstdint>

#include "core/tick.h"
#include "measure/protection.h"
#include "measure/sampling.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/outputs/lcd_text.h"

using Protection = BenchTest;

namespace {

// The channel-1 count whose trip current is `ma` (the inverse of the
// calibration, exact for these values).
int count_for_trip_current(int ma) {
    for (int s = 0; s < 4096; ++s)
        if (trip_current(s) == ma) return s;
    return -1;
}

void output_on() {
    oute = 1;
    sim::chip.out_switch = true;
}

} // namespace

TEST_F(Protection, TripsAboveSetpointMinusMarginAndRestores) {
    g_sw = 1;
    Iset = 1000;
    output_on();
    Dsec_fl = 1;
    sec_fl = 1;
    sim::inputs.adc_forced[1] = count_for_trip_current(980);
    ASSERT_GE(sim::inputs.adc_forced[1], 0);
    trip_check();
    EXPECT_EQ(sim::beep_record.beeps, 0u) << "980 mA does not trip";
    EXPECT_EQ(Dsec_fl, 1);

    sim::inputs.adc_forced[1] = count_for_trip_current(981);
    ASSERT_GE(sim::inputs.adc_forced[1], 0);
    trip_check();
    EXPECT_EQ(sim::beep_record.beeps, 1u);
    EXPECT_EQ(sim::beep_record.last_length_us, 1615384u); // the 1 s beep
    EXPECT_EQ(out_old, 1);
    EXPECT_EQ(oute, 1);
    EXPECT_TRUE(sim::chip.out_switch);
    EXPECT_EQ(Dsec_fl, 0);
    EXPECT_EQ(sec_fl, 0);
}

TEST_F(Protection, CurrentLimitModeMakesNoConversion) {
    g_sw = 0;
    output_on();
    sim::inputs.adc_forced[1] = 4095;
    uint64_t t0 = sim::now();
    trip_check();
    EXPECT_EQ(sim::now(), t0);
    EXPECT_EQ(sim::beep_record.beeps, 0u);
}

TEST_F(Protection, LowSetpointDoesNotLockAnIdleUnit) {
    // At 20 mA or less the threshold is at or below zero: an idle output
    // must not trip on every pass.
    g_sw = 1;
    Iset = 0;
    sim::inputs.adc_forced[1] = 688; // no current
    trip_check();                    // output off
    output_on();
    trip_check(); // output on, nothing flows
    EXPECT_EQ(sim::beep_record.beeps, 0u);
    sim::inputs.adc_forced[1] = count_for_trip_current(5);
    trip_check(); // a real 5 mA against a 0 mA setpoint trips
    EXPECT_EQ(sim::beep_record.beeps, 1u);
}

TEST_F(Protection, ThermostatHysteresisAndCutOff) {
    struct Case {
        int therm;
        bool therm_out_before, therm_out_after, cut_off;
    };
    for (Case c : {Case{500, false, false, false}, Case{501, false, true, false},
                   Case{400, true, true, false}, Case{399, true, false, false},
                   Case{800, true, true, false}, Case{801, true, true, true}}) {
        sim::reset_bench();
        Tmes = (c.therm + 500) * 28;
        sim::chip.therm_out = c.therm_out_before;
        output_on();
        thermal_control();
        EXPECT_EQ(therm, c.therm);
        EXPECT_EQ(sim::chip.therm_out, c.therm_out_after) << c.therm;
        EXPECT_EQ(oute == 0, c.cut_off) << c.therm;
        EXPECT_EQ(sim::beep_record.beeps, c.cut_off ? 1u : 0u) << c.therm;
    }
}

TEST_F(Protection, ChargeCounterAddsOnlyWhileCurrentFlows) {
    Imes = 6880;
    charge_counter();
    EXPECT_EQ(Cmem, 0);
    Imes = 6890;
    charge_counter();
    charge_counter();
    EXPECT_EQ(Cmem, 2);
}

TEST_F(Protection, ChargeCounterStopsAtItsLimit) {
    Imes = 40950; // 3493 mA
    Cmem = INT32_MAX - 1000;
    charge_counter();
    EXPECT_EQ(Cmem, INT32_MAX);
    charge_counter();
    EXPECT_EQ(Cmem, INT32_MAX);
}

// The cut-off holds the unit for its second after the beep, the overheat
// text on the bottom line all the while: nothing after it redraws the line
// or runs before the second is over.
TEST_F(Protection, OverheatCutOffHoldsTheUnitASecondAfterItsBeep) {
    Tmes = (801 + 500) * 28;
    output_on();
    uint64_t start_us = sim::now_us();
    thermal_control();
    uint64_t held_us = sim::now_us() - start_us;
    ASSERT_EQ(sim::beep_record.beeps, 1u);
    // the second's wait as the chip's delay loop takes it, at 84 cycles a unit
    const uint64_t second_us = 1000000ull * 84 * 1000000 / sim::kCyclesPerSecond;
    EXPECT_GE(held_us, sim::beep_record.last_length_us + second_us);
    EXPECT_LT(held_us, sim::beep_record.last_length_us + second_us + 10000);
    EXPECT_NE(sim::lcd_page_text(7).find("перегрев! выкл"), std::string::npos)
        << sim::lcd_page_text(7);
    EXPECT_FALSE(sim::chip.out_switch);
}
