// The analogue power stage and its heatsink.
//
// The stage regulates the output to the voltage the voltage reference asks
// for and limits the current at the current reference; the references are
// the inverse of the firmware's screen formulas, so that the setpoint shown
// and the output regulated agree. The output switch connects a resistive
// load. The sense amplifiers feed the ADC with the counts that the
// firmware's calibration implies. The heatsink is a first-order thermal
// model driven by the linear stage's dissipation, cooled harder while the
// thermostat output runs the fan. Everything is a function of virtual time:
// the same script gives the same run.
#include "sim/models/power_stage.h"

#include <algorithm>
#include <cmath>

#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace sim {
namespace {

constexpr double kInputVolts = 24.0;  // the stage's supply
constexpr double kDropoutVolts = 1.5; // the stage needs this much headroom
constexpr double kAmbientC = 25.0;
constexpr double kHeatCapacity = 15.0;    // J/K of heatsink and transistor
constexpr double kRthFanOff = 2.0;        // K/W to ambient, still air: tau 30 s
constexpr double kRthFanOn = 0.8;         // K/W with the fan: tau 12 s
constexpr double kReferencePeriod = 3000; // counts of the reference PWM

// Firmware calibration, as the sense amplifiers are built to match it.
constexpr double kVoltsPerCount = 790.0 / 1024 / 100;  // Ku: 10 mV per count / 1024
constexpr double kAmpsPerCount = 1050.0 / 1024 / 1000; // Ki
constexpr double kZeroCurrentCount = 688;              // Ki0

struct Stage {
    bool load_open = true;
    double load_ohms = 0;
    bool heatsink_forced = false;
    double heatsink_c = kAmbientC;
    uint64_t heatsink_updated = 0; // cycle of the last thermal step
} stage;

const bool registered = on_bench_reset([] { renew(stage); });
const bool kept = keep_bytes_in_snapshots("power stage", stage);

double duty_of(uint16_t compare) {
    return std::min<double>(compare, kReferencePeriod);
}

// The voltage the reference asks for: the screen formula
// compare = ((Uset * 989) >> 10) - 15 read backwards, in volts.
double voltage_setpoint() {
    double uset = (duty_of(chip.uref) + 15 + 0.5) * 1024 / 989; // 10 mV
    return std::min(uset / 100, kInputVolts - kDropoutVolts);
}

// The current limit: compare = ((Iset * 733) >> 10) + 503 read backwards.
double current_limit() {
    double iset = (duty_of(chip.iref) - 503 + 0.5) * 1024 / 733; // mA
    return std::max(iset, 0.0) / 1000;
}

struct Operating {
    double volts = 0, amps = 0;
    bool cc = false;
};

Operating operating_point() {
    Operating op;
    if (!chip.out_switch || !chip.tim3_ready) return op;
    double v = voltage_setpoint(), limit = current_limit();
    if (stage.load_open) {
        op.volts = v;
        return op;
    }
    double r = std::max(stage.load_ohms, 1e-3);
    if (v / r > limit) {
        op.cc = true;
        op.amps = limit;
        op.volts = limit * r;
    } else {
        op.amps = v / r;
        op.volts = v;
    }
    return op;
}

struct Course {
    double settle_c;
    double tau_s;
};

// Where the heatsink is heading with the present dissipation and fan.
Course heatsink_course() {
    Operating op = operating_point();
    double watts = (kInputVolts - op.volts) * op.amps;
    double rth = chip.therm_out ? kRthFanOn : kRthFanOff;
    return {kAmbientC + watts * rth, rth * kHeatCapacity};
}

// The heatsink follows dT/dt = (P - (T - Ta) / Rth) / C, stepped exactly
// over each stretch in which the dissipation and the fan stayed the same.
void update_heatsink() {
    heatsink_course_ends.raise(); // the trace takes the stretch up to now first
    uint64_t t = now();
    if (t <= stage.heatsink_updated) return;
    double seconds = double(t - stage.heatsink_updated) / kCyclesPerSecond;
    stage.heatsink_updated = t;
    if (stage.heatsink_forced) return;
    Course c = heatsink_course();
    stage.heatsink_c = c.settle_c + (stage.heatsink_c - c.settle_c) * std::exp(-seconds / c.tau_s);
}

int count_of(double value) {
    return std::clamp(int(std::lround(value)), 0, 4095);
}

} // namespace

int adc_model_count(int channel) {
    Operating op = operating_point();
    switch (channel) {
    case 0:
        return count_of(op.volts / kVoltsPerCount);
    case 1:
        return count_of(kZeroCurrentCount + op.amps / kAmpsPerCount);
    case 2:
        update_heatsink();
        // therm = sum / 28 - 500 in 0.1 degC, a sum of ten samples
        return count_of((stage.heatsink_c * 10 + 500) * 2.8);
    default:
        return 0;
    }
}

// The sense channels follow the references, the switch and the load; the
// heatsink's temperature moves with time.
bool adc_model_steady(int channel) {
    return channel != 2;
}

PowerReadout power_readout() {
    update_heatsink();
    Operating op = operating_point();
    PowerReadout r;
    r.vout_mv = int(std::lround(op.volts * 1000));
    r.iout_ma = int(std::lround(op.amps * 1000));
    r.cc_mode = op.cc;
    r.heatsink_c = stage.heatsink_c;
    r.fan_on = chip.therm_out;
    r.load_open = stage.load_open;
    r.load_ohms = stage.load_ohms;
    r.heatsink_forced = stage.heatsink_forced;
    return r;
}

PowerProbe power_probe() {
    Operating op = operating_point();
    PowerProbe p;
    p.vout_mv = int(std::lround(op.volts * 1000));
    p.iout_ma = int(std::lround(op.amps * 1000));
    p.course_start = stage.heatsink_updated;
    p.start_c = stage.heatsink_c;
    p.settle_c = stage.heatsink_c;
    if (!stage.heatsink_forced) {
        Course c = heatsink_course();
        p.settle_c = c.settle_c;
        p.tau_cycles = c.tau_s * kCyclesPerSecond;
    }
    return p;
}

// Each change of what heats or cools the heatsink first brings it up to now.
void power_outputs_changing() {
    update_heatsink();
}

void set_load_ohms(double ohms) {
    update_heatsink();
    stage.load_open = false;
    stage.load_ohms = ohms;
    pins_changed.raise();
}

void set_load_open() {
    update_heatsink();
    stage.load_open = true;
    pins_changed.raise();
}

void force_heatsink(double celsius) {
    update_heatsink();
    stage.heatsink_forced = true;
    stage.heatsink_c = celsius;
    pins_changed.raise();
}

void release_heatsink() {
    update_heatsink();
    stage.heatsink_forced = false;
    pins_changed.raise();
}

double next_load_step(double ohms, int direction) {
    static constexpr double kE24[] = {1.0, 1.1, 1.2, 1.3, 1.5, 1.6, 1.8, 2.0, 2.2, 2.4, 2.7, 3.0,
                                      3.3, 3.6, 3.9, 4.3, 4.7, 5.1, 5.6, 6.2, 6.8, 7.5, 8.2, 9.1};
    constexpr double kLowest = 0.1, kHighest = 100e3;
    double decade = std::pow(10.0, std::floor(std::log10(ohms) + 1e-9));
    double mantissa = ohms / decade;
    double next = ohms;
    if (direction > 0) {
        next = decade * 10;
        for (double e : kE24)
            if (e > mantissa + 1e-6) {
                next = e * decade;
                break;
            }
    } else {
        next = decade * 0.91;
        for (int k = 23; k >= 0; --k)
            if (kE24[k] < mantissa - 1e-6) {
                next = kE24[k] * decade;
                break;
            }
    }
    return std::clamp(next, kLowest, kHighest);
}

} // namespace sim
