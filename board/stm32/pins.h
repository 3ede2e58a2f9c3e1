// The board's wiring: which pin of the chip carries which signal, and how
// each pin is set up. The register-level board sets the pins up and drives
// them by these numbers; the substitute board takes the same set-up steps on
// its pin model; the emulated chip reads its port registers back into
// signals by the same numbers.
#pragma once

#include <stdint.h>

// ---- Port A -----------------------------------------------------------------
constexpr unsigned PIN_VOUT_SENSE = 0; // analogue, ADC channel 0
constexpr unsigned PIN_IOUT_SENSE = 1; // analogue, ADC channel 1
constexpr unsigned PIN_TEMP_SENSE = 2; // analogue, ADC channel 2
constexpr unsigned PIN_SAVE_LINE = 3;  // low when the supply falls
constexpr unsigned PIN_OUT_SWITCH = 4;
constexpr unsigned PIN_LCD_CLOCK = 5; // SPI1 SCK
constexpr unsigned PIN_GENERATOR = 6; // TIM16 CH1 on AF5
constexpr unsigned PIN_LCD_DATA = 7;  // SPI1 MOSI
constexpr unsigned PIN_BEEPER = 8;    // TIM1 CH1 on AF2
constexpr unsigned PIN_SCL = 9;       // open drain
constexpr unsigned PIN_SDA = 10;      // open drain
constexpr unsigned PIN_UNUSED = 11;
constexpr unsigned PIN_THERMOSTAT = 12;
constexpr unsigned PIN_KEY_UP = 15; // pulled up, low while held

// ---- Port B -----------------------------------------------------------------
constexpr unsigned PIN_IREF = 0; // TIM3 CH3 on AF1
constexpr unsigned PIN_UREF = 1; // TIM3 CH4 on AF1
// The other five keys on PB3-PB7, pulled up, low while held; PB3 is key
// code bit 1, PB7 bit 5 (bit 0 is Up on PA15).
constexpr unsigned PIN_KEYS_FIRST = 3;
constexpr unsigned PIN_KEYS_LAST = 7;

// Alternate functions.
constexpr uint8_t AF_SPI1 = 0;
constexpr uint8_t AF_TIM3 = 1;
constexpr uint8_t AF_TIM1 = 2;
constexpr uint8_t AF_TIM16 = 5;

// The key code from the two input registers as read. The key code's bit k
// (1-5) is pin k + 2 of port B.
constexpr uint32_t KEYS_PORT_B_MASK =
    ((1u << (PIN_KEYS_LAST + 1)) - 1) & ~((1u << PIN_KEYS_FIRST) - 1);
constexpr unsigned KEYS_PORT_B_SHIFT = PIN_KEYS_FIRST - 1;
constexpr uint32_t KEY_UP_MASK = 1u << PIN_KEY_UP;

constexpr int key_code_of(uint32_t port_a_idr, uint32_t port_b_idr) {
    return int(((~port_b_idr & KEYS_PORT_B_MASK) >> KEYS_PORT_B_SHIFT) |
               ((~port_a_idr & KEY_UP_MASK) >> PIN_KEY_UP));
}

// The input registers' key pins for a key code (the other pins read high).
constexpr uint32_t port_b_keys_low(int code) {
    return (uint32_t(code) << KEYS_PORT_B_SHIFT) & KEYS_PORT_B_MASK;
}
constexpr uint32_t port_a_keys_low(int code) {
    return (code & 1) ? KEY_UP_MASK : 0;
}

static_assert(KEYS_PORT_B_MASK == 0xF8 && KEYS_PORT_B_SHIFT == 2);
static_assert(key_code_of(~port_a_keys_low(0x3F), ~port_b_keys_low(0x3F)) == 0x3F);
static_assert(key_code_of(0xFFFF, ~port_b_keys_low(0x04)) == 0x04);

// ---- Set-up -----------------------------------------------------------------

// A pin's mode, as the port's mode register holds it.
constexpr uint8_t PIN_INPUT = 0;
constexpr uint8_t PIN_OUTPUT = 1;
constexpr uint8_t PIN_ALTERNATE = 2;
constexpr uint8_t PIN_ANALOG = 3;

// What a pin's set-up does besides its mode.
enum PinSetUpFlag : uint8_t {
    PIN_OPEN_DRAIN = 1 << 2,
    PIN_PUSH_PULL_FAST = 1 << 3,
    PIN_AF = 1 << 4,
    PIN_PULL_UP = 1 << 5,
    PIN_DRIVE = 1 << 6, // an output's latch written, low or PIN_HIGH
    PIN_HIGH = 1 << 7,
};
constexpr uint8_t PORT_B = 0x10;

struct PinSetUp {
    uint8_t port_pin; // PORT_B | pin number
    uint8_t steps;    // the mode in bits 1:0, PinSetUpFlag flags above
    uint8_t af;
};

constexpr uint8_t OUTPUT_LOW = PIN_OUTPUT | PIN_PUSH_PULL_FAST | PIN_DRIVE;
constexpr uint8_t ALTERNATE = PIN_ALTERNATE | PIN_PUSH_PULL_FAST;
constexpr uint8_t ALTERNATE_AF = ALTERNATE | PIN_AF;
constexpr uint8_t BUS_LINE = PIN_OUTPUT | PIN_OPEN_DRAIN | PIN_DRIVE | PIN_HIGH;
constexpr uint8_t KEY_INPUT = PIN_INPUT | PIN_PULL_UP;

// Every pin that the set-up touches, in the order it takes them.
inline constexpr PinSetUp pin_set_up[] = {
    {PIN_VOUT_SENSE, PIN_ANALOG, 0},
    {PIN_IOUT_SENSE, PIN_ANALOG, 0},
    {PIN_TEMP_SENSE, PIN_ANALOG, 0},
    {PIN_SAVE_LINE, PIN_INPUT, 0},
    {PIN_OUT_SWITCH, OUTPUT_LOW, 0}, // off
    {PIN_LCD_CLOCK, ALTERNATE_AF, AF_SPI1},
    {PIN_GENERATOR, ALTERNATE, 0}, // AF0 (not driven) until it is on
    {PIN_LCD_DATA, ALTERNATE_AF, AF_SPI1},
    {PIN_BEEPER, ALTERNATE_AF, AF_TIM1},
    {PIN_SCL, BUS_LINE, 0},
    {PIN_SDA, BUS_LINE, 0},
    {PIN_UNUSED, PIN_INPUT, 0},      // not read
    {PIN_THERMOSTAT, OUTPUT_LOW, 0}, // off
    {PIN_KEY_UP, KEY_INPUT, 0},
    {PORT_B | PIN_IREF, ALTERNATE_AF, AF_TIM3},
    {PORT_B | PIN_UREF, ALTERNATE_AF, AF_TIM3},
    {PORT_B | PIN_KEYS_FIRST, KEY_INPUT, 0}, // the other five keys
    {PORT_B | (PIN_KEYS_FIRST + 1), KEY_INPUT, 0},
    {PORT_B | (PIN_KEYS_FIRST + 2), KEY_INPUT, 0},
    {PORT_B | (PIN_KEYS_FIRST + 3), KEY_INPUT, 0},
    {PORT_B | PIN_KEYS_LAST, KEY_INPUT, 0},
};
static_assert(PIN_KEYS_LAST == PIN_KEYS_FIRST + 4, "five keys on port B");

constexpr bool on_port_b(const PinSetUp& set_up) {
    return (set_up.port_pin & PORT_B) != 0;
}
constexpr unsigned pin_number(const PinSetUp& set_up) {
    return set_up.port_pin & 0xFu;
}

// One pin's set-up, step by step in the order the chip takes them; a `Pin`
// made from the set-up carries each step out (the port's registers, or the
// substitute chip's pin model). The mode is cleared first, which makes the
// pin an input; the open drain is set before the pin becomes an output, so
// that a bus line is never driven high; the latch comes before the mode, so
// that an output starts at its level and a bus line (its latch low from
// reset) is not pulled low on its way to high; then the mode, the output
// stage, the alternate function and the pull.
template <class Pin> void take_pin_set_up_steps(const PinSetUp& set_up) {
    Pin pin(set_up);
    unsigned mode = set_up.steps & 3;
    pin.clear_mode();
    if (set_up.steps & PIN_OPEN_DRAIN) pin.open_drain();
    if (set_up.steps & PIN_DRIVE) pin.latch((set_up.steps & PIN_HIGH) != 0);
    if (mode != PIN_INPUT) pin.set_mode(mode);
    if (set_up.steps & PIN_PUSH_PULL_FAST) pin.push_pull_fast();
    if (set_up.steps & PIN_AF) pin.alternate(set_up.af);
    if (set_up.steps & PIN_PULL_UP) pin.pull_up();
}
