// The substitute board: each operation acts on the substitute chip and the
// bench models and charges the virtual clock what it costs on the chip.
#include "board/board.h"

#include "board/sim/pass_skip.h"
#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/passes.h"
#include "sim/vcd.h"

namespace {

using sim::chip;

// A register access or two with the call around it: the branch and return,
// the register's address from the literal pool, the access itself.
constexpr uint64_t kOpCycles = 12;
// One conversion: 252 cycles of the 14 MHz ADC clock.
constexpr uint64_t kAdcCycles = 252ull * CORE_CLOCK_HZ / 14000000;
// One 9-bit frame at PCLK / 2.
constexpr uint64_t kFrameCycles = 18;
// One delay_us unit: 4 loop iterations of 21 cycles at 52 MHz.
constexpr uint64_t kDelayUnitCycles = DELAY_UNIT_CYCLES;

void op() {
    sim::board_busy();
    sim::charge(kOpCycles);
}

// A read whose answer depends only on the chip's outputs and the bench's
// state: a pass of nothing else repeats itself until a bench event.
void steady_read() {
    sim::charge(kOpCycles);
}

void bus_op() {
    sim::bus_changed();
    op();
}

} // namespace

void init_clock() {
    chip.clock_pll = true;
    sim::charge(2000); // crystal and PLL start-up waits
}

void init_gpio() {
    chip.gpio_ready = true;
    chip.out_switch = false;
    chip.therm_out = false;
    chip.pa6_af = 0;
    chip.scl_latch = true;
    chip.sda_latch = true;
    chip.sda_output = true;
    sim::bus_changed();
    sim::vcd_update();
    sim::charge(200);
}

void init_spi() {
    chip.spi_ready = true;
    sim::charge(40);
}

void init_tim1() {
    chip.tim1_ready = true;
    chip.tim1_psc = CORE_CLOCK_HZ / 100000 - 1;
    chip.tim1_arr = 99;
    chip.tim1_ccr1 = 50;
    chip.beeper_moe = false;
    sim::vcd_update();
    sim::charge(60);
}

void init_tim3() {
    chip.tim3_ready = true;
    chip.tim3_arr = 2999;
    chip.iref = 1500;
    chip.uref = 600;
    sim::vcd_update();
    sim::charge(60);
}

void init_tim16() {
    chip.tim16_ready = true;
    chip.gen_psc = CORE_CLOCK_HZ / 100000 - 1;
    chip.gen_arr = 99;
    chip.gen_ccr = 50;
    sim::vcd_update();
    sim::charge(60);
}

void init_adc() {
    chip.adc_ready = true;
    sim::charge(1000); // HSI14 start and calibration
}

uint32_t SysTick_Config(uint32_t ticks) {
    chip.systick_reload = ticks;
    sim::systick_start(ticks);
    sim::charge(kOpCycles);
    return 0;
}

int read_adc(uint16_t chann) {
    int forced = chann < 3 ? sim::inputs.adc_forced[chann] : -1;
    int count = forced >= 0 ? forced : sim::adc_model_count(chann);
    // A forced count, or a model's answer that does not move with time, is
    // the same again until something changes the chip or the bench.
    if (forced < 0 && !sim::adc_model_steady(chann)) sim::board_busy();
    sim::charge(kAdcCycles);
    return count & 0xFFF;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
void delay_us(volatile unsigned long nTime) {
    sim::board_busy();
    sim::charge(kDelayUnitCycles * nTime);
}
#pragma GCC diagnostic pop

int read_keys() {
    int code = sim::inputs.keys_held & 0x3F;
    if (sim::on_keys_read) sim::on_keys_read(code);
    sim::vcd_update(); // a tap's key goes up where the firmware has read it
    op();
    return code;
}

int read_save_line() {
    sim::board_pass_start(); // the save-line check comes once in every pass
    steady_read();
    return sim::inputs.save_line ? 1 : 0;
}

void set_out_switch(int on) {
    sim::power_outputs_changing();
    chip.out_switch = on != 0;
    sim::vcd_update();
    op();
}

void set_uref(int count) {
    sim::power_outputs_changing();
    chip.uref = uint16_t(count);
    sim::vcd_update();
    op();
}

void set_iref(int count) {
    sim::power_outputs_changing();
    chip.iref = uint16_t(count);
    sim::vcd_update();
    op();
}

void set_therm_out(int on) {
    sim::power_outputs_changing();
    chip.therm_out = on != 0;
    sim::vcd_update();
    op();
}

void beeper(int on) {
    bool was = chip.beeper_moe;
    chip.beeper_moe = on != 0;
    if (!was && chip.beeper_moe) {
        ++sim::beep_record.beeps;
        sim::beep_record.started_at = sim::now();
    } else if (was && !chip.beeper_moe) {
        sim::beep_record.last_length_us =
            (sim::now() - sim::beep_record.started_at) / sim::kCyclesPerUs;
    }
    sim::vcd_update();
    op();
}

void gen_set_timebase(int p, int q) {
    chip.gen_psc = uint16_t(p - 1);
    chip.gen_arr = uint16_t(q - 1);
    sim::vcd_update();
    op();
}

void gen_set_compare(int count) {
    chip.gen_ccr = uint16_t(count);
    sim::vcd_update();
    op();
}

void gen_pin(int on) {
    if (on)
        chip.pa6_af |= 5;
    else
        chip.pa6_af &= uint8_t(~5u);
    sim::vcd_update();
    op();
}

void gen_main_output() {
    chip.gen_moe = true;
    sim::vcd_update();
    op();
}

void spi_send9(int frame) {
    sim::board_busy();
    sim::lcd_frame(uint16_t(frame & 0x1FF));
    sim::charge(kFrameCycles);
}

void scl_high() {
    chip.scl_latch = true;
    bus_op();
}

void scl_low() {
    chip.scl_latch = false;
    bus_op();
}

void sda_high() {
    chip.sda_latch = true;
    bus_op();
}

void sda_low() {
    chip.sda_latch = false;
    bus_op();
}

void sda_to_input() {
    chip.sda_output = false;
    bus_op();
}

void sda_to_output() {
    chip.sda_output = true;
    bus_op();
}

int sda_read() {
    op();
    return sim::sda_line() ? 1 : 0;
}
