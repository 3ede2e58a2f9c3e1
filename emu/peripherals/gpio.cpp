// GPIO of the emulated chip: the pins of port A that the bench sees, from
// their mode, latch and alternate-function registers, and the inputs the
// bench puts on both ports (the wiring in board/stm32/pins.h).
#include "board/stm32/pins.h"
#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "emu/peripherals/chip_rules.h"
#include "sim/host/chip.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace emu {
namespace {

using sim::chip;

bool keys_sampled = false; // GPIOB IDR read: the key levels held for the GPIOA IDR read
int key_sample = 0;

// A key read half done in a snapshot.
const bool kept = sim::keep_in_snapshots({"key read",
                                          [](sim::SnapshotWriter& w) {
                                              w.value(uint8_t(keys_sampled));
                                              w.value(int32_t(key_sample));
                                          },
                                          [](sim::SnapshotReader& r) {
                                              keys_sampled = r.value<uint8_t>() != 0;
                                              key_sample = r.value<int32_t>();
                                          }});

unsigned mode_of(uint32_t moder, unsigned pin) {
    return (moder >> (2 * pin)) & 3;
}

} // namespace

void port_a_changed() {
    uint32_t moder = registers.at(GPIOA_MODER), odr = registers.at(GPIOA_ODR);
    auto driven_high = [&](unsigned pin) {
        return mode_of(moder, pin) == MODE_OUTPUT && (odr & bit(pin));
    };
    bool out_switch = driven_high(PIN_OUT_SWITCH), therm_out = driven_high(PIN_THERMOSTAT);
    if (out_switch != chip.out_switch || therm_out != chip.therm_out) {
        sim::power_outputs_changing();
        chip.out_switch = out_switch;
        chip.therm_out = therm_out;
    }
    bool scl_latch = odr & bit(PIN_SCL), scl_output = mode_of(moder, PIN_SCL) == MODE_OUTPUT;
    bool sda_latch = odr & bit(PIN_SDA), sda_output = mode_of(moder, PIN_SDA) == MODE_OUTPUT;
    if (scl_latch != chip.scl_latch || scl_output != chip.scl_output ||
        sda_latch != chip.sda_latch || sda_output != chip.sda_output) {
        chip.scl_latch = scl_latch;
        chip.scl_output = scl_output;
        chip.sda_latch = sda_latch;
        chip.sda_output = sda_output;
        sim::bus_changed();
    }
    chip.pa6_af = uint8_t((registers.at(GPIOA_AFRL) >> (4 * PIN_GENERATOR)) & 0xF);
    sim::pins_changed.raise();
}

void gpio_bsrr_written(uint32_t addr, uint32_t value) {
    uint32_t& odr = registers.at(addr - GPIO_BSRR + GPIO_ODR);
    odr = chip_model::odr_after_bsrr(odr, value);
    if (addr == GPIOA_BSRR) port_a_changed();
}

namespace {

// The levels on port A's pins with these keys held.
uint32_t port_a_levels(int keys) {
    uint32_t value = 0xFFFF & ~port_a_keys_low(keys);
    if (!sim::inputs.save_line) value &= ~bit(PIN_SAVE_LINE);
    if (!sim::scl_line()) value &= ~bit(PIN_SCL);
    if (!sim::sda_line()) value &= ~bit(PIN_SDA);
    return value;
}

} // namespace

// Keys read low while held.
uint32_t port_b_input() {
    key_sample = sim::keys_on_the_pins();
    keys_sampled = true;
    return 0xFFFF & ~port_b_keys_low(key_sample);
}

uint32_t port_a_input() {
    uint32_t value = port_a_levels(keys_sampled ? key_sample : sim::keys_on_the_pins());
    // The two ports read one after the other are one key read of the
    // firmware; the bench hears of it once both are in.
    if (keys_sampled) {
        keys_sampled = false;
        sim::keys_read(key_sample);
        sim::pins_changed.raise(); // a tap's key goes up where the firmware has read it
    }
    return value;
}

// A debugger's look at the pins: the chip's input data registers change
// nothing when read, so neither does this; only the firmware's reads are
// its key reads, which the bench hears of.
uint32_t port_a_seen() {
    return port_a_levels(sim::keys_on_the_pins());
}

uint32_t port_b_seen() {
    return 0xFFFF & ~port_b_keys_low(sim::keys_on_the_pins());
}

bool key_read_half_done() {
    return keys_sampled;
}

void gpio_reset() {
    keys_sampled = false;
}

} // namespace emu
