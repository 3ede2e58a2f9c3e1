#include "measure/protection.h"

#include "board/board.h"
#include "core/keys.h"
#include "core/tick.h"
#include "display/cp1251.h"
#include "display/text.h"
#include "measure/sampling.h"
#include "output/setpoints.h"

volatile int g_sw = 0;
volatile int out_old = 0;
int therm = 0;
int32_t Cmem = 0;

namespace {

constexpr int kTripMargin = 20;     // mA below the setpoint
constexpr int kThermostatOn = 500;  // 50.0 degC
constexpr int kThermostatOff = 400; // 40.0 degC
constexpr int kOverheat = 800;      // 80.0 degC

void trip() {
    out_old = oute;
    switch_output_off();
    beep(1000);
    if (out_old != 0) switch_output_on();
    // the tick and the second that came due during the beep are dropped
    Dsec_fl = 0;
    sec_fl = 0;
}

void overheat_cut_off() {
    oute = 0;
    set_out_switch(0);
    put_text(TXT(" перегрев! выкл "), 7, 0);
    beep(500);
    delay_us(1000000);
}

} // namespace

void trip_check() {
    if (g_sw == 0) return;
    int current = trip_current(read_adc(1));
    // With the output off nothing flows that a trip could cut, and with no
    // current at all there is nothing to protect: at setpoints of 20 mA or
    // less the threshold is at or below zero and an idle output would trip
    // on every pass, locking the keys out.
    if (oute == 0 || current <= 0) return;
    if (current > Iset - kTripMargin) trip();
}

void charge_counter() {
    if (!current_flows()) return;
    int32_t increment = charge_increment();
    // The counter stops at its limit instead of wrapping to a negative charge.
    if (Cmem > INT32_MAX - increment)
        Cmem = INT32_MAX;
    else
        Cmem = Cmem + increment;
}

void thermal_control() {
    therm = temperature();
    if (therm > kThermostatOn) set_therm_out(1);
    if (therm < kThermostatOff) set_therm_out(0);
    if (therm > kOverheat) overheat_cut_off();
}
