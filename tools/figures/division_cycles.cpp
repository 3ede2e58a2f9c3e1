// The chip image's own division routine, run alone under the emulator: its
// results against the compiler's over a table of edge cases and a seeded
// sweep, and its cost in core cycles by the emulator's cycle count.
//
// usage: division-cycles PSU_ELF   (exit 1 when a result differs)
#include <unicorn/unicorn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/thumb_cycles.h"

namespace {

constexpr uint32_t kFlash = 0x08000000, kFlashSize = 32 * 1024;
constexpr uint32_t kRam = 0x20000000, kRamSize = 4 * 1024;
// The address lies 2 KB into RAM, and the stack starts at the top, 0x20001000, and grows down,
// which leaves 2 KB before it would overwrite this spot.
constexpr uint32_t kReturn = 0x20000800; // a BKPT the routine returns to

// The state shared by call(), which resets it for each division, and the block hook, which adds to
// it while the emulator runs.
struct Run {
    uc_engine* uc = nullptr;
    uint64_t cycles = 0;
    bool open = false; // the last block ended in a conditional branch
    uint32_t fall_through = 0;
};
Run run;

void on_block(uc_engine* uc, uint64_t address, uint32_t size, void*) {
    // Whether a conditional branch was taken shows only when the next block starts. After an
    // 8-byte block at 0x08000100, a start at 0x08000108 is the fall-through and costs nothing
    // more; any other address adds the taken-branch extra.
    if (run.open && address != run.fall_through) run.cycles += emu::kTakenExtra;
    std::vector<uint8_t> code(size);
    uc_mem_read(uc, address, code.data(), size);
    emu::BlockCost cost = emu::thumb_block_cost(code.data(), size);
    run.cycles += cost.cycles;
    run.open = cost.ends_conditional;
    run.fall_through = uint32_t(address + size);
}

// r0, r1 = entry(n, d), and the cycles from the call (BL) to the return.
bool call(uint32_t entry, uint32_t n, uint32_t d, uint32_t& r0, uint32_t& r1) {
    // Bit 0 of the return address marks Thumb state, the only state a Cortex-M0 has; the entry
    // address gets the same bit below.
    uint32_t sp = kRam + kRamSize, lr = kReturn | 1;
    uc_reg_write(run.uc, UC_ARM_REG_R0, &n);
    uc_reg_write(run.uc, UC_ARM_REG_R1, &d);
    uc_reg_write(run.uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(run.uc, UC_ARM_REG_LR, &lr);
    run.cycles = 4; // the caller's BL
    // Without this reset, a branch left open by the previous call could charge its extra to this
    // one.
    run.open = false;
    if (uc_emu_start(run.uc, entry | 1, kReturn, 0, 100000) != UC_ERR_OK) return false;
    uc_reg_read(run.uc, UC_ARM_REG_R0, &r0);
    uc_reg_read(run.uc, UC_ARM_REG_R1, &r1);
    return true;
}

struct Cost {
    // The extremes start reversed, so the first value sets both. After 40 and 60, least is 40,
    // most 60, total 100 and count 2.
    uint64_t least = UINT64_MAX, most = 0, total = 0, count = 0;
    void add(uint64_t c) {
        least = std::min(least, c);
        most = std::max(most, c);
        total += c;
        ++count;
    }
};

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 means that the measurement could not begin; 1 is kept for a division that failed
    // or came out wrong.
    if (argc != 2) {
        std::fprintf(stderr, "usage: division-cycles PSU_ELF\n");
        return 2;
    }
    emu::ElfImage image;
    std::string error;
    if (!emu::load_elf(argv[1], image, error)) {
        std::fprintf(stderr, "division-cycles: %s\n", error.c_str());
        return 2;
    }
    auto entry = image.symbols.find("__aeabi_idivmod");
    if (entry == image.symbols.end()) {
        std::fprintf(stderr, "division-cycles: the image has no __aeabi_idivmod\n");
        return 2;
    }
    std::vector<uint8_t> flash(kFlashSize, 0xFF), ram(kRamSize, 0);
    // Flash starts as 0xFF, like erased cells, and each chunk goes to its offset from kFlash. A
    // chunk at 0x20000000 has the offset 0x18000000, beyond the 32 KB, and is skipped.
    for (const auto& chunk : image.chunks)
        if (chunk.address - kFlash + chunk.bytes.size() <= kFlashSize)
            std::copy(chunk.bytes.begin(), chunk.bytes.end(),
                      flash.begin() + (chunk.address - kFlash));
    ram[kReturn - kRam] = 0x00; // BKPT #0
    ram[kReturn - kRam + 1] = 0xBE;
    uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &run.uc);
    uc_ctl_set_cpu_model(run.uc, UC_CPU_ARM_CORTEX_M0);
    // The emulator works directly on these vectors' memory, so they must neither be resized nor
    // destroyed while it is in use.
    uc_mem_map_ptr(run.uc, kFlash, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data());
    uc_mem_map_ptr(run.uc, kRam, kRamSize, UC_PROT_ALL, ram.data());
    uc_hook hook;
    // A begin address above the end address, here 1 and 0, makes the hook apply to every block.
    uc_hook_add(run.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), nullptr, 1, 0);

    std::vector<int32_t> edges = {
        0,  1,  -1,  2,    -2,   3,     -3,      7,       9,       10,          -10,
        20, 28, 100, 1000, 3600, 52000, 5200000, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
    // Stopping at 2^30 keeps the shift within a signed 32-bit value. With the 22 values above this
    // makes 84 edges, and pairing them without the zero divisor gives 84 x 83 = 6972 cases.
    for (int k = 0; k < 31; ++k) {
        edges.push_back(int32_t(1) << k);
        edges.push_back(-(int32_t(1) << k));
    }
    std::vector<std::pair<int32_t, int32_t>> cases;
    for (int32_t n : edges)
        for (int32_t d : edges)
            if (d != 0) cases.push_back({n, d});
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int32_t> word(INT_MIN, INT_MAX), small(-70000, 70000);
    // The two low bits of k mix the ranges: bit 1 picks the divisor's and bit 0 the dividend's. So
    // k = 0 divides small by small, 1 wide by small, 2 small by wide and 3 wide by wide.
    for (int k = 0; k < 20000; ++k) {
        int32_t d = (k & 2) ? word(rng) : small(rng);
        if (d != 0) cases.push_back({(k & 1) ? word(rng) : small(rng), d});
    }
    int wrong = 0;
    Cost all, by_ten;
    for (auto [n, d] : cases) {
        uint32_t q = 0, r = 0;
        if (!call(entry->second.address, uint32_t(n), uint32_t(d), q, r)) {
            std::fprintf(stderr, "division-cycles: %d / %d did not return\n", n, d);
            return 1;
        }
        // The compiler's division, in 64 bits where 32 overflow (INT_MIN / -1).
        int32_t want_q = int32_t(uint32_t(int64_t(n) / d)), want_r = int32_t(int64_t(n) % d);
        if (int32_t(q) != want_q || int32_t(r) != want_r) {
            // Every mismatch counts towards the exit code, but only the first ten are printed.
            if (wrong++ < 10)
                std::fprintf(stderr, "division-cycles: %d / %d gave %d rest %d, not %d rest %d\n",
                             n, d, int32_t(q), int32_t(r), want_q, want_r);
        }
        all.add(run.cycles);
        if (d == 10 && n >= -99999 && n <= 99999) by_ten.add(run.cycles);
    }
    // Adds 28572 more dividends, from -99999 to 99998, to the divide-by-ten figures alone; the
    // overall cost and the number of divisions printed leave them out.
    for (int32_t n = -99999; n <= 99999; n += 7) {
        uint32_t q = 0, r = 0;
        call(entry->second.address, uint32_t(n), 10, q, r);
        by_ten.add(run.cycles);
    }
    std::printf("__aeabi_idivmod on the chip image: %zu divisions, %d wrong\n", cases.size(),
                wrong);
    std::printf("  cycles, call to return: %llu to %llu, %.0f on average\n",
                (unsigned long long)all.least, (unsigned long long)all.most,
                double(all.total) / double(all.count));
    std::printf("  by 10, of -99999 to 99999 (a digit of itoa): %llu to %llu, %.0f on average\n",
                (unsigned long long)by_ten.least, (unsigned long long)by_ten.most,
                double(by_ten.total) / double(by_ten.count));
    uc_close(run.uc);
    return wrong ? 1 : 0;
}
