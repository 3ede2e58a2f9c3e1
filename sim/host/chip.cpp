#include "sim/host/chip.h"

#include "sim/host/clock.h"
#include "sim/outputs/vcd.h"

namespace sim {

Chip chip;
Inputs inputs;
BeepRecord beep_record;
std::function<void(int)> on_keys_read;

void chip_reset() {
    power_outputs_changing(); // the heatsink takes the stretch up to the reset first
    set_beeper_output(false); // the tone stops with the power
    chip = Chip{};
    systick_stop();
    bus_changed();
    vcd_update();
}

void set_beeper_output(bool on) {
    if (on == chip.beeper_moe) return;
    if (on) {
        ++beep_record.beeps;
        beep_record.started_at = now();
    } else {
        beep_record.last_length_us = (now() - beep_record.started_at) / kCyclesPerUs;
    }
    chip.beeper_moe = on;
}

int keys_on_the_pins() {
    return inputs.keys_held & 0x3F;
}

void keys_read(int code) {
    if (on_keys_read) on_keys_read(code);
}

bool scl_line() {
    return chip.scl_latch;
}

bool sda_line() {
    bool master_pulls = chip.sda_output && !chip.sda_latch;
    return !(master_pulls || eeprom_pulls_sda());
}

} // namespace sim
