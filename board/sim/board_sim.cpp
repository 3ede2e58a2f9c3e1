// The substitute board: each operation acts on the substitute chip and the
// bench models and charges the virtual clock what it costs on the chip, with
// the firmware's own code around it (board/sim/costs.h).
#include "board/board.h"

#include "board/sim/costs.h"
#include "board/sim/pass_skip.h"
#include "board/stm32/pins.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/observers.h"
#include "sim/host/passes.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace {

using sim::chip;

// One conversion: 252 cycles of the 14 MHz ADC clock.
constexpr uint64_t kAdcCycles = 252ull * CORE_CLOCK_HZ / 14000000;
// One delay_us unit: 4 loop iterations of 21 cycles at 52 MHz.
constexpr uint64_t kDelayUnitCycles = DELAY_UNIT_CYCLES;

// The last data frame sent since power-on: a fill loop sends the same
// column again without a font lookup, and costs less.
int last_data = -1;
const bool at_reset = sim::on_bench_reset([] { last_data = -1; });
const bool at_power = sim::on_power_switch([](bool) { last_data = -1; });
const bool kept = sim::keep_bytes_in_snapshots("board", last_data);

void charge_for(sim::CostKind kind) {
    sim::charge(sim::cost_cycles[kind]);
}

// An operation that the pass skip must see: it acts or reads what moves.
void busy_op(sim::CostKind kind) {
    sim::board_busy();
    charge_for(kind);
}

void op() {
    busy_op(sim::kCostOp);
}

void bus_op() {
    sim::bus_changed();
    busy_op(sim::kCostBusLine);
}

// An LCD frame is most of the traffic. While someone observes the link (the
// trace, the frame log, a watch) it goes the whole way: the observers, the
// controller, the charge with the watch; otherwise spi_send9 takes the short
// path of a data frame, and this one of a command.
[[gnu::noinline]] void observed_frame(int frame) {
    sim::lcd_frame(uint16_t(frame & 0x1FF));
    if (!(frame & 0x100)) {
        charge_for(sim::kCostCommand);
        return;
    }
    charge_for(frame == last_data ? sim::kCostRepeat : sim::kCostFrame);
    last_data = frame;
}

[[gnu::noinline]] void command_frame(int frame) {
    sim::lcd_command(uint8_t(frame));
    sim::charge_unwatched(sim::cost_cycles[sim::kCostCommand]);
}

} // namespace

void init_clock() {
    chip.clock_pll = true;
    // The set-up routines are charged together, here at the first of them:
    // their register writes, and the oscillators' waits.
    charge_for(sim::kCostSetUp);
}

// The pins as the chip sets them up, step by step: the bus model sees each
// step that moves a bus line. The output switch and the fan stay off (their
// latches are low from reset, and the set-up writes them low).
void init_gpio() {
    chip.gpio_ready = true;
    chip.out_switch = false;
    chip.therm_out = false;
    chip.pa6_af = 0;
    for (const PinSetUp& set_up : pin_set_up) take_pin_set_up_steps<sim::PinModel>(set_up);
    sim::pins_changed.raise();
}

void init_spi() {
    chip.spi_ready = true;
}

void init_tim1() {
    chip.tim1_ready = true;
    chip.tim1_psc = CORE_CLOCK_HZ / 100000 - 1;
    chip.tim1_arr = 99;
    chip.tim1_ccr1 = 50;
    chip.beeper_moe = false;
    sim::pins_changed.raise();
}

void init_tim3() {
    chip.tim3_ready = true;
    chip.tim3_arr = 2999;
    chip.iref = 1500;
    chip.uref = 600;
    sim::pins_changed.raise();
}

void init_tim16() {
    chip.tim16_ready = true;
    chip.gen_psc = CORE_CLOCK_HZ / 100000 - 1;
    chip.gen_arr = 99;
    chip.gen_ccr = 50;
    sim::pins_changed.raise();
}

void init_adc() {
    chip.adc_ready = true;
}

uint32_t SysTick_Config(uint32_t ticks) {
    chip.systick_reload = ticks;
    sim::systick_start(ticks);
    charge_for(sim::kCostOp);
    return 0;
}

int read_adc(uint16_t chann) {
    int forced = chann < 3 ? sim::inputs.adc_forced[chann] : -1;
    int count = forced >= 0 ? forced : sim::adc_model_count(chann);
    // A forced count, or a model's answer that does not move with time, is
    // the same again until something changes the chip or the bench.
    if (forced < 0 && !sim::adc_model_steady(chann)) sim::board_busy();
    sim::charge(kAdcCycles);
    charge_for(sim::kCostAdc);
    return count & 0xFFF;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
void delay_us(volatile unsigned long nTime) {
    sim::board_busy();
    sim::charge(kDelayUnitCycles * nTime);
    charge_for(sim::kCostDelayCall);
}
#pragma GCC diagnostic pop

int read_keys() {
    int code = sim::keys_on_the_pins();
    sim::keys_read(code);
    busy_op(sim::kCostKeys);
    sim::pins_changed.raise(); // a tap's key goes up where the firmware has read it
    op();
    return code;
}

int read_save_line() {
    sim::board_pass_start(); // the save-line check comes once in every pass
    // A read whose answer depends only on the chip's outputs and the
    // bench's state: a pass of nothing else repeats itself until a bench
    // event.
    charge_for(sim::kCostSaveLine);
    return sim::inputs.save_line ? 1 : 0;
}

void set_out_switch(int on) {
    sim::power_outputs_changing();
    chip.out_switch = on != 0;
    sim::pins_changed.raise();
    op();
}

void set_uref(int count) {
    sim::power_outputs_changing();
    chip.uref = uint16_t(count);
    sim::pins_changed.raise();
    op();
}

void set_iref(int count) {
    sim::power_outputs_changing();
    chip.iref = uint16_t(count);
    sim::pins_changed.raise();
    op();
}

void set_therm_out(int on) {
    sim::power_outputs_changing();
    chip.therm_out = on != 0;
    sim::pins_changed.raise();
    op();
}

void beeper(int on) {
    sim::set_beeper_output(on != 0);
    sim::pins_changed.raise();
    op();
}

void gen_set_timebase(int p, int q) {
    chip.gen_psc = uint16_t(p - 1);
    chip.gen_arr = uint16_t(q - 1);
    sim::pins_changed.raise();
    op();
}

void gen_set_compare(int count) {
    chip.gen_ccr = uint16_t(count);
    sim::pins_changed.raise();
    op();
}

void gen_pin(int on) {
    if (on)
        chip.pa6_af |= AF_TIM16;
    else
        chip.pa6_af &= uint8_t(~AF_TIM16);
    sim::pins_changed.raise();
    op();
}

void gen_main_output() {
    chip.gen_moe = true;
    sim::pins_changed.raise();
    op();
}

void spi_send9(int frame) {
    sim::board_busy();
    if (sim::g_observers) [[unlikely]] {
        observed_frame(frame);
        return;
    }
    if (!(frame & 0x100)) [[unlikely]] {
        command_frame(frame);
        return;
    }
    sim::lcd_data(uint8_t(frame));
    bool repeat = frame == last_data;
    last_data = frame;
    sim::charge_unwatched(repeat ? sim::cost_cycles[sim::kCostRepeat]
                                 : sim::cost_cycles[sim::kCostFrame]);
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
    busy_op(sim::kCostBusRead);
    return sim::sda_line() ? 1 : 0;
}
