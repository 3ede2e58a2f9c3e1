// The board's wiring: which pin of the chip carries which signal. The
// register-level board sets the pins up and drives them by these numbers;
// the emulated chip reads its port registers back into signals by the same.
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
