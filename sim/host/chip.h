// The substitute chip: the registers and pins that the board operations
// touch, held as the chip would hold them, and the bench's inputs to it.
#pragma once

#include <cstdint>
#include <functional>

struct PinSetUp;

namespace sim {

// What the chip holds. Reset to the chip's power-on values by chip_reset().
struct Chip {
    bool clock_pll = false; // system clock from the PLL (init_clock)
    bool gpio_ready = false, spi_ready = false, tim1_ready = false, tim3_ready = false,
         tim16_ready = false, adc_ready = false;
    bool out_switch = false;     // PA4
    bool therm_out = false;      // PA12
    uint16_t tim3_arr = 0;       // reference PWM period - 1
    uint16_t iref = 0, uref = 0; // TIM3 CCR3, CCR4
    uint16_t tim1_psc = 0, tim1_arr = 0, tim1_ccr1 = 0;
    bool beeper_moe = false;                        // TIM1 BDTR MOE: tone on PA8
    uint16_t gen_psc = 0, gen_arr = 0, gen_ccr = 0; // TIM16
    bool gen_moe = false;                           // TIM16 BDTR MOE
    uint8_t pa6_af = 0;                             // PA6 field of GPIOA AFRL
    // The bus pins, open drain: a line is low while its pin is an output
    // with its latch low, and released (pulled up by the bus) otherwise.
    bool scl_latch = false;      // PA9 output latch
    bool scl_output = false;     // PA9 mode: output (true) or input
    bool sda_latch = false;      // PA10 output latch
    bool sda_output = false;     // PA10 mode: output (true) or input
    uint32_t systick_reload = 0; // 0 while SysTick is off
};
extern Chip chip;

// What the bench supplies to the chip's inputs.
struct Inputs {
    int keys_held = 0;                // OR of the key codes held down
    int save_line = 1;                // level of PA3
    int adc_forced[3] = {-1, -1, -1}; // a raw count, or -1 to let the models answer
};
extern Inputs inputs;

// A record of the beeper across power cycles.
struct BeepRecord {
    uint32_t beeps = 0;          // beeps started
    uint64_t started_at = 0;     // cycle the running beep started
    uint64_t last_length_us = 0; // length of the last completed beep
};
extern BeepRecord beep_record;

// Observers of what the firmware does, for the scenario runner and tests.
extern std::function<void(int code)> on_keys_read;

// What both hosts do when the firmware acts on these, the substitute board
// at its operation and the emulated chip at the register access: the
// beeper's output stage switched (counted and timed in beep_record), and
// the keys read (the code the firmware sees, told to on_keys_read).
void set_beeper_output(bool on);
int keys_on_the_pins();
void keys_read(int code);
// Whether the firmware has read the keys since the chip's last reset (its
// power-on): until then a tap is for the start-up's read, which looks only
// for Enter held (the info screen).
bool keys_read_since_reset();

// The chip after power-on reset (inputs and records are the bench's, kept).
void chip_reset();

// One pin's set-up steps (take_pin_set_up_steps in board/stm32/pins.h) as
// the substitute chip takes them: each acts at once on the pins that the
// bench sees, and a step that can move a bus line tells the bus model.
struct PinModel {
    bool port_b;
    unsigned pin;

    PinModel(bool on_port_b, unsigned number) : port_b(on_port_b), pin(number) {}
    explicit PinModel(const PinSetUp& set_up);
    void clear_mode(); // the pin an input
    void open_drain() {}
    void latch(bool high);
    void set_mode(unsigned mode);
    void push_pull_fast() {}
    void alternate(uint8_t af);
    void pull_up() {}
};

// Level of the two wired bus lines (the master's pins and the device together).
bool scl_line();
bool sda_line();

// Hooks into the device models, provided by sim/.
void lcd_frame(uint16_t frame);   // a 9-bit frame on the LCD link
void lcd_data(uint8_t byte);      // the same for a data frame while no one observes (observers.h)
void lcd_command(uint8_t byte);   // and for a command frame
void bus_changed();               // a bus pin of the master changed
bool eeprom_pulls_sda();          // the EEPROM holds the data line low
int adc_model_count(int channel); // what the analogue front end gives, 0-4095
void power_outputs_changing();    // the switch, a reference or the fan is about to change

// Whether a channel's answer moves only with the chip's outputs and the
// bench's state (not with time): a conversion of it is a steady read.
bool adc_model_steady(int channel);

} // namespace sim
