#include "emu/thumb_core.h"

#include <bit>

#include "emu/thumb_cycles.h"

namespace emu {
namespace {

constexpr uint32_t kSp = 13, kLr = 14, kPc = 15;

struct Sum {
    uint32_t value;
    bool carry, overflow;
};

Sum add_with_carry(uint32_t x, uint32_t y, bool carry_in) {
    uint64_t unsigned_sum = uint64_t(x) + y + carry_in;
    uint32_t result = uint32_t(unsigned_sum);
    bool overflow = ((x ^ result) & (y ^ result)) >> 31;
    return {result, (unsigned_sum >> 32) != 0, overflow};
}

void set_nz(ThumbState& s, uint32_t result) {
    s.n = result >> 31;
    s.z = result == 0;
}

uint32_t set_nzcv(ThumbState& s, Sum sum) {
    set_nz(s, sum.value);
    s.c = sum.carry;
    s.v = sum.overflow;
    return sum.value;
}

int32_t sign_extend(uint32_t value, unsigned bits) {
    uint32_t m = 1u << (bits - 1);
    return int32_t((value ^ m) - m);
}

// The memory accesses, each of one size; false with the step's outcome set.
class Access {
public:
    Access(const ThumbBus& bus, ThumbStep& step) : bus_(bus), step_(step) {}

    bool load(uint32_t a, unsigned size, uint32_t& value) {
        if (!aligned(a, size)) return false;
        if (const uint8_t* at = direct(a, size)) {
            value = at[0];
            if (size >= 2) value |= uint32_t(at[1]) << 8;
            if (size == 4) value |= uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
            return true;
        }
        if (bus_.read && bus_.read(bus_.context, a, size, value)) return true;
        return refuse(a);
    }

    bool store(uint32_t a, unsigned size, uint32_t value) {
        if (!aligned(a, size)) return false;
        if (a - bus_.ram_base < bus_.ram_size && bus_.ram_size - (a - bus_.ram_base) >= size) {
            uint8_t* at = bus_.ram + (a - bus_.ram_base);
            for (unsigned k = 0; k < size; ++k) at[k] = uint8_t(value >> (8 * k));
            return true;
        }
        if (in_flash(a)) return refuse(a); // the flash takes no store
        if (bus_.write && bus_.write(bus_.context, a, size, value)) return true;
        return refuse(a);
    }

private:
    bool aligned(uint32_t a, unsigned size) {
        if ((a & (size - 1)) == 0) return true;
        step_.outcome = ThumbOutcome::Unaligned;
        step_.bad_address = a;
        return false;
    }
    bool in_flash(uint32_t a) const {
        return a - bus_.flash_base < bus_.flash_size || a < bus_.flash_size;
    }
    const uint8_t* direct(uint32_t a, unsigned size) const {
        if (a - bus_.ram_base < bus_.ram_size && bus_.ram_size - (a - bus_.ram_base) >= size)
            return bus_.ram + (a - bus_.ram_base);
        uint32_t offset = a - bus_.flash_base < bus_.flash_size ? a - bus_.flash_base : a;
        if (offset < bus_.flash_size && bus_.flash_size - offset >= size)
            return bus_.flash + offset;
        return nullptr;
    }
    bool refuse(uint32_t a) {
        step_.outcome = ThumbOutcome::BadAccess;
        step_.bad_address = a;
        return false;
    }

    const ThumbBus& bus_;
    ThumbStep& step_;
};

bool fetch(const ThumbBus& bus, uint32_t pc, uint16_t& code) {
    uint32_t offset = pc - bus.flash_base < bus.flash_size ? pc - bus.flash_base : pc;
    if (offset >= bus.flash_size || bus.flash_size - offset < 2) return false;
    code = uint16_t(bus.flash[offset] | bus.flash[offset + 1] << 8);
    return true;
}

bool condition_holds(const ThumbState& s, unsigned cond) {
    bool holds = false;
    switch (cond >> 1) {
    case 0:
        holds = s.z;
        break;
    case 1:
        holds = s.c;
        break;
    case 2:
        holds = s.n;
        break;
    case 3:
        holds = s.v;
        break;
    case 4:
        holds = s.c && !s.z;
        break;
    case 5:
        holds = s.n == s.v;
        break;
    case 6:
        holds = s.n == s.v && !s.z;
        break;
    default:
        return true;
    }
    return (cond & 1) ? !holds : holds;
}

// A write of the pc that may leave the Thumb state (BX, BLX, POP, LDR of the pc).
void bx_write_pc(ThumbState& s, uint32_t target) {
    s.t = target & 1;
    s.r[kPc] = target & ~1u;
}

uint32_t shift_register(ThumbState& s, unsigned op, uint32_t value, uint32_t amount) {
    amount &= 0xFF;
    if (amount == 0) return value;
    switch (op) {
    case 0: // LSL
        if (amount < 32) {
            s.c = (value >> (32 - amount)) & 1;
            return value << amount;
        }
        s.c = amount == 32 ? value & 1 : false;
        return 0;
    case 1: // LSR
        if (amount < 32) {
            s.c = (value >> (amount - 1)) & 1;
            return value >> amount;
        }
        s.c = amount == 32 ? value >> 31 : false;
        return 0;
    case 2: // ASR
        if (amount < 32) {
            s.c = (uint32_t(int32_t(value) >> (amount - 1))) & 1;
            return uint32_t(int32_t(value) >> amount);
        }
        s.c = value >> 31;
        return uint32_t(int32_t(value) >> 31);
    default: { // ROR
        unsigned by = amount & 31;
        uint32_t result = by ? std::rotr(value, int(by)) : value;
        s.c = result >> 31;
        return result;
    }
    }
}

void data_processing(ThumbState& s, uint16_t code) {
    unsigned rd = code & 7, rm = (code >> 3) & 7;
    uint32_t a = s.r[rd], b = s.r[rm];
    switch ((code >> 6) & 0xF) {
    case 0x0:
        set_nz(s, s.r[rd] = a & b);
        break;
    case 0x1:
        set_nz(s, s.r[rd] = a ^ b);
        break;
    case 0x2:
        set_nz(s, s.r[rd] = shift_register(s, 0, a, b));
        break;
    case 0x3:
        set_nz(s, s.r[rd] = shift_register(s, 1, a, b));
        break;
    case 0x4:
        set_nz(s, s.r[rd] = shift_register(s, 2, a, b));
        break;
    case 0x5:
        s.r[rd] = set_nzcv(s, add_with_carry(a, b, s.c));
        break;
    case 0x6:
        s.r[rd] = set_nzcv(s, add_with_carry(a, ~b, s.c));
        break;
    case 0x7:
        set_nz(s, s.r[rd] = shift_register(s, 3, a, b));
        break;
    case 0x8:
        set_nz(s, a & b);
        break;
    case 0x9:
        s.r[rd] = set_nzcv(s, add_with_carry(~b, 0, true));
        break; // RSBS Rd, Rm, #0
    case 0xA:
        set_nzcv(s, add_with_carry(a, ~b, true));
        break;
    case 0xB:
        set_nzcv(s, add_with_carry(a, b, false));
        break;
    case 0xC:
        set_nz(s, s.r[rd] = a | b);
        break;
    case 0xD:
        set_nz(s, s.r[rd] = a * b);
        break;
    case 0xE:
        set_nz(s, s.r[rd] = a & ~b);
        break;
    default:
        set_nz(s, s.r[rd] = ~b);
        break;
    }
}

// ADD, CMP, MOV on any register, BX and BLX.
void special_data(ThumbState& s, uint16_t code, uint32_t pc, ThumbStep& step) {
    unsigned rd = ((code >> 4) & 8) | (code & 7), rm = (code >> 3) & 0xF;
    uint32_t m = rm == kPc ? pc + 4 : s.r[rm];
    switch ((code >> 8) & 3) {
    case 0: {
        uint32_t n = rd == kPc ? pc + 4 : s.r[rd];
        if (rd == kPc) {
            s.r[kPc] = (n + m) & ~1u;
            step.ends_block = true;
        } else {
            s.r[rd] = n + m;
        }
        break;
    }
    case 1:
        set_nzcv(s, add_with_carry(rd == kPc ? pc + 4 : s.r[rd], ~m, true));
        break;
    case 2:
        if (rd == kPc) {
            s.r[kPc] = m & ~1u;
            step.ends_block = true;
        } else {
            s.r[rd] = m;
        }
        break;
    default:
        if (code & 0x80) s.r[kLr] = (pc + 2) | 1;
        bx_write_pc(s, m);
        step.ends_block = true;
        break;
    }
}

// A load or store of one register, by register offset or immediate.
void single_transfer(ThumbState& s, uint16_t code, Access& memory) {
    unsigned rt = code & 7, rn = (code >> 3) & 7;
    uint32_t base = s.r[rn], value = 0;
    unsigned top = code >> 11;
    if (code >> 12 == 0x5) {
        uint32_t a = base + s.r[(code >> 6) & 7];
        switch ((code >> 9) & 7) {
        case 0:
            memory.store(a, 4, s.r[rt]);
            break;
        case 1:
            memory.store(a, 2, s.r[rt] & 0xFFFF);
            break;
        case 2:
            memory.store(a, 1, s.r[rt] & 0xFF);
            break;
        case 3:
            if (memory.load(a, 1, value)) s.r[rt] = uint32_t(sign_extend(value, 8));
            break;
        case 4:
            if (memory.load(a, 4, value)) s.r[rt] = value;
            break;
        case 5:
            if (memory.load(a, 2, value)) s.r[rt] = value;
            break;
        case 6:
            if (memory.load(a, 1, value)) s.r[rt] = value;
            break;
        default:
            if (memory.load(a, 2, value)) s.r[rt] = uint32_t(sign_extend(value, 16));
            break;
        }
        return;
    }
    uint32_t imm5 = (code >> 6) & 31;
    unsigned size = top <= 0x0D ? 4 : top <= 0x0F ? 1 : 2;
    uint32_t a = base + imm5 * size;
    bool is_load = code & 0x0800;
    if (!is_load) {
        memory.store(a, size, size == 4 ? s.r[rt] : s.r[rt] & ((1u << (8 * size)) - 1));
    } else if (memory.load(a, size, value)) {
        s.r[rt] = value;
    }
}

// PUSH, POP, STM, LDM: the registers in ascending order from the lowest address.
void multiple_transfer(ThumbState& s, uint16_t code, Access& memory, ThumbStep& step) {
    unsigned list = code & 0xFF;
    if ((code & 0xF000) == 0xC000) { // STM/LDM Rn!
        unsigned rn = (code >> 8) & 7;
        uint32_t a = s.r[rn];
        bool is_load = code & 0x0800;
        uint32_t values[8];
        for (unsigned k = 0, at = a; k < 8; ++k) {
            if (!(list >> k & 1)) continue;
            if (is_load ? !memory.load(at, 4, values[k]) : !memory.store(at, 4, s.r[k])) return;
            at += 4;
        }
        if (is_load)
            for (unsigned k = 0; k < 8; ++k)
                if (list >> k & 1) s.r[k] = values[k];
        if (!is_load || !(list >> rn & 1)) s.r[rn] = a + 4 * unsigned(std::popcount(list));
        return;
    }
    bool extra = code & 0x100;
    unsigned count = unsigned(std::popcount(list)) + extra;
    if (code & 0x0800) { // POP
        uint32_t at = s.r[kSp], values[9];
        for (unsigned k = 0; k < 9; ++k) {
            if (k < 8 ? !(list >> k & 1) : !extra) continue;
            if (!memory.load(at, 4, values[k])) return;
            at += 4;
        }
        for (unsigned k = 0; k < 8; ++k)
            if (list >> k & 1) s.r[k] = values[k];
        s.r[kSp] += 4 * count;
        if (extra) {
            bx_write_pc(s, values[8]);
            step.ends_block = true;
        }
        return;
    }
    uint32_t at = s.r[kSp] - 4 * count; // PUSH
    for (unsigned k = 0; k < 9; ++k) {
        if (k < 8 ? !(list >> k & 1) : !extra) continue;
        if (!memory.store(at, 4, k < 8 ? s.r[k] : s.r[kLr])) return;
        at += 4;
    }
    s.r[kSp] -= 4 * count;
}

void miscellaneous(ThumbState& s, uint16_t code, Access& memory, ThumbStep& step) {
    unsigned rd = code & 7, rm = (code >> 3) & 7;
    switch ((code >> 8) & 0xF) {
    case 0x0:
        s.r[kSp] += (code & 0x80) ? -(4u * (code & 0x7F)) : 4u * (code & 0x7F);
        return;
    case 0x2:
        switch ((code >> 6) & 3) {
        case 0:
            s.r[rd] = uint32_t(sign_extend(s.r[rm] & 0xFFFF, 16));
            return;
        case 1:
            s.r[rd] = uint32_t(sign_extend(s.r[rm] & 0xFF, 8));
            return;
        case 2:
            s.r[rd] = s.r[rm] & 0xFFFF;
            return;
        default:
            s.r[rd] = s.r[rm] & 0xFF;
            return;
        }
    case 0x4:
    case 0x5:
    case 0xC:
    case 0xD:
        multiple_transfer(s, code, memory, step);
        return;
    case 0x6:
        if ((code & 0xFFEF) == 0xB662) { // CPSIE i, CPSID i
            step.outcome = ThumbOutcome::SystemAccess;
            return;
        }
        break;
    case 0xA: {
        uint32_t m = s.r[rm];
        switch ((code >> 6) & 3) {
        case 0:
            s.r[rd] = __builtin_bswap32(m);
            return;
        case 1:
            s.r[rd] = ((m >> 8) & 0x00FF00FF) | ((m << 8) & 0xFF00FF00);
            return;
        case 3:
            s.r[rd] = uint32_t(sign_extend(((m >> 8) & 0xFF) | ((m & 0xFF) << 8), 16));
            return;
        default:
            break;
        }
        break;
    }
    case 0xE:
        step.outcome = ThumbOutcome::Breakpoint;
        return;
    case 0xF:
        if ((code & 0xF) != 0) break; // IT is no ARMv6-M instruction
        switch ((code >> 4) & 0xF) {
        case 0:
        case 4:
            return; // NOP, SEV
        case 1:
        case 2:
            step.ends_block = true;
            return; // YIELD, WFE
        case 3:
            step.outcome = ThumbOutcome::SystemAccess;
            return; // WFI
        default:
            return; // a hint ARMv6-M ignores
        }
    default:
        break;
    }
    step.outcome = ThumbOutcome::Undefined;
}

// The 32-bit instructions: BL, MSR, MRS, the barriers.
void wide(ThumbState& s, uint16_t first, uint16_t second, uint32_t pc, ThumbStep& step) {
    if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) { // BL
        uint32_t sign = (first >> 10) & 1;
        uint32_t i1 = !(((second >> 13) & 1) ^ sign), i2 = !(((second >> 11) & 1) ^ sign);
        uint32_t offset = sign << 24 | i1 << 23 | i2 << 22 | uint32_t(first & 0x3FF) << 12 |
                          uint32_t(second & 0x7FF) << 1;
        s.r[kLr] = (pc + 4) | 1;
        s.r[kPc] = pc + 4 + uint32_t(sign_extend(offset, 25));
        step.ends_block = true;
        return;
    }
    if ((first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800) { // MSR
        unsigned sysm = second & 0xFF;
        uint32_t value = s.r[first & 0xF];
        if (sysm <= 3) {
            uint32_t keep = s.xpsr() & 0x0FFFFFFF;
            s.set_flags((value & 0xF0000000) | keep);
        } else if (sysm == 16) {
            s.primask = value & 1;
        } else {
            step.outcome = ThumbOutcome::SystemAccess;
            return;
        }
        s.r[kPc] = pc + 4;
        step.ends_block = true;
        return;
    }
    if (first == 0xF3EF && (second & 0xF000) == 0x8000) { // MRS
        unsigned sysm = second & 0xFF, rd = (second >> 8) & 0xF;
        if (sysm == 0 || sysm == 2) {
            s.r[rd] = s.xpsr() & 0xF0000000;
        } else if (sysm == 16) {
            s.r[rd] = s.primask;
        } else {
            step.outcome = ThumbOutcome::SystemAccess;
            return;
        }
        s.r[kPc] = pc + 4;
        return;
    }
    if (first == 0xF3BF && (second & 0xFF00) == 0x8F00) { // DSB, DMB, ISB
        unsigned option = (second >> 4) & 0xF;
        if (option >= 4 && option <= 6) {
            s.r[kPc] = pc + 4;
            step.ends_block = option == 6;
            return;
        }
    }
    step.outcome = ThumbOutcome::Undefined;
}

} // namespace

ThumbStep thumb_step(ThumbState& s, const ThumbBus& bus) {
    ThumbStep step;
    uint32_t pc = s.r[kPc];
    uint16_t code;
    if (!s.t || !fetch(bus, pc, code)) {
        step.outcome = ThumbOutcome::BadFetch;
        step.bad_address = pc;
        return step;
    }
    InsnCost cost = thumb_cost(code);
    step.cycles = cost.cycles;
    step.width = cost.width;
    if (cost.width == 4) {
        uint16_t second;
        if (!fetch(bus, pc + 2, second)) {
            step.outcome = ThumbOutcome::BadFetch;
            step.bad_address = pc + 2;
            return step;
        }
        ThumbState before = s;
        wide(s, code, second, pc, step);
        if (step.outcome != ThumbOutcome::Done) s = before;
        return step;
    }
    ThumbState before = s;
    Access memory(bus, step);
    s.r[kPc] = pc + 2;
    unsigned top = code >> 11;
    if (top <= 0x02) { // LSL, LSR, ASR by an immediate
        unsigned rd = code & 7, op = top;
        uint32_t m = s.r[(code >> 3) & 7], imm = (code >> 6) & 31;
        if (op == 0 && imm == 0)
            s.r[rd] = m;
        else
            s.r[rd] = shift_register(s, op, m, imm == 0 ? 32 : imm);
        set_nz(s, s.r[rd]);
    } else if (top == 0x03) { // ADD, SUB by a register or an immediate of 3 bits
        unsigned rd = code & 7;
        uint32_t n = s.r[(code >> 3) & 7];
        uint32_t m = (code & 0x400) ? (code >> 6) & 7 : s.r[(code >> 6) & 7];
        s.r[rd] =
            set_nzcv(s, (code & 0x200) ? add_with_carry(n, ~m, true) : add_with_carry(n, m, false));
    } else if (top <= 0x07) { // MOV, CMP, ADD, SUB an immediate of 8 bits
        unsigned rd = (code >> 8) & 7;
        uint32_t imm = code & 0xFF;
        switch (top) {
        case 0x04:
            set_nz(s, s.r[rd] = imm);
            break;
        case 0x05:
            set_nzcv(s, add_with_carry(s.r[rd], ~imm, true));
            break;
        case 0x06:
            s.r[rd] = set_nzcv(s, add_with_carry(s.r[rd], imm, false));
            break;
        default:
            s.r[rd] = set_nzcv(s, add_with_carry(s.r[rd], ~imm, true));
            break;
        }
    } else if ((code & 0xFC00) == 0x4000) {
        data_processing(s, code);
    } else if ((code & 0xFC00) == 0x4400) {
        special_data(s, code, pc, step);
    } else if (top == 0x09) { // LDR Rt, [PC, #imm]
        uint32_t value;
        if (memory.load(((pc + 4) & ~3u) + (code & 0xFF) * 4, 4, value))
            s.r[(code >> 8) & 7] = value;
    } else if (code >> 12 == 0x5 || (top >= 0x0C && top <= 0x11)) {
        single_transfer(s, code, memory);
    } else if (top == 0x12 || top == 0x13) { // STR, LDR SP-relative
        uint32_t a = s.r[kSp] + (code & 0xFF) * 4, value;
        unsigned rt = (code >> 8) & 7;
        if (top == 0x12)
            memory.store(a, 4, s.r[rt]);
        else if (memory.load(a, 4, value))
            s.r[rt] = value;
    } else if (top == 0x14) { // ADR
        s.r[(code >> 8) & 7] = ((pc + 4) & ~3u) + (code & 0xFF) * 4;
    } else if (top == 0x15) { // ADD Rd, SP, #imm
        s.r[(code >> 8) & 7] = s.r[kSp] + (code & 0xFF) * 4;
    } else if (code >> 12 == 0xB) {
        miscellaneous(s, code, memory, step);
    } else if (code >> 12 == 0xC) {
        multiple_transfer(s, code, memory, step);
    } else if (code >> 12 == 0xD) {
        unsigned cond = (code >> 8) & 0xF;
        if (cond == 0xE) {
            step.outcome = ThumbOutcome::Undefined;
        } else if (cond == 0xF) {
            step.outcome = ThumbOutcome::Supervisor;
        } else {
            step.ends_block = true;
            if (condition_holds(s, cond)) {
                s.r[kPc] = pc + 4 + uint32_t(sign_extend(code & 0xFF, 8) * 2);
                step.cycles += kTakenExtra;
            }
        }
    } else if (top == 0x1C) { // B
        s.r[kPc] = pc + 4 + uint32_t(sign_extend(code & 0x7FF, 11) * 2);
        step.ends_block = true;
    } else {
        step.outcome = ThumbOutcome::Undefined;
    }
    if (step.outcome != ThumbOutcome::Done) s = before; // a multiple transfer's stores stay
    return step;
}

} // namespace emu
