/*
 * Holds the voltage and current setpoints, converts them to reference counts and switches the
 * output. The key handlers change a setpoint by the shared `key`, the two screen formulas only
 * return a count, and startup_references() writes both itself. Switching keeps oute, the hardware
 * switch and page 7 in step.
 */
#include "output/setpoints.h"

#include "board/board.h"
#include "core/keys.h"
#include "display/cp1251.h"
#include "display/text.h"
#include "storage/settings.h"

int Uset = 0;
int Umax = 2001;
int Umin = 15;
int Iset = 1000;
int Imax = 2001;
int Imin = 0;
volatile int oute = 0;

namespace {

// One setpoint's four keys; all guards are strict, so the steps of 100
// never reach a limit and the single steps do.
void step_setpoint(int& value, int lowest, int highest) {
    if (key == KEY_UP) {
        if (value < highest) value = value + 1;
    } else if (key == KEY_DOWN) {
        if (value > lowest) value = value - 1;
    } else if (key == KEY_STEP_UP) {
        // With a limit of 2001, 1900 steps to 2000 but 1901 stays.
        if (highest - 100 > value) value = value + 100;
    } else if (key == KEY_STEP_DOWN) {
        if (value > lowest + 100) value = value - 100;
    } else if (key == KEY_OUTPUT) {
        output_toggle();
    }
}

void draw_output_off() {
    put_text(TXT("      выкл      "), 7, 0);
}

} // namespace

int reference_count(int count) {
    if (count < 0) return 0;
    if (count > 0xFFFF) return 0xFFFF;
    return count;
}

void startup_references() {
    // A Uset of 0 gives -14 here, which reference_count() raises to 0.
    set_uref(reference_count(((Uset * 994) >> 10) - 14));
    set_iref(reference_count(((Iset * 737) >> 10) + 506));
}

int voltage_screen_reference() {
    return reference_count(((Uset * 989) >> 10) - 15);
}

int current_screen_reference() {
    return reference_count(((Iset * 733) >> 10) + 503);
}

void voltage_keys() {
    step_setpoint(Uset, Umin, Umax);
}

void current_keys() {
    step_setpoint(Iset, Imin, Imax);
}

// Saves nothing, so a trip can switch off and on again without touching the settings;
// output_toggle() adds the save.
void switch_output_off() {
    oute = 0;
    set_out_switch(0);
    draw_output_off();
}

void switch_output_on() {
    oute = 1;
    set_out_switch(1);
    LcdPutLine(TXT("      вкл!      "), 7, 0, 1);
}

void output_toggle() {
    if (oute != 0)
        switch_output_off();
    else
        switch_output_on();
    save_const();
    beep(100);
    delay_us(400000);
}

void output_off() {
    if (oute != 0) switch_output_off();
}

void status_line() {
    if (oute != 0)
        LcdPutLine(TXT("      вкл       "), 7, 0, 1);
    else
        draw_output_off();
}
