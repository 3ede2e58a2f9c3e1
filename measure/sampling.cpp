/*
 * Turns raw ADC counts into calibrated readings. sampling_step() swaps the count in slot `ptr` for
 * a new one in ring and sum together, so each sum always matches its ring and the readings need no
 * loop. `ptr` is not advanced here and must stay within 0 to 9.
 */
#include "measure/sampling.h"

#include "board/board.h"
#include "core/tick.h"

int Us[10] = {0};
int Is[10] = {0};
int Ts[10] = {0};
int Umes = 0;
int Imes = 0;
int Tmes = 0;
int bar = 0;
int Ku = 790;
int Ki = 1050;
int Ki0 = 688;

void sampling_step() {
    int p = ptr; // one copy for all three rings
    int s = read_adc(0);
    Umes = Umes - Us[p] + s;
    Us[p] = s;
    s = read_adc(1);
    bar = sample_current(s);
    Imes = Imes - Is[p] + s;
    Is[p] = s;
    s = read_adc(2);
    Tmes = Tmes - Ts[p] + s;
    Ts[p] = s;
}

int averaged_voltage() {
    return ((Umes / 10) * Ku) >> 10;
}

int averaged_current() {
    if ((Imes / 10) < Ki0) return 0;
    return (((Imes / 10) - Ki0) * Ki) >> 10;
}

int sample_current(int s) {
    if (s < Ki0) return 0;
    return ((s - Ki0) * Ki) >> 10;
}

int trip_current(int s) {
    // At the default calibration a count of 600 gives -91; trip_check() takes zero or less as no
    // current.
    return ((s - Ki0) * Ki) >> 10;
}

int current_flows() {
    return (Imes / 10) > Ki0;
}

int charge_increment() {
    return (((Imes / 10) - Ki0) * Ki) >> 10;
}

int load_resistance() {
    if (!current_flows()) return 9999;
    return ((Umes * Ku) >> 10) / charge_increment();
}

int temperature() {
    return (Tmes / 28) - 500;
}
