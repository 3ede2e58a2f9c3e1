// The emulated chip's register accesses, sent to the block that owns each
// register (the other files of this folder); a register no block acts on
// keeps what is written to it.
#include "emu/peripherals/peripherals.h"

#include <algorithm>
#include <utility>

#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "emu/peripherals/chip_rules.h"
#include "emu/peripherals/identity.h"
#include "emu/peripherals/register_map.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/snapshot.h"

namespace emu {

chip_model::RegisterFile registers;

namespace {

constexpr uint32_t kIcsrAddress = 0xE000ED04;
constexpr uint32_t kIcsrVectActive = 0x3F;
unsigned active_exception = 0;

bool debugger_attached = false, core_held = false;
bool debug_enabled = true;    // C_DEBUGEN as a debugger last wrote it
bool debugger_writes = false; // the write under way is a debugger's
bool resume_asked = false;    // a debugger cleared C_HALT of the held core

// DHCSR as the core's debug state makes it; the register keeps nothing.
uint32_t dhcsr() {
    uint32_t value = chip_model::SCB_DHCSR_S_REGRDY;
    if (debugger_attached && debug_enabled) value |= chip_model::SCB_DHCSR_C_DEBUGEN;
    if (core_held) value |= chip_model::SCB_DHCSR_C_HALT | chip_model::SCB_DHCSR_S_HALT;
    return value;
}

// The timers whose counters count: the bench's and the two it leaves idle.
bool counting_timer(uint32_t addr) {
    uint32_t block = addr & ~0x3FFu;
    return chip_model::in_timer(addr) || block == chip_model::TIM14_BASE ||
           block == chip_model::TIM17_BASE;
}

bool is_timer_counter(uint32_t addr) {
    return counting_timer(addr) && (addr & 0x3FF) == TIM_CNT;
}

bool in_rcc(uint32_t addr) {
    return addr >= RCC_BASE && addr < RCC_BASE + 0x400;
}

uint32_t read_word(uint32_t addr) {
    switch (addr) {
    case GPIOA_IDR:
        return port_a_input();
    case GPIOB_IDR:
        return port_b_input();
    case GPIOA_BSRR:
    case GPIOB_BSRR:
        return 0; // write only
    case SPI1_SR:
        return spi_status();
    case ADC_ISR:
    case ADC_CR:
        adc_progress();
        return registers.at(addr);
    case ADC_DR:
        adc_progress();
        registers.at(ADC_ISR) &= ~ADC_ISR_EOC;
        return registers.at(ADC_DR);
    case SYST_CVR:
        return systick_value();
    case kCpuidAddress:
        return kCpuidCortexM0; // the core's identity, fixed in silicon
    case kIcsrAddress:
        return (registers.at(addr) & ~kIcsrVectActive) | active_exception;
    case chip_model::SCB_DHCSR:
        return dhcsr();
    default:
        return is_timer_counter(addr) ? timer_counter(addr) : registers.at(addr);
    }
}

// A debugger's write of DHCSR, which takes effect only with the key in its
// upper half: C_HALT or C_DEBUGEN cleared lets a held core run. The core's
// own writes are ignored.
void dhcsr_written(uint32_t value) {
    if (!debugger_writes || value >> 16 != chip_model::SCB_DHCSR_KEY) return;
    debug_enabled = value & chip_model::SCB_DHCSR_C_DEBUGEN;
    bool halt = debug_enabled && (value & chip_model::SCB_DHCSR_C_HALT);
    if (core_held && !halt) resume_asked = true;
}

// A write that a block takes whole; false for one that is stored as written.
bool block_write(uint32_t addr, uint32_t old, uint32_t value) {
    switch (addr) {
    case chip_model::SCB_DHCSR:
        dhcsr_written(value);
        return true;
    case GPIOA_BSRR:
    case GPIOB_BSRR:
        gpio_bsrr_written(addr, value);
        return true;
    case GPIOA_IDR:
    case GPIOB_IDR:
        return true; // read only
    case SPI1_DR:
        spi_frame_written(value);
        return true;
    case ADC_CR:
        adc_cr_written(old, value);
        return true;
    case ADC_ISR:
        registers.at(addr) = old & ~value; // flags clear by writing 1
        return true;
    case SYST_CSR:
        registers.at(addr) = value;
        systick_csr_written(value);
        return true;
    case SYST_CVR:
        registers.at(addr) = 0; // any write clears the counter
        return true;
    default:
        break;
    }
    if (in_rcc(addr)) {
        rcc_written(addr, old, value);
        return true;
    }
    return false;
}

void write_word(uint32_t addr, uint32_t old, uint32_t value) {
    if (counting_timer(addr)) {
        value &= TIM_16BIT;
        timer_before_write(addr, value);
        if ((addr & 0x3FF) == chip_model::TIM_EGR) value = 0; // its bits act and clear
    }
    if (block_write(addr, old, value)) return;
    if (addr == SPI1_CR1) sim::chip.spi_ready = value & SPI_CR1_SPE;
    if (addr == ADC_CHSELR) adc_chselr_written();
    registers.at(addr) = value;
    if (addr == GPIOA_MODER || addr == GPIOA_ODR || addr == GPIOA_AFRL) port_a_changed();
    if (chip_model::in_timer(addr)) timer_written(addr, value);
}

// The register file in a snapshot: its words that are not 0, by index; and
// the exception ICSR shows.
void save_registers(sim::SnapshotWriter& w) {
    uint32_t* words = registers.words();
    uint32_t count = 0;
    for (int k = 0; k < chip_model::RegisterFile::kWords; ++k) count += words[k] != 0;
    w.value(count);
    for (int k = 0; k < chip_model::RegisterFile::kWords; ++k)
        if (words[k] != 0) {
            w.value(uint32_t(k));
            w.value(words[k]);
        }
    w.value(uint32_t(active_exception));
}

void load_registers(sim::SnapshotReader& r) {
    uint32_t* words = registers.words();
    std::fill(words, words + chip_model::RegisterFile::kWords, 0u);
    uint32_t count = r.value<uint32_t>();
    for (uint32_t n = 0; n < count && !r.failed(); ++n) {
        uint32_t k = r.value<uint32_t>(), value = r.value<uint32_t>();
        if (k >= uint32_t(chip_model::RegisterFile::kWords)) return r.fail();
        words[k] = value;
    }
    active_exception = r.value<uint32_t>();
}

const bool registers_kept =
    sim::keep_in_snapshots({"peripheral registers", save_registers, load_registers});

} // namespace

void peripherals_reset() {
    systick_reset();
    registers.reset();
    timers_reset();
    adc_reset();
    spi_reset();
    gpio_reset();
    port_a_changed();
}

namespace {

uint32_t part_of(uint32_t word, uint32_t addr, unsigned size) {
    uint32_t value = word >> ((addr & 3) * 8);
    return size >= 4 ? value : value & ((1u << (8 * size)) - 1);
}

} // namespace

uint32_t peripheral_read(uint32_t addr, unsigned size) {
    return part_of(read_word(addr & ~3u), addr, size);
}

uint32_t peripheral_debug_read(uint32_t addr, unsigned size) {
    switch (addr & ~3u) {
    case GPIOA_IDR:
        return part_of(port_a_seen(), addr, size);
    case GPIOB_IDR:
        return part_of(port_b_seen(), addr, size);
    default:
        return peripheral_read(addr, size);
    }
}

void peripheral_write(uint32_t addr, unsigned size, uint32_t value) {
    uint32_t word = addr & ~3u;
    unsigned shift = (addr & 3) * 8;
    uint32_t mask = size >= 4 ? ~0u : ((1u << (8 * size)) - 1) << shift;
    bool write_only = word == GPIOA_BSRR || word == GPIOB_BSRR || word == SPI1_DR;
    uint32_t old = write_only ? 0 : registers.at(word);
    write_word(word, old, (old & ~mask) | ((value << shift) & mask));
}

void peripheral_debug_write(uint32_t addr, unsigned size, uint32_t value) {
    debugger_writes = true;
    peripheral_write(addr, size, value);
    debugger_writes = false;
}

bool steady_access(uint32_t addr, bool write) {
    switch (addr & ~3u) {
    case GPIOA_IDR:
        return !write && !key_read_half_done(); // a key read's second half tells the bench
    case ADC_CR:
        return true;
    case ADC_CHSELR:
        return write;
    case ADC_ISR:
    case ADC_DR:
        return !write;
    default:
        return false;
    }
}

uint64_t steady_until(uint32_t addr) {
    switch (addr & ~3u) {
    case GPIOA_IDR:
        return key_read_half_done() ? 0 : UINT64_MAX; // the inputs change with bench events
    case ADC_ISR:
    case ADC_CR:
        return adc_conversion_end();
    case SPI1_SR:
        return sim::now() < spi_busy_until() ? spi_busy_until() : UINT64_MAX;
    default:
        return 0;
    }
}

void scb_set_active(unsigned exception) {
    active_exception = exception;
}

void debug_unit_attached(bool attached) {
    debugger_attached = attached;
}

void debug_unit_halted(bool halted) {
    core_held = halted;
    if (halted) debug_enabled = true; // the debugger that holds the core enabled it
    if (!halted) resume_asked = false;
}

bool debug_unit_take_resume() {
    return std::exchange(resume_asked, false);
}

} // namespace emu
