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
    if (chip.beeper_moe)      // the tone stops with the power
        beep_record.last_length_us = (now() - beep_record.started_at) / kCyclesPerUs;
    chip = Chip{};
    systick_stop();
    bus_changed();
    vcd_update();
}

bool scl_line() {
    return chip.scl_latch;
}

bool sda_line() {
    bool master_pulls = chip.sda_output && !chip.sda_latch;
    return !(master_pulls || eeprom_pulls_sda());
}

} // namespace sim
