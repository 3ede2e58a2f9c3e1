#include "emu/thumb_cycles.h"

#include <bit>

namespace emu {

InsnCost thumb_cost(uint16_t op) {
    InsnCost c;
    if ((op & 0xF800) >= 0xE800) { // 32-bit: BL, MSR, MRS and the barriers all take 4
        c.width = 4;
        c.cycles = 4;
        return c;
    }
    if (op < 0x4400) return c; // shifts, add/sub/mov/cmp, data processing, MULS: 1
    if (op < 0x4800) {         // high-register operations and BX/BLX
        unsigned rd = ((op >> 4) & 0x8) | (op & 0x7);
        unsigned kind = (op >> 8) & 0x3; // 0 ADD, 1 CMP, 2 MOV, 3 BX/BLX
        if (kind == 3 || (kind != 1 && rd == 15)) c.cycles = 3;
        return c;
    }
    if (op < 0xA000) { // LDR literal, register and immediate forms, SP-relative
        c.cycles = 2;
        return c;
    }
    if (op < 0xB000) return c; // ADR, ADD Rd, SP, #imm
    if (op < 0xC000) {         // miscellaneous
        unsigned regs = unsigned(std::popcount(unsigned(op & 0xFF)));
        if ((op & 0xFE00) == 0xB400)
            c.cycles = 1 + regs + ((op >> 8) & 1); // PUSH
        else if ((op & 0xFE00) == 0xBC00)
            c.cycles = (op & 0x100) ? 4 + regs : 1 + regs; // POP, POP with PC
        else if ((op & 0xFF00) == 0xBF00 && (op & 0xF0) == 0x30)
            c.cycles = 2; // WFI
        return c;
    }
    if (op < 0xD000) { // LDM, STM
        c.cycles = 1 + unsigned(std::popcount(unsigned(op & 0xFF)));
        return c;
    }
    if (op < 0xDE00) { // B<cond>
        c.conditional = true;
        return c;
    }
    c.cycles = 3; // B; UDF and SVC end in an exception
    return c;
}

// STR, STRH, STRB by register (0x5000-0x55FF), by immediate (0x6000-0x67FF,
// 0x7000-0x77FF, 0x8000-0x87FF), SP-relative (0x9000-0x97FF), PUSH, STM.
bool thumb_stores(uint16_t op) {
    unsigned top = op >> 11;
    return (op >= 0x5000 && op < 0x5600) || top == 0x0C || top == 0x0E || top == 0x10 ||
           top == 0x12 || (op & 0xFE00) == 0xB400 || top == 0x18;
}

BlockCost thumb_block_cost(const uint8_t* code, size_t size) {
    BlockCost b;
    size_t at = 0;
    while (at + 2 <= size) {
        uint16_t first = uint16_t(code[at] | code[at + 1] << 8);
        InsnCost c = thumb_cost(first);
        b.cycles += c.cycles;
        ++b.instructions;
        at += c.width;
        b.ends_conditional = c.conditional;
        if (c.width == 2 && thumb_stores(first)) b.stores = true;
    }
    return b;
}

} // namespace emu
