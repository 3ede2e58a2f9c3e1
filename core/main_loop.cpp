#include "core/main_loop.h"

#include "core/keys.h"
#include "core/tick.h"
#include "measure/protection.h"
#include "measure/sampling.h"
#include "output/setpoints.h"
#include "screens/generator_screens.h"
#include "screens/measurement.h"
#include "screens/menu.h"
#include "screens/protection_screen.h"
#include "screens/screens.h"
#include "storage/settings.h"

// Each screen step reads `reg` when it runs, so a step that changes the
// screen changes which later steps run in the same tick.
void tick_work() {
    Dsec_fl = 0;
    key_scan();
    if (reg == REG_MENU) menu_keys();
    if (reg == REG_DUTY) duty_screen_tick();
    if (reg == REG_VOLTAGE) voltage_screen_keys();
    if (reg == REG_CURRENT) current_screen_keys();
    sampling_step();
    if (reg == REG_VOLTAGE || reg == REG_CURRENT)
        measurement_screen_draw();
    else if (reg == REG_MENU)
        menu_draw();
    if (reg == REG_PROTECTION) protection_screen_tick();
    if (reg == REG_FREQUENCY) frequency_screen_tick();
    status_line();
}

void second_work() {
    sec_fl = 0;
    charge_counter();
    if (reg == REG_VOLTAGE || reg == REG_CURRENT) mah_text();
    thermal_control();
}

void main_loop_pass() {
    trip_check();
    save_line_check();
    if (Dsec_fl) tick_work();
    if (sec_fl) second_work();
}
