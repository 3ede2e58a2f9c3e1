// The chip image under CPU emulation (machine.h): the machine's state, the
// image's load, the core's reset and its run loop, from power-on until the
// bench halts it. The parts that share the state are a file per job
// (machine_core.h).
#include "emu/machine_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "board/stm32/regs.h"
#include "emu/peripherals/identity.h"
#include "emu/peripherals/peripherals.h"
#include "emu/peripherals/register_file.h"
#include "emu/register_log.h"
#include "emu/thumb_cycles.h"
#include "sim/ground/status.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_items.h"
#include "sim/host/firmware_process.h"
#include "sim/host/passes.h"

namespace emu {
namespace core {

Machine machine;

uint32_t reg(int id) {
    if (machine.own_active) [[unlikely]]
        return own_reg(id);
    uint32_t v = 0;
    uc_reg_read(machine.uc, id, &v);
    return v;
}

void set_reg(int id, uint32_t v) {
    if (machine.own_active) [[unlikely]]
        return own_set_reg(id, v);
    uc_reg_write(machine.uc, id, &v);
}

uint32_t flash_word(uint32_t offset) {
    return uint32_t(machine.flash[offset]) | uint32_t(machine.flash[offset + 1]) << 8 |
           uint32_t(machine.flash[offset + 2]) << 16 | uint32_t(machine.flash[offset + 3]) << 24;
}

// The chip after a power-on reset: RAM holds whatever it holds (here a
// pattern that changes with every power-up), the core starts at the reset
// vector with the stack pointer from the vector table.
// Bytes of the stack region used since the last power-up: from the lowest
// word that no longer holds the power-up's pattern to the initial stack
// pointer.
uint32_t stack_used() {
    uint32_t from = (machine.scratch_from + 3) & ~3u;
    if (from - kRam >= kRamSize || machine.stack_top - kRam > kRamSize) return 0;
    for (uint32_t a = from; a < machine.stack_top; a += 4)
        if (std::memcmp(&machine.ram[a - kRam], &machine.reset_pattern[a - kRam], 4) != 0)
            return machine.stack_top - a;
    return 0;
}

// The RAM after a power-on: a pattern that changes with every power-up.
std::vector<uint32_t> power_up_pattern(uint32_t power_up) {
    uint32_t x = 0x9E3779B9u * power_up;
    std::vector<uint32_t> noise(kRamSize / 4);
    for (auto& w : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return noise;
}

void fill_ram_at_power_on() {
    if (machine.power_ups > 0)
        machine.stack_deepest = std::max(machine.stack_deepest, stack_used());
    ++machine.power_ups;
    std::vector<uint32_t> noise = power_up_pattern(machine.power_ups);
    write_words(kRam, noise.data(), noise.size());
    std::memcpy(machine.reset_pattern.data(), noise.data(), kRamSize);
}

// A reset of the core and the peripherals: at power-on the RAM holds
// whatever it holds; a system reset (a debugger's) keeps it, as the chip's
// SRAM keeps its contents through one.
void reset_core(bool power_on) {
    if (power_on) fill_ram_at_power_on();
    machine.stack_top = flash_word(0);
    peripherals_reset();
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) set_reg(r, 0);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_reg(UC_ARM_REG_XPSR, kXpsrThumb);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_SP, flash_word(0));
    set_reg(UC_ARM_REG_PC, flash_word(4) & ~1u);
    machine.branch_open = false;
    machine.handler_depth = 0;
    scb_set_active(0);
    machine.last_block = 0;
    machine.poll_armed = false;
    machine.head_taken = false;        // a stop at the loop's head before the reset is over
    machine.ram_direct_wanted = false; // the start-up again, through the bench
    machine.ram_runs_code = false;
}

// The core branched into the RAM, which is not yet mapped to run code: it
// is from now on, and the fetch is made again.
bool fetched_from_ram() {
    bool fetch = machine.bad_type == UC_MEM_FETCH_PROT || machine.bad_type == UC_MEM_FETCH_UNMAPPED;
    if (!machine.bad_access || !fetch || machine.bad_address - kRam >= kRamSize ||
        machine.ram_runs_code)
        return false;
    machine.bad_access = false;
    machine.ram_runs_code = true;
    return true;
}

// The core from power-on until the bench halts it.
void run_core() {
    while (!sim::halt_pending()) {
        if (machine.debugging && machine.debug.between) machine.debug.between();
        if (map_ram(machine.ram_direct_wanted)) return lock_up();
        uint32_t pc = reg(UC_ARM_REG_PC);
        if (in_busy_wait(pc) && (machine.delay_watched || pc != machine.delay_at) &&
            delay_loop_in_ram()) {
            disturb();
            if (machine.debugging && machine.debug.stop_before(pc)) {
                debug_halt(pc);
                continue;
            }
            step_busy_wait(pc);
            if (tick_due() && !sim::halt_pending()) {
                systick_taken();
                if (!enter_exception(kSysTick)) return lock_up();
            }
            continue;
        }
        machine.block_stopped = false;
        if (machine.lockstep) lockstep_before_run();
        uc_err err = own_core_runs() ? own_core_run(pc)
                                     : uc_emu_start(machine.uc, pc | 1, machine.delay_at, 0, 0);
        if (machine.lockstep) lockstep_after_run(err);
        pc = reg(UC_ARM_REG_PC);
        if ((machine.debugging || machine.lockstep) && machine.block_stopped &&
            pc != machine.block_at) {
            // with the debugger's hook the emulator reports the pc past the
            // first instruction of a block its hook stopped, which did not run
            pc = machine.block_at;
            set_reg(UC_ARM_REG_PC, pc);
        }
        disturb(); // whatever stopped the core may change the next pass
        machine.last_block = 0;
        machine.poll_armed = false;
        if (machine.at_boundary) {
            serve_boundary_stop();
            continue;
        }
        if (machine.debug_stop) {
            debug_halt(pc);
            continue;
        }
        sim::charge(branch_extra(pc));
        if (machine.delay_at && pc == machine.delay_at && err == UC_ERR_OK) {
            if (delay_loop_in_ram()) {
                run_delay_loop();
            } else if (is_bkpt(pc)) {
                if (!take_fault(pc, UC_ERR_EXCEPTION)) return lock_up();
            } else if (!take_busy_wait_fault(pc)) {
                return lock_up();
            }
        } else if (pc >= kReturnPage) {
            machine.bad_access = false; // the fetch of EXC_RETURN that stopped the core
            if (!return_from_exception()) return lock_up();
        } else if (err != UC_ERR_OK) {
            if (!fetched_from_ram() && !take_fault(pc, err)) return lock_up();
            continue;
        }
        if (tick_due() && !sim::halt_pending()) {
            systick_taken();
            if (!enter_exception(kSysTick)) return lock_up();
        }
    }
}

// The firmware from power-on until the bench halts it, or from the state a
// snapshot set.
void run_firmware(bool resumed) {
    if (!resumed) reset_core(true);
    if (machine.debugging) {
        debug_unit_halted(true);
        machine.debug.halted(true);
        debug_unit_halted(false);
    }
    sim::set_loop_owned(true);
    run_core();
    sim::set_loop_owned(false);
}

// The image must be built for the chip and the core clock the bench models:
// the build records its clock in the absolute symbol __core_clock_hz, and
// the chip's memory shows in where the stack starts.
bool image_fits_bench(const std::string& elf_path, std::string& error) {
    const auto& symbols = machine.image.symbols;
    auto clock = symbols.find("__core_clock_hz");
    if (clock == symbols.end()) {
        error = elf_path + ": the image does not say its core clock (no symbol __core_clock_hz); " +
                "the bench models " + std::to_string(CORE_CLOCK_HZ) + " Hz";
        return false;
    }
    if (clock->second.address != CORE_CLOCK_HZ) {
        error = elf_path + ": built for a core clock of " + std::to_string(clock->second.address) +
                " Hz; the bench models " + std::to_string(CORE_CLOCK_HZ) +
                " Hz (build the image with -DPSU_CORE_CLOCK_HZ=" + std::to_string(CORE_CLOCK_HZ) +
                ")";
        return false;
    }
    uint32_t stack = flash_word(0);
    if (stack <= kRam || stack > kRam + kRamSize) {
        char what[160];
        std::snprintf(what, sizeof what,
                      ": its stack starts at 0x%08x; the bench models the STM32F030K6, whose "
                      "4 KB of RAM end at 0x%08x",
                      stack, kRam + kRamSize);
        error = elf_path + what;
        return false;
    }
    return true;
}

bool fail(std::string& error, const std::string& what, uc_err err) {
    error = what + ": " + uc_strerror(err);
    return false;
}

// The CPU emulator with the chip's memory map and the machine's hooks, new.
bool open_engine(std::string& error) {
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &machine.uc);
    if (err) return fail(error, "cannot start the CPU emulator", err);
    if ((err = uc_ctl_set_cpu_model(machine.uc, UC_CPU_ARM_CORTEX_M0)))
        return fail(error, "no Cortex-M0 in the CPU emulator", err);
    // Flash at its address and, as the chip boots from it, at 0.
    for (uint32_t base : {kFlash, 0u})
        if ((err = uc_mem_map_ptr(machine.uc, base, kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                                  machine.flash.data())))
            return fail(error, "cannot map the flash", err);
    if ((err = map_ram(false))) return fail(error, "cannot map the RAM", err);
    fill_debug_unit_page(machine.debug_unit_page.data());
    fill_system_page(machine.system_page.data());
    if ((err = uc_mem_map_ptr(machine.uc, kDebugUnitPage, kPageSize, UC_PROT_READ,
                              machine.debug_unit_page.data())) ||
        (err = uc_mem_map_ptr(machine.uc, kSystemPage, kPageSize, UC_PROT_READ,
                              machine.system_page.data())))
        return fail(error, "cannot map the chip's identity", err);
    for (const Window& w : kPeripheralWindows) {
        void* base = reinterpret_cast<void*>(uintptr_t(w.base));
        if ((err =
                 uc_mmio_map(machine.uc, w.base, w.size, on_mmio_read, base, on_mmio_write, base)))
            return fail(error, "cannot map the peripherals", err);
    }
    uc_hook hook;
    if ((err = uc_hook_add(machine.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block),
                           nullptr, 1, 0)))
        return fail(error, "cannot hook the CPU emulator", err);
    if ((err = uc_hook_add(machine.uc, &hook, UC_HOOK_MEM_INVALID,
                           reinterpret_cast<void*>(on_bad_access), nullptr, 1, 0)))
        return fail(error, "cannot hook the CPU emulator", err);
    return true;
}

} // namespace core

using namespace core;

bool machine_load(const std::string& elf_path, std::string& error) {
    if (!load_elf(elf_path, machine.image, error)) return false;
    for (const auto& chunk : machine.image.chunks) {
        if (chunk.address < kFlash || chunk.address - kFlash + chunk.bytes.size() > kFlashSize) {
            error = elf_path + ": contents outside the 32 KB of flash";
            return false;
        }
        std::copy(chunk.bytes.begin(), chunk.bytes.end(),
                  machine.flash.begin() + (chunk.address - kFlash));
    }
    if (!image_fits_bench(elf_path, error)) return false;
    machine.loaded_flash = machine.flash;
    const ElfSymbol* head = find_function(machine.image, sim::kFirmwareLoopHead);
    if (head && head->address - kFlash < kFlashSize) machine.loop_head = head->address & ~1u;
    auto ebss = machine.image.symbols.find("_ebss");
    if (ebss != machine.image.symbols.end()) machine.scratch_from = ebss->second.address;
    auto delay = machine.image.symbols.find("delay_cycles");
    if (delay != machine.image.symbols.end() && delay->second.address - kRam < kRamSize)
        machine.delay_at = delay->second.address & ~1u;
    if (!open_engine(error)) return false;
    lockstep_load();
    own_core_load();
    sim::set_firmware_host(run_firmware);
    // a new unit on the bench is a chip as it comes from the load
    static const bool restored_at_reset = sim::on_bench_reset(machine_restore_image);
    (void)restored_at_reset;
    return true;
}

const ElfImage& machine_image() {
    return machine.image;
}

uint64_t machine_instructions() {
    return machine.instructions;
}

uint64_t machine_executed_instructions() {
    return machine.instructions - machine.counted_not_run;
}

uint32_t machine_stack_deepest() {
    return machine.power_ups ? std::max(machine.stack_deepest, stack_used()) : 0;
}

void machine_reset_chip() {
    sim::chip_reset();
    reset_core(false);
}

void machine_restore_image() {
    if (machine.power_ups > 0 && !machine.lockstep) {
        // a new CPU emulator: one that has run a unit translates ever more
        // slowly (Unicorn 2.1 walks its whole TLB at each translation); the
        // lockstep check keeps the one its hook is in
        uc_close(machine.uc);
        machine.ram_mapped = machine.ram_direct = false;
        machine.code_hooks.clear();
        machine.ram_hooks.clear();
        std::fill(machine.flash_blocks.begin(), machine.flash_blocks.end(), CachedBlock{});
        std::fill(machine.ram_blocks.begin(), machine.ram_blocks.end(), CachedBlock{});
        machine.flash = machine.loaded_flash;
        std::string error;
        if (!open_engine(error)) {
            std::fprintf(stderr, "%s: %s\n", sim::program_name(), error.c_str());
            std::exit(sim::kExitBadInput);
        }
    }
    if (machine.flash != machine.loaded_flash)
        machine_write(kFlash, machine.loaded_flash.data(), kFlashSize);
    forget_run_bookkeeping();
    machine.power_ups = 0;
    machine.stack_deepest = 0;
    machine.faults = 0;
    machine.first_fault.clear();
    machine.debug_stop = machine.bad_access =
        false; // the reset of the next power-on clears the rest
    machine.poll_countdown = kPollBlocks;
}

} // namespace emu

#if defined(__SANITIZE_ADDRESS__)
// Unicorn's uc_close leaves one GArray of its own behind, which a new
// emulator for each new unit would report at the end.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:g_array_new\n";
}
#endif
