#include "emu/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "emu/peripherals.h"
#include "emu/thumb_cycles.h"
#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/passes.h"

namespace emu {
namespace {

constexpr uint32_t kFlash = 0x08000000;
constexpr uint32_t kFlashSize = 32 * 1024;
constexpr uint32_t kRam = 0x20000000;
constexpr uint32_t kRamSize = 4 * 1024;
// An EXC_RETURN value in the PC: the core cannot fetch there (the region
// never executes) and stops; the run loop unstacks the frame.
constexpr uint32_t kReturnPage = 0xFFFFFF00;
constexpr uint32_t kReturnToThread = 0xFFFFFFF9;
constexpr uint32_t kReturnToHandler = 0xFFFFFFF1;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrRealigned = 1u << 9; // the frame took 4 bytes of padding
constexpr unsigned kHardFault = 3;
constexpr unsigned kSysTick = 15;
constexpr uint64_t kEntryCycles = 16; // exception entry latency of the M0
constexpr uint64_t kExitCycles = 10;  // unstacking on the return

// Peripheral address ranges (4 KB pages): TIM3; ADC, TIM1, SPI1, TIM16;
// RCC and the flash interface; GPIOA and GPIOB; SysTick, NVIC and SCB.
struct Window {
    uint32_t base, size;
};
constexpr Window kPeripherals[] = {{0x40000000, 0x1000},
                                   {0x40012000, 0x3000},
                                   {0x40021000, 0x2000},
                                   {0x48000000, 0x1000},
                                   {0xE000E000, 0x1000}};

// The busy wait of delay_us, the one routine that runs from RAM: SUBS r0, #4;
// BHI back; BX LR. Code in the page of the globals would send every store
// to a global down the emulator's self-modifying-code path, so the core
// stops at its entry and the routine's cycles are counted from its loop:
// 4 a pass, the last pass 2, the return 3.
constexpr uint8_t kDelayLoop[6] = {0x04, 0x38, 0xFD, 0xD8, 0x70, 0x47};

struct CachedBlock {
    uint32_t size = 0; // 0: nothing cached
    BlockCost cost;
};

struct Machine {
    uc_engine* uc = nullptr;
    ElfImage image;
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF);
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
    std::vector<CachedBlock> flash_blocks = std::vector<CachedBlock>(kFlashSize / 2);
    std::vector<CachedBlock> ram_blocks = std::vector<CachedBlock>(kRamSize / 2);
    bool branch_open = false; // the last block ended in a conditional branch
    uint32_t fall_through = 0;
    int handler_depth = 0;
    uint32_t power_ups = 0;
    uint64_t instructions = 0;
    uint32_t faults = 0;
    std::string first_fault;
    uint32_t delay_at = 0; // delay_cycles in RAM, 0 when the image has none
    // The idle skip (sim/passes.h): a pass of the main loop that changed
    // nothing and made only steady accesses repeats itself exactly until the
    // next bench event.
    uint32_t loop_head = 0; // entry of main_loop_pass, 0 when the image has none
    bool pass_quiet = false;
    uint64_t head_instructions = 0;
    AdcState head_adc;
    uint32_t scratch_from = kRam, scratch_to = kRam; // the dead stack below the head's SP
    // The block that ran last and its peripheral traffic, to find a poll
    // loop: a block that branches back to itself around one steady read.
    uint32_t last_block = 0;
    unsigned block_reads = 0, block_writes = 0;
    uint32_t block_read_addr = 0;
    bool poll_armed = false; // the registers of the poll's last turn are kept
    uint32_t poll_regs[17] = {};
    uint64_t poll_turns = 0; // turns of poll loops counted without running them
};
Machine m;

uint32_t reg(int id) {
    uint32_t v = 0;
    uc_reg_read(m.uc, id, &v);
    return v;
}

void set_reg(int id, uint32_t v) {
    uc_reg_write(m.uc, id, &v);
}

uint32_t flash_word(uint32_t offset) {
    return uint32_t(m.flash[offset]) | uint32_t(m.flash[offset + 1]) << 8 |
           uint32_t(m.flash[offset + 2]) << 16 | uint32_t(m.flash[offset + 3]) << 24;
}

const BlockCost& block_cost(uint32_t address, uint32_t size) {
    static CachedBlock scratch;
    CachedBlock* slot = &scratch;
    if (address - kFlash < kFlashSize)
        slot = &m.flash_blocks[(address - kFlash) / 2];
    else if (address - kRam < kRamSize)
        slot = &m.ram_blocks[(address - kRam) / 2];
    if (slot->size != size || slot == &scratch) {
        std::vector<uint8_t> code(size);
        uc_mem_read(m.uc, address, code.data(), size);
        slot->cost = thumb_block_cost(code.data(), size);
        slot->size = size;
    }
    return slot->cost;
}

// A conditional branch costs 2 more when it was taken: known once the
// address of the next block is.
uint64_t branch_extra(uint32_t next) {
    if (!m.branch_open) return 0;
    m.branch_open = false;
    return next == m.fall_through ? 0 : kTakenExtra;
}

bool tick_due() {
    return systick_pending() && m.handler_depth == 0;
}

void disturb() {
    m.pass_quiet = false;
}

// At the head of the main loop: the pass that ends here is compared with
// the one before it; the whole passes that would repeat it before the next
// bench event are charged at once.
void pass_head() {
    sim::pass_started();
    if (sim::every_pass()) return;
    AdcState adc = adc_state();
    uint64_t passes = sim::repeatable_passes(m.pass_quiet && adc == m.head_adc);
    m.instructions += passes * (m.instructions - m.head_instructions);
    sim::skip_passes(passes);
    m.pass_quiet = true;
    m.head_adc = adc;
    m.scratch_to = reg(UC_ARM_REG_SP);
    m.head_instructions = m.instructions;
}

constexpr int kPollRegs[17] = {UC_ARM_REG_R0,     UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4,     UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8,     UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12,    UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR,
                               UC_ARM_REG_PRIMASK};

// A poll loop: a block that made one read with a steady answer, no store,
// and branched back to itself. Once a turn starts with the registers of the
// turn before, each further turn is the same until the answer can change:
// the turns that end before that, and before the next bench event, are
// charged at once. The turn in which the answer changes runs.
void poll_fast_forward(const BlockCost& cost, bool looped) {
    bool poll = looped && m.block_reads == 1 && m.block_writes == 0;
    uint64_t until = poll ? steady_until(m.block_read_addr) : 0;
    if (until == 0) {
        m.poll_armed = false;
        return;
    }
    uint32_t regs[17];
    void* vals[17];
    for (int k = 0; k < 17; ++k) vals[k] = &regs[k];
    uc_reg_read_batch(m.uc, const_cast<int*>(kPollRegs), vals, 17);
    bool same = m.poll_armed && std::memcmp(regs, m.poll_regs, sizeof regs) == 0;
    std::memcpy(m.poll_regs, regs, sizeof regs);
    m.poll_armed = true;
    if (!same) return;
    uint64_t turn = cost.cycles + kTakenExtra, now = sim::now();
    uint64_t end = std::min(until, sim::g_deadline); // the first cycle that may differ
    if (end <= now + turn) return;
    uint64_t turns = (end - 1 - now) / turn;
    m.poll_turns += turns;
    m.instructions += turns * cost.instructions;
    sim::charge(turns * turn);
}

void on_block(uc_engine* uc, uint64_t address, uint32_t size, void*) {
    const BlockCost& cost = block_cost(uint32_t(address), size);
    bool looped = address == m.last_block && m.branch_open && address != m.fall_through;
    uint64_t cycles = branch_extra(uint32_t(address));
    if (looped || m.poll_armed) poll_fast_forward(cost, looped);
    m.last_block = uint32_t(address);
    m.block_reads = m.block_writes = 0;
    if (address == m.loop_head) {
        // a pass begins: its start is taken with the clock up to date
        sim::charge(cycles);
        cycles = 0;
        pass_head();
    }
    cycles += cost.cycles;
    m.instructions += cost.instructions;
    if (cost.ends_conditional) {
        m.branch_open = true;
        m.fall_through = uint32_t(address + size);
    }
    sim::charge(cycles);
    if (sim::halt_pending() || tick_due()) uc_emu_stop(uc);
}

// The RAM is reached through the bench (the emulator's own RAM path is slow
// for stores), which also sees whether a store changes anything.
uint64_t on_ram_read(uc_engine*, uint64_t offset, unsigned size, void*) {
    uint32_t v = 0;
    std::memcpy(&v, &m.ram[offset], size);
    return v;
}

void on_ram_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*) {
    ++m.block_writes;
    uint32_t v = uint32_t(value);
    if (std::memcmp(&m.ram[offset], &v, size) == 0) return;
    std::memcpy(&m.ram[offset], &v, size);
    // Below the stack pointer of the loop's head lie only the frames of
    // the pass's own calls, dead at the next head.
    uint32_t addr = kRam + uint32_t(offset);
    if (addr < m.scratch_from || addr >= m.scratch_to) disturb();
}

uint64_t on_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* base) {
    uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(base) + offset);
    ++m.block_reads;
    m.block_read_addr = addr;
    if (!steady_access(addr, false)) disturb();
    return peripheral_read(addr, size);
}

void on_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* base) {
    if (sim::halt_pending()) return; // the unit has stopped for the bench
    uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(base) + offset);
    ++m.block_writes;
    if (!steady_access(addr, true)) disturb();
    peripheral_write(addr, size, uint32_t(value));
}

bool write_words(uint32_t address, const uint32_t* words, size_t n) {
    if (address - kRam > kRamSize - 4 * n) return false;
    std::memcpy(&m.ram[address - kRam], words, 4 * n);
    return true;
}

bool read_words(uint32_t address, uint32_t* words, size_t n) {
    if (address - kRam > kRamSize - 4 * n) return false;
    std::memcpy(words, &m.ram[address - kRam], 4 * n);
    return true;
}

constexpr int kFrameRegs[8] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                               UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// Exception entry: the eight-word frame on the stack (8-byte aligned), the
// handler from the vector table, EXC_RETURN in LR. False when the frame
// does not fit the RAM: the core locks up.
bool enter_exception(unsigned number) {
    uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t frame_at = (sp - 32) & ~7u;
    uint32_t frame[8];
    for (int k = 0; k < 8; ++k) frame[k] = reg(kFrameRegs[k]);
    frame[7] = (frame[7] & ~kXpsrRealigned) | ((sp & 4) ? kXpsrRealigned : 0);
    if (frame_at - kRam > kRamSize - 32 || !write_words(frame_at, frame, 8)) return false;
    set_reg(UC_ARM_REG_SP, frame_at);
    set_reg(UC_ARM_REG_LR, m.handler_depth ? kReturnToHandler : kReturnToThread);
    set_reg(UC_ARM_REG_PC, flash_word(4 * number) & ~1u);
    ++m.handler_depth;
    sim::charge(kEntryCycles);
    return true;
}

bool return_from_exception() {
    uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t frame[8];
    if (sp - kRam > kRamSize - 32 || !read_words(sp, frame, 8)) return false;
    uint32_t stacked_xpsr = frame[7];
    frame[6] &= ~1u;
    frame[7] = (frame[7] & ~kXpsrRealigned) | kXpsrThumb;
    for (int k = 0; k < 8; ++k) set_reg(kFrameRegs[k], frame[k]);
    set_reg(UC_ARM_REG_SP, sp + 32 + ((stacked_xpsr & kXpsrRealigned) ? 4 : 0));
    --m.handler_depth;
    sim::charge(kExitCycles);
    return true;
}

void note_fault(const std::string& what) {
    if (m.faults++ == 0) {
        m.first_fault = what;
        std::fprintf(stderr, "psu-emu: %s\n", what.c_str());
    }
}

// A core that cannot take its HardFault stops; time goes on for the bench.
void lock_up() {
    note_fault("the core locked up");
    while (!sim::halt_pending()) sim::charge(sim::kCyclesPerUs * 100);
}

// The chip after a power-on reset: RAM holds whatever it holds (here a
// pattern that changes with every power-up), the core starts at the reset
// vector with the stack pointer from the vector table.
void reset_core() {
    ++m.power_ups;
    uint32_t x = 0x9E3779B9u * m.power_ups;
    std::vector<uint32_t> noise(kRamSize / 4);
    for (auto& w : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    write_words(kRam, noise.data(), noise.size());
    peripherals_reset();
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) set_reg(r, 0);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_reg(UC_ARM_REG_XPSR, kXpsrThumb);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_SP, flash_word(0));
    set_reg(UC_ARM_REG_PC, flash_word(4) & ~1u);
    m.branch_open = false;
    m.handler_depth = 0;
    m.last_block = 0;
    m.poll_armed = false;
}

bool delay_loop_in_ram() {
    return m.delay_at && std::memcmp(&m.ram[m.delay_at - kRam], kDelayLoop, 6) == 0;
}

// The core at the entry of the busy wait with `r0` cycles of budget: the
// wait's passes in one, or up to the tick that comes first, which then
// interrupts the loop with the budget left.
void run_delay_loop() {
    uint32_t budget = reg(UC_ARM_REG_R0);
    uint64_t passes = budget <= 4 ? 1 : (uint64_t(budget) + 3) / 4;
    uint64_t start = sim::now(), cycles = 4 * passes + 1;
    uint64_t tick_at = systick_next_at();
    if (m.handler_depth == 0 && tick_at < start + cycles) {
        uint64_t done = (tick_at - start) / 4; // passes before the tick
        sim::charge(tick_at - start);
        set_reg(UC_ARM_REG_R0, budget - uint32_t(4 * done));
        set_reg(UC_ARM_REG_PC, m.delay_at); // the tick returns into the loop
        return;
    }
    sim::charge(cycles);
    set_reg(UC_ARM_REG_R0, budget - uint32_t(4 * passes));
    set_reg(UC_ARM_REG_PC, reg(UC_ARM_REG_LR) & ~1u);
}

// The core from power-on until the bench halts it.
void run_core() {
    while (!sim::halt_pending()) {
        uint32_t pc = reg(UC_ARM_REG_PC);
        uc_err err = uc_emu_start(m.uc, pc | 1, m.delay_at, 0, 0);
        pc = reg(UC_ARM_REG_PC);
        disturb(); // whatever stopped the core may change the next pass
        m.last_block = 0;
        m.poll_armed = false;
        sim::charge(branch_extra(pc));
        if (m.delay_at && pc == m.delay_at && err == UC_ERR_OK) {
            if (delay_loop_in_ram()) {
                run_delay_loop();
            } else {
                note_fault("the busy wait is not in RAM: the start-up code did not copy it");
                if (!enter_exception(kHardFault)) return lock_up();
            }
        } else if (pc >= kReturnPage) {
            if (!return_from_exception()) return lock_up();
        } else if (err != UC_ERR_OK) {
            char what[128];
            std::snprintf(what, sizeof what, "hard fault at pc 0x%08x: %s", pc, uc_strerror(err));
            note_fault(what);
            if (!enter_exception(kHardFault)) return lock_up();
            continue;
        }
        if (tick_due() && !sim::halt_pending()) {
            systick_taken();
            if (!enter_exception(kSysTick)) return lock_up();
        }
    }
}

// The firmware from power-on until the bench halts it.
void run_firmware() {
    reset_core();
    sim::set_loop_owned(true);
    run_core();
    sim::set_loop_owned(false);
}

bool fail(std::string& error, const std::string& what, uc_err err) {
    error = what + ": " + uc_strerror(err);
    return false;
}

} // namespace

bool machine_load(const std::string& elf_path, std::string& error) {
    if (!load_elf(elf_path, m.image, error)) return false;
    for (const auto& chunk : m.image.chunks) {
        if (chunk.address < kFlash || chunk.address - kFlash + chunk.bytes.size() > kFlashSize) {
            error = elf_path + ": contents outside the 32 KB of flash";
            return false;
        }
        std::copy(chunk.bytes.begin(), chunk.bytes.end(),
                  m.flash.begin() + (chunk.address - kFlash));
    }
    auto head = m.image.symbols.find("_Z14main_loop_passv");
    if (head != m.image.symbols.end() && head->second.address - kFlash < kFlashSize)
        m.loop_head = head->second.address & ~1u;
    auto ebss = m.image.symbols.find("_ebss");
    if (ebss != m.image.symbols.end()) m.scratch_from = ebss->second.address;
    auto delay = m.image.symbols.find("delay_cycles");
    if (delay != m.image.symbols.end() && delay->second.address - kRam < kRamSize)
        m.delay_at = delay->second.address & ~1u;
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &m.uc);
    if (err) return fail(error, "cannot start the CPU emulator", err);
    if ((err = uc_ctl_set_cpu_model(m.uc, UC_CPU_ARM_CORTEX_M0)))
        return fail(error, "no Cortex-M0 in the CPU emulator", err);
    // Flash at its address and, as the chip boots from it, at 0.
    for (uint32_t base : {kFlash, 0u})
        if ((err = uc_mem_map_ptr(m.uc, base, kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                                  m.flash.data())))
            return fail(error, "cannot map the flash", err);
    if ((err = uc_mmio_map(m.uc, kRam, kRamSize, on_ram_read, nullptr, on_ram_write, nullptr)))
        return fail(error, "cannot map the RAM", err);
    for (const Window& w : kPeripherals) {
        void* base = reinterpret_cast<void*>(uintptr_t(w.base));
        if ((err = uc_mmio_map(m.uc, w.base, w.size, on_mmio_read, base, on_mmio_write, base)))
            return fail(error, "cannot map the peripherals", err);
    }
    uc_hook hook;
    if ((err = uc_hook_add(m.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), nullptr,
                           1, 0)))
        return fail(error, "cannot hook the CPU emulator", err);
    sim::set_firmware_host(run_firmware);
    return true;
}

const ElfImage& machine_image() {
    return m.image;
}

uint8_t machine_byte(uint32_t address) {
    if (address - kRam < kRamSize) return m.ram[address - kRam];
    if (address - kFlash < kFlashSize) return m.flash[address - kFlash];
    return 0;
}

uint32_t machine_faults() {
    return m.faults;
}

const std::string& machine_first_fault() {
    return m.first_fault;
}

uint64_t machine_instructions() {
    return m.instructions;
}

void machine_skip_idle(bool on) {
    sim::set_every_pass(!on);
}

uint64_t machine_skipped_passes() {
    return sim::skipped_passes();
}

uint64_t machine_poll_turns() {
    return m.poll_turns;
}

} // namespace emu
