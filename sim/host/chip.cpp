/*
 * Holds the substitute chip's registers, inputs and beeper record, and turns pin operations into
 * changes of that shared state. A pin's set-up steps go through bus_pin() to the mode or latch of
 * a bus line, and each such write calls bus_changed(), so that the bus model can look at the lines
 * again. A line's level is worked out from these fields on demand.
 */
#include "sim/host/chip.h"

#include "board/stm32/pins.h"
#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace sim {

Chip chip;
Inputs inputs;
BeepRecord beep_record;

namespace {
const bool kept = keep_bytes_in_snapshots("chip", chip) &&
                  keep_bytes_in_snapshots("inputs", inputs) &&
                  keep_bytes_in_snapshots("beeper record", beep_record);
} // namespace
std::function<void(int)> on_keys_read;

namespace {
bool keys_were_read = false;
} // namespace

void chip_reset() {
    keys_were_read = false;
    power_outputs_changing(); // the heatsink takes the stretch up to the reset first
    // Must come before renew(): it compares with the old beeper_moe, and a beep cut here would
    // otherwise get no length.
    set_beeper_output(false); // the tone stops with the power
    renew(chip);
    systick_stop();
    bus_changed();
    pins_changed.raise();
}

void set_beeper_output(bool on) {
    // Setting the same level again neither counts a beep nor restarts its time.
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
    // Only the low six bits reach the pins: 0x41 held reads as 0x01.
    return inputs.keys_held & 0x3F;
}

void keys_read(int code) {
    keys_were_read = true;
    if (on_keys_read) on_keys_read(code);
}

bool keys_read_since_reset() {
    return keys_were_read;
}

bool scl_line() {
    return !(chip.scl_output && !chip.scl_latch);
}

bool sda_line() {
    bool master_pulls = chip.sda_output && !chip.sda_latch;
    return !(master_pulls || eeprom_pulls_sda());
}

namespace {

// A bus pin's mode and latch; none for a pin that the bus does not see.
struct BusPin {
    bool* output;
    bool* latch;
};

BusPin bus_pin(const PinModel& pin) {
    // The port counts too: a port B pin with SCL's number is not on the bus.
    if (!pin.port_b && pin.pin == PIN_SCL) return {&chip.scl_output, &chip.scl_latch};
    if (!pin.port_b && pin.pin == PIN_SDA) return {&chip.sda_output, &chip.sda_latch};
    return {nullptr, nullptr};
}

void set_bus_pin(bool* field, bool value) {
    if (!field) return;
    *field = value;
    bus_changed();
}

} // namespace

PinModel::PinModel(const PinSetUp& set_up) : PinModel(on_port_b(set_up), pin_number(set_up)) {}

void PinModel::clear_mode() {
    set_bus_pin(bus_pin(*this).output, false);
}

void PinModel::latch(bool high) {
    set_bus_pin(bus_pin(*this).latch, high);
}

void PinModel::set_mode(unsigned mode) {
    set_bus_pin(bus_pin(*this).output, mode == PIN_OUTPUT);
}

void PinModel::alternate(uint8_t af) {
    if (!port_b && pin == PIN_GENERATOR) chip.pa6_af = af;
}

} // namespace sim
