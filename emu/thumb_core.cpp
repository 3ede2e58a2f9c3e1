/*
 * Interprets ARMv6-M Thumb code against a ThumbState, reaching RAM and flash directly and
 * everything else through the callbacks of a ThumbBus. thumb_step fetches one instruction, takes
 * its cost and runs it; thumb_block measures a run of instructions beforehand, and thumb_run_block
 * then executes such a run without fetch checks or cycle counts. Both ways of running share
 * execute16 and wide, so an instruction behaves alike in either. What an instruction cannot finish
 * itself is reported in the ThumbStep's outcome with the pc still on that instruction, for the
 * caller to act on.
 */
#include "emu/thumb_core.h"

#include <array>
#include <bit>
#include <cstring>

#include "emu/thumb_cycles.h"

namespace emu {
namespace {

constexpr uint32_t kSp = 13, kLr = 14, kPc = 15;

// The registers of an 8-bit list (std::popcount may be a library call).
constexpr auto kListCounts = [] {
    // One entry for each value of a byte, so an index masked with 0xFF needs no range check. It is
    // filled at compile time.
    std::array<uint8_t, 256> counts{};
    for (unsigned k = 0; k < 256; ++k) counts[k] = uint8_t(std::popcount(k));
    return counts;
}();

// A sum with the flags it would set, kept apart from the state so that the caller decides whether
// to apply them.
struct Sum {
    uint32_t value;
    bool carry, overflow;
};

// Subtraction goes through here too, as x + ~y + 1, where carry means "no borrow": 5 - 3 sums to
// 0x100000002, giving 2 with carry set, while 3 - 5 gives 0xFFFFFFFE with carry clear.
[[gnu::always_inline]] inline Sum add_with_carry(uint32_t x, uint32_t y, bool carry_in) {
    uint64_t unsigned_sum = uint64_t(x) + y + carry_in;
    uint32_t result = uint32_t(unsigned_sum);
    // Signed overflow happens when both operands differ in sign from the result: 0x7FFFFFFF + 1
    // gives 0x80000000 and sets it.
    bool overflow = ((x ^ result) & (y ^ result)) >> 31;
    return {result, (unsigned_sum >> 32) != 0, overflow};
}

// Leaves c and v alone, which the logical instructions, MOV and MUL depend on.
[[gnu::always_inline]] inline void set_nz(ThumbState& s, uint32_t result) {
    s.n = result >> 31;
    s.z = result == 0;
}

// Returns the value so that arithmetic can store it while CMP and CMN drop it and keep the flags.
[[gnu::always_inline]] inline uint32_t set_nzcv(ThumbState& s, Sum sum) {
    set_nz(s, sum.value);
    s.c = sum.carry;
    s.v = sum.overflow;
    return sum.value;
}

// `value` must have no bits set above the lowest `bits`. Flipping the sign bit and subtracting it
// spreads the sign: 0xFE in 8 bits becomes 0x7E - 0x80 = -2.
[[gnu::always_inline]] inline int32_t sign_extend(uint32_t value, unsigned bits) {
    uint32_t m = 1u << (bits - 1);
    return int32_t((value ^ m) - m);
}

// The memory accesses, each of one size; false with the step's outcome set.
class Access {
public:
    // Both are held by reference, so an Access must not outlive the step it reports into.
    Access(const ThumbBus& bus, ThumbStep& step) : bus_(bus), step_(step) {}

    // Checks alignment, then direct memory, and asks the bus last. Bytes are joined in
    // little-endian order, with the upper bits zero for a byte or half-word. Callers must write
    // their register only when this returns true.
    [[gnu::always_inline]] bool load(uint32_t a, unsigned size, uint32_t& value) {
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

    [[gnu::always_inline]] bool store(uint32_t a, unsigned size, uint32_t value) {
        if (!aligned(a, size)) return false;
        // An address below the base wraps to a huge offset, so one comparison covers both ends.
        // The second compares the room left rather than adding the size, which could overflow near
        // the top of the address space.
        if (a - bus_.ram_base < bus_.ram_size && bus_.ram_size - (a - bus_.ram_base) >= size) {
            uint8_t* at = bus_.ram + (a - bus_.ram_base);
            for (unsigned k = 0; k < size; ++k) at[k] = uint8_t(value >> (8 * k));
            return true;
        }
        // Has to precede the callback, so that bus_.write is not offered an address in flash.
        if (in_flash(a)) return refuse(a); // the flash takes no store
        if (bus_.write && bus_.write(bus_.context, a, size, value)) return true;
        return refuse(a);
    }

private:
    // `size` must be a power of two: for a word the mask is 3, so 0x20000002 is refused with that
    // address recorded.
    [[gnu::always_inline]] bool aligned(uint32_t a, unsigned size) {
        if ((a & (size - 1)) == 0) return true;
        step_.outcome = ThumbOutcome::Unaligned;
        step_.bad_address = a;
        return false;
    }
    // The flash answers at its base and again from address 0, as in direct and fetch.
    bool in_flash(uint32_t a) const {
        return a - bus_.flash_base < bus_.flash_size || a < bus_.flash_size;
    }
    // RAM is tried before flash, so it wins where it overlaps the view of the flash at address 0.
    // Null is no fault yet: load then tries the bus.
    [[gnu::always_inline]] const uint8_t* direct(uint32_t a, unsigned size) const {
        if (a - bus_.ram_base < bus_.ram_size && bus_.ram_size - (a - bus_.ram_base) >= size)
            return bus_.ram + (a - bus_.ram_base);
        uint32_t offset = a - bus_.flash_base < bus_.flash_size ? a - bus_.flash_base : a;
        if (offset < bus_.flash_size && bus_.flash_size - offset >= size)
            return bus_.flash + offset;
        return nullptr;
    }
    // Returns false so that load and store can report the fault and leave in one statement.
    bool refuse(uint32_t a) {
        step_.outcome = ThumbOutcome::BadAccess;
        step_.bad_address = a;
        return false;
    }

    const ThumbBus& bus_;
    ThumbStep& step_;
};

// Instructions come from flash alone, at its base or from address 0; a pc in RAM fails, and
// thumb_step turns that into BadFetch.
bool fetch(const ThumbBus& bus, uint32_t pc, uint16_t& code) {
    uint32_t offset = pc - bus.flash_base < bus.flash_size ? pc - bus.flash_base : pc;
    if (offset >= bus.flash_size || bus.flash_size - offset < 2) return false;
    code = uint16_t(bus.flash[offset] | bus.flash[offset + 1] << 8);
    return true;
}

// Conditions come in pairs: the upper three bits choose a test and bit 0 inverts it, so 0 is EQ
// and 1 is NE. Values 14 and 15 would hold unconditionally, but execute16 takes them out first as
// undefined and supervisor call.
[[gnu::always_inline]] inline bool condition_holds(const ThumbState& s, unsigned cond) {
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
        // Signed comparison has to allow for overflow: comparing 0x80000000 with 1 leaves
        // 0x7FFFFFFF, n clear but v set, so GE fails and LT holds.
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
[[gnu::always_inline]] inline void bx_write_pc(ThumbState& s, uint32_t target) {
    // Bit 0 of the target selects the state and is not part of the address. A target with it clear
    // raises nothing here; the next thumb_step finds t clear and reports BadFetch.
    s.t = target & 1;
    s.r[kPc] = target & ~1u;
}

// Shifts by a register's low byte, or by the count execute16 decodes. `op` 0 to 2 match the top
// bits of the immediate shifts, so that order must stay. Counts of 32 and more are handled apart
// because C++ leaves such shifts of a 32-bit value undefined.
uint32_t shift_register(ThumbState& s, unsigned op, uint32_t value, uint32_t amount) {
    amount &= 0xFF;
    // A count of zero keeps the carry as well as the value; 0x100 counts as zero because of the
    // mask above.
    if (amount == 0) return value;
    switch (op) {
    case 0: // LSL
        if (amount < 32) {
            s.c = (value >> (32 - amount)) & 1;
            return value << amount;
        }
        // At exactly 32 the last bit shifted out is bit 0; beyond that nothing but zeros has
        // passed through the carry.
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
        // From 32 on, value and carry are both copies of the sign bit.
        s.c = value >> 31;
        return uint32_t(int32_t(value) >> 31);
    default: { // ROR
        // A nonzero multiple of 32 leaves the value unchanged but still copies bit 31 to the
        // carry, unlike a count of zero.
        unsigned by = amount & 31;
        uint32_t result = by ? std::rotr(value, int(by)) : value;
        s.c = result >> 31;
        return result;
    }
    }
}

// Both operands are read before anything is written, so Rd and Rm may be the same register. Bits 6
// to 9 select the operation.
[[gnu::always_inline]] inline void data_processing(ThumbState& s, uint16_t code) {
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
        // The old carry is read into the sum before set_nzcv replaces it; ADC and SBC chain
        // multi-word arithmetic this way.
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
        // Computes 0 - Rm as ~Rm + 0 + 1. Negating 0 wraps to 0 with carry set, meaning no borrow.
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
        // Keeps the low 32 bits, which are the same for signed and unsigned operands.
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
[[gnu::always_inline]] inline void special_data(ThumbState& s, uint16_t code, uint32_t pc,
                                                ThumbStep& step) {
    // Rd's fourth bit sits apart, in bit 7: 0x4687 gives 8 | 7 = 15 with Rm 0, which is MOV PC,
    // R0.
    unsigned rd = ((code >> 4) & 8) | (code & 7), rm = (code >> 3) & 0xF;
    // The pc reads as the instruction's address plus 4. The state's own pc cannot serve, as
    // execute16 has already moved it to pc + 2.
    uint32_t m = rm == kPc ? pc + 4 : s.r[rm];
    switch ((code >> 8) & 3) {
    case 0: {
        uint32_t n = rd == kPc ? pc + 4 : s.r[rd];
        if (rd == kPc) {
            // Clears bit 0 without touching t: unlike BX, an ADD or MOV to the pc stays in Thumb
            // state. Neither form sets flags.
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
        // Bit 7 marks BLX. The target was read into m earlier, so BLX LR jumps to the old lr; bit
        // 0 of the return address keeps a later BX LR in Thumb state.
        if (code & 0x80) s.r[kLr] = (pc + 2) | 1;
        bx_write_pc(s, m);
        step.ends_block = true;
        break;
    }
}

// A load or store of one register, by register offset or immediate.
[[gnu::always_inline]] inline void single_transfer(ThumbState& s, uint16_t code, Access& memory) {
    // A load assigns Rt only when the access succeeded, so a refused one leaves the register for a
    // retry or a fault report.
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
            // Masked so that a bus callback receives just the half-word, without the register's
            // upper bits.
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
    // The offset counts in units of the access size: an immediate of 3 means 12 bytes for a word,
    // 6 for a half-word and 3 for a byte.
    unsigned size = top <= 0x0D ? 4 : top <= 0x0F ? 1 : 2;
    uint32_t a = base + imm5 * size;
    bool is_load = code & 0x0800;
    if (!is_load) {
        // A word skips the mask because 1u << 32 would be undefined.
        memory.store(a, size, size == 4 ? s.r[rt] : s.r[rt] & ((1u << (8 * size)) - 1));
    } else if (memory.load(a, size, value)) {
        s.r[rt] = value;
    }
}

// The RAM of `bytes` from a word-aligned `a`, or null where any of it is not
// RAM: a multiple transfer there cannot fault, and takes the words directly.
[[gnu::always_inline]] inline uint8_t* ram_words(const ThumbBus& bus, uint32_t a, uint32_t bytes) {
    // The same wrapping range test as in Access, made once for the whole transfer instead of for
    // each word.
    if ((a & 3) != 0 || a - bus.ram_base >= bus.ram_size ||
        bus.ram_size - (a - bus.ram_base) < bytes)
        return nullptr;
    return bus.ram + (a - bus.ram_base);
}

// Copies in the host's byte order, so it relies on a little-endian host to agree with the bytes
// that Access reads and writes.
[[gnu::always_inline]] inline uint32_t ram_word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

[[gnu::always_inline]] inline void set_ram_word(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, 4);
}

// PUSH, POP, STM, LDM wholly in RAM; false where any word lies elsewhere.
[[gnu::always_inline]] inline bool multiple_transfer_in_ram(ThumbState& s, uint16_t code,
                                                            const ThumbBus& bus, ThumbStep& step) {
    // The whole range is checked before any register or memory changes, so a false return lets
    // multiple_transfer start the instruction afresh.
    unsigned list = code & 0xFF;
    if ((code & 0xF000) == 0xC000) { // STM/LDM Rn!
        unsigned rn = (code >> 8) & 7, bytes = 4 * unsigned(kListCounts[list]);
        uint32_t a = s.r[rn];
        uint8_t* at = ram_words(bus, a, bytes);
        if (!at) return false;
        bool is_load = code & 0x0800;
        for (unsigned k = 0; k < 8; ++k) {
            if (!(list >> k & 1)) continue;
            if (is_load)
                s.r[k] = ram_word(at);
            else
                set_ram_word(at, s.r[k]);
            at += 4;
        }
        // Write-back comes after the loop, so a store saves the original Rn. A load with Rn in its
        // list keeps the loaded value: LDM R0!, {R0, R1} leaves R0 with the first word, not the
        // advanced address.
        if (!is_load || !(list >> rn & 1)) s.r[rn] = a + bytes;
        return true;
    }
    // Bit 8 adds the pc to a POP or the lr to a PUSH, at the highest address of the transfer.
    bool extra = code & 0x100;
    unsigned bytes = 4 * (unsigned(kListCounts[list]) + extra);
    if (code & 0x0800) { // POP
        uint8_t* at = ram_words(bus, s.r[kSp], bytes);
        if (!at) return false;
        for (unsigned k = 0; k < 8; ++k)
            if (list >> k & 1) {
                s.r[k] = ram_word(at);
                at += 4;
            }
        s.r[kSp] += bytes;
        if (extra) {
            // By now `at` has passed the low registers and points at the saved return address.
            bx_write_pc(s, ram_word(at));
            step.ends_block = true;
        }
        return true;
    }
    // The stack grows down, so the lowest word lies at the new sp: PUSH {R4, LR} from 0x20001000
    // puts R4 at 0x20000FF8 and LR at 0x20000FFC.
    uint8_t* at = ram_words(bus, s.r[kSp] - bytes, bytes); // PUSH
    if (!at) return false;
    for (unsigned k = 0; k < 8; ++k)
        if (list >> k & 1) {
            set_ram_word(at, s.r[k]);
            at += 4;
        }
    if (extra) set_ram_word(at, s.r[kLr]);
    s.r[kSp] -= bytes;
    return true;
}

// PUSH, POP, STM, LDM: the registers in ascending order from the lowest address.
void multiple_transfer(ThumbState& s, uint16_t code, Access& memory, ThumbStep& step) {
    // The slow path, one checked access for each word, for transfers that touch a peripheral or
    // may fault.
    unsigned list = code & 0xFF;
    if ((code & 0xF000) == 0xC000) { // STM/LDM Rn!
        unsigned rn = (code >> 8) & 7;
        uint32_t a = s.r[rn];
        bool is_load = code & 0x0800;
        // Loaded words wait here until the last access has succeeded; writing registers as they
        // arrive would leave them half loaded after a fault. Entries outside the list stay unset
        // and must not be read.
        uint32_t values[8];
        for (unsigned k = 0, at = a; k < 8; ++k) {
            if (!(list >> k & 1)) continue;
            if (is_load ? !memory.load(at, 4, values[k]) : !memory.store(at, 4, s.r[k])) return;
            at += 4;
        }
        if (is_load)
            for (unsigned k = 0; k < 8; ++k)
                if (list >> k & 1) s.r[k] = values[k];
        if (!is_load || !(list >> rn & 1)) s.r[rn] = a + 4 * unsigned(kListCounts[list]);
        return;
    }
    bool extra = code & 0x100;
    unsigned count = unsigned(kListCounts[list]) + extra;
    if (code & 0x0800) { // POP
        uint32_t at = s.r[kSp], values[9];
        for (unsigned k = 0; k < 9; ++k) {
            // Index 8 stands for the pc here, and for the lr in the PUSH below, so the extra
            // register comes last.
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
    // The sp moves after the last store, so a fault midway leaves it where it was.
    s.r[kSp] -= 4 * count;
}

// Cases that return are complete or have set their outcome; those that break fall through to
// Undefined at the end.
void miscellaneous(ThumbState& s, uint16_t code, Access& memory, ThumbStep& step) {
    unsigned rd = code & 7, rm = (code >> 3) & 7;
    switch ((code >> 8) & 0xF) {
    case 0x0:
        // Seven bits counted in words, with bit 7 for subtraction: 0xB082 lowers the sp by 8. The
        // unsigned negation wraps to the right result.
        s.r[kSp] += (code & 0x80) ? -(4u * (code & 0x7F)) : 4u * (code & 0x7F);
        return;
    case 0x2:
        // Sign- or zero-extension of Rm: SXTH, SXTB, UXTH, UXTB. No flags change.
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
        // The mask ignores bit 4, which tells CPSIE from CPSID. The primask is not changed here;
        // the caller gets the instruction undone.
        if ((code & 0xFFEF) == 0xB662) { // CPSIE i, CPSID i
            step.outcome = ThumbOutcome::SystemAccess;
            return;
        }
        break;
    case 0xA: {
        uint32_t m = s.r[rm];
        // REV, REV16 and REVSH: from 0x11223344 they make 0x44332211, 0x22114433 and 0x00004433.
        // The value 2 names no instruction and ends as undefined.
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
            // These change no register beyond the pc, but ending the block gives control back to
            // the caller.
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
    // Unlike execute16, wide finds the pc still on the instruction and moves it in each case that
    // completes, so the other exits need no undoing.
    if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) { // BL
        uint32_t sign = (first >> 10) & 1;
        // The two high offset bits are stored XORed with the sign and inverted. For 0xF7FF 0xFFFE
        // both become 1 and the offset 0x1FFFFFC, which is -4 in 25 bits: a call to its own
        // address.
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
            // Replaces the four flag bits and feeds the rest of the xPSR back unchanged.
            uint32_t keep = s.xpsr() & 0x0FFFFFFF;
            s.set_flags((value & 0xF0000000) | keep);
        } else if (sysm == 16) {
            s.primask = value & 1;
        } else {
            step.outcome = ThumbOutcome::SystemAccess;
            return;
        }
        s.r[kPc] = pc + 4;
        // A new primask may change what the caller has to do next, so control returns to it after
        // an MSR.
        step.ends_block = true;
        return;
    }
    if (first == 0xF3EF && (second & 0xF000) == 0x8000) { // MRS
        unsigned sysm = second & 0xFF, rd = (second >> 8) & 0xF;
        if (sysm == 0 || sysm == 2) {
            // Reads the condition flags alone; the other xPSR bits come out as zero.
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
        // Options 4, 5 and 6 are DSB, DMB and ISB. Accesses here already happen in program order,
        // so there is nothing to wait for.
        if (option >= 4 && option <= 6) {
            s.r[kPc] = pc + 4;
            step.ends_block = option == 6;
            return;
        }
    }
    step.outcome = ThumbOutcome::Undefined;
}

// How an instruction stands in its block: whether it ends the block, and
// whether the own core runs it.
struct InBlock {
    // The defaults describe an ordinary instruction, which lets in_block answer {} for those that
    // simply run on.
    bool ends = false, own = true;
};

// Has to agree with execute16 and wide: an instruction that can move the pc elsewhere must end its
// block here, or the measured run would continue past it.
InBlock in_block(uint16_t code, uint16_t second) {
    if (code >= 0xE800) {
        // Every 32-bit instruction ends the block, but BL alone counts as the own core's.
        bool bl = (code & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000;
        return {true, bl};
    }
    if (code >= 0xD000 && code < 0xDE00) return {true, true};  // B<cond>
    if (code >= 0xDE00 && code < 0xE000) return {true, false}; // UDF, SVC
    if (code >= 0xE000) return {true, true};                   // B
    if ((code & 0xFF00) == 0x4700) return {true, true};        // BX, BLX
    // The mask ignores bit 9 and so takes ADD and MOV together; CMP has bit 8 set and is left out,
    // since it writes no register.
    if ((code & 0xFD00) == 0x4400 && (((code >> 4) & 8) | (code & 7)) == 15)
        return {true, true}; // ADD PC, Rm; MOV PC, Rm
    if (code >> 12 != 0xB) return {};
    switch ((code >> 8) & 0xF) {
    case 0x0:
    case 0x2:
    case 0x4:
    case 0x5:
    case 0xC:
        return {};
    case 0xA:
        // The unassigned encoding between REV16 and REVSH makes the block not own without ending
        // it.
        return {false, (code & 0xC0) != 0x80};
    case 0xD:
        return {true, true}; // POP with the pc
    case 0xF:
        // Plain NOP runs on; the other hints end the block and are not for the own core.
        return code == 0xBF00 ? InBlock{} : InBlock{true, false};
    default:
        return {true, false}; // CPS, BKPT and what ARMv6-M lacks
    }
}

} // namespace

// Measures the block that starts at `pc`, whose bytes `code` points to, without running it. The
// size includes the ending instruction, and one instruction that is not own makes the whole block
// not own.
ThumbBlock thumb_block(const uint8_t* code, uint32_t pc, uint32_t available) {
    constexpr uint32_t kPage = 0x400, kMaxInstructions = 512;
    ThumbBlock block;
    block.own = true;
    // A page of 0x400 bytes holds 512 half-words, so the count matches the longest run of 16-bit
    // instructions within one page.
    for (uint32_t n = 0; n < kMaxInstructions && block.size + 2 <= available; ++n) {
        uint16_t first = uint16_t(code[block.size] | code[block.size + 1] << 8);
        uint32_t width = first >= 0xE800 ? 4 : 2;
        uint32_t at = pc + block.size;
        // A 32-bit instruction on a page's last half-word is left to start the next block. As the
        // first in its block it is accepted despite crossing, since otherwise the block would be
        // empty.
        if (block.size > 0 && width == 4 && (at & (kPage - 1)) == kPage - 2)
            break; // it would cross the page
        // The second half-word must be available before it is read below.
        if (block.size + width > available) break;
        uint16_t second =
            width == 4 ? uint16_t(code[block.size + 2] | code[block.size + 3] << 8) : 0;
        InBlock how = in_block(first, second);
        block.size += width;
        block.own &= how.own;
        if (how.ends || ((pc + block.size) & (kPage - 1)) == 0) break;
    }
    // Happens when not even one whole instruction was available; such a block must not be run.
    if (block.size == 0) block.own = false;
    return block;
}

namespace {

// A 16-bit instruction at pc; the pc moves on past it or to its branch's target.
[[gnu::always_inline]] inline void execute16(ThumbState& s, const ThumbBus& bus, uint16_t code,
                                             uint32_t pc, ThumbStep& step) {
    Access memory(bus, step);
    // Set before decoding, so that a branch simply overwrites it.
    s.r[kPc] = pc + 2;
    unsigned top = code >> 11;
    switch (top) {
    case 0x00:
    case 0x01:
    case 0x02: { // LSL, LSR, ASR by an immediate
        unsigned rd = code & 7;
        uint32_t m = s.r[(code >> 3) & 7], imm = (code >> 6) & 31;
        // LSL by 0 is a plain move that keeps the carry. For LSR and ASR an encoded 0 means 32:
        // LSR of 0x80000000 then gives 0 with carry 1.
        if (top == 0 && imm == 0)
            s.r[rd] = m;
        else
            s.r[rd] = shift_register(s, top, m, imm == 0 ? 32 : imm);
        set_nz(s, s.r[rd]);
        break;
    }
    case 0x03: { // ADD, SUB by a register or an immediate of 3 bits
        unsigned rd = code & 7;
        uint32_t n = s.r[(code >> 3) & 7];
        // Bit 10 makes the field a 3-bit immediate instead of a register number, and bit 9 chooses
        // subtraction.
        uint32_t m = (code & 0x400) ? (code >> 6) & 7 : s.r[(code >> 6) & 7];
        s.r[rd] =
            set_nzcv(s, (code & 0x200) ? add_with_carry(n, ~m, true) : add_with_carry(n, m, false));
        break;
    }
    case 0x04: // MOV, CMP, ADD, SUB an immediate of 8 bits
        set_nz(s, s.r[(code >> 8) & 7] = code & 0xFF);
        break;
    case 0x05:
        set_nzcv(s, add_with_carry(s.r[(code >> 8) & 7], ~uint32_t(code & 0xFF), true));
        break;
    case 0x06: {
        uint32_t& rd = s.r[(code >> 8) & 7];
        rd = set_nzcv(s, add_with_carry(rd, code & 0xFF, false));
        break;
    }
    case 0x07: {
        uint32_t& rd = s.r[(code >> 8) & 7];
        rd = set_nzcv(s, add_with_carry(rd, ~uint32_t(code & 0xFF), true));
        break;
    }
    case 0x08:
        if (code & 0x0400)
            special_data(s, code, pc, step);
        else
            data_processing(s, code);
        break;
    case 0x09: { // LDR Rt, [PC, #imm]
        uint32_t value;
        // The base is rounded down to a word, without which half of the possible addresses would
        // be unaligned: at pc 0x102 with immediate 1, 0x106 becomes 0x104 and the load reads
        // 0x108.
        if (memory.load(((pc + 4) & ~3u) + (code & 0xFF) * 4, 4, value))
            s.r[(code >> 8) & 7] = value;
        break;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11:
        single_transfer(s, code, memory);
        break;
    case 0x12: // STR, LDR SP-relative
        memory.store(s.r[kSp] + (code & 0xFF) * 4, 4, s.r[(code >> 8) & 7]);
        break;
    case 0x13: {
        uint32_t value;
        if (memory.load(s.r[kSp] + (code & 0xFF) * 4, 4, value)) s.r[(code >> 8) & 7] = value;
        break;
    }
    case 0x14: // ADR
        s.r[(code >> 8) & 7] = ((pc + 4) & ~3u) + (code & 0xFF) * 4;
        break;
    case 0x15: // ADD Rd, SP, #imm
        s.r[(code >> 8) & 7] = s.r[kSp] + (code & 0xFF) * 4;
        break;
    case 0x16:
    case 0x17: // PUSH and POP mostly on the stack in RAM
        // The mask test picks PUSH and POP out of this group. When their words are not wholly in
        // RAM, miscellaneous passes them on to multiple_transfer.
        if ((code & 0x0600) != 0x0400 || !multiple_transfer_in_ram(s, code, bus, step))
            miscellaneous(s, code, memory, step);
        break;
    case 0x18:
    case 0x19:
        if (!multiple_transfer_in_ram(s, code, bus, step)) multiple_transfer(s, code, memory, step);
        break;
    case 0x1A:
    case 0x1B: {
        unsigned cond = (code >> 8) & 0xF;
        if (cond == 0xE) {
            step.outcome = ThumbOutcome::Undefined;
        } else if (cond == 0xF) {
            step.outcome = ThumbOutcome::Supervisor;
        } else {
            // Ends the block whether or not the branch is taken, since execution may go either way
            // from here.
            step.ends_block = true;
            if (condition_holds(s, cond)) {
                // The offset counts half-words from pc + 4: 0xFE is -2, so -4 bytes, a branch to
                // itself. `taken` is set for conditional branches alone and makes thumb_step add
                // the extra cycles.
                s.r[kPc] = pc + 4 + uint32_t(sign_extend(code & 0xFF, 8) * 2);
                step.taken = true;
            }
        }
        break;
    }
    case 0x1C: // B
        s.r[kPc] = pc + 4 + uint32_t(sign_extend(code & 0x7FF, 11) * 2);
        step.ends_block = true;
        break;
    default:
        step.outcome = ThumbOutcome::Undefined;
        break;
    }
    // an instruction that is not done has changed no register but the pc (a
    // multiple transfer's stores before its fault stay)
    if (step.outcome != ThumbOutcome::Done) s.r[kPc] = pc;
}

} // namespace

ThumbStep thumb_step(ThumbState& s, const ThumbBus& bus) {
    ThumbStep step;
    uint32_t pc = s.r[kPc];
    uint16_t code;
    // The state is tested first, so code reached with t clear is refused even where its address is
    // readable.
    if (!s.t || !fetch(bus, pc, code)) {
        step.outcome = ThumbOutcome::BadFetch;
        step.bad_address = pc;
        return step;
    }
    InsnCost cost = thumb_cost(code);
    // Entered before the instruction runs, so a step with another outcome than Done carries its
    // cycles too.
    step.cycles = cost.cycles;
    step.width = cost.width;
    if (cost.width == 4) {
        uint16_t second;
        if (!fetch(bus, pc + 2, second)) {
            step.outcome = ThumbOutcome::BadFetch;
            // Names the half-word that could not be read, while the pc stays on the instruction's
            // start.
            step.bad_address = pc + 2;
            return step;
        }
        wide(s, code, second, pc, step); // changes nothing unless it is done
        return step;
    }
    execute16(s, bus, code, pc, step);
    if (step.taken) step.cycles += kTakenExtra;
    return step;
}

// `code` must hold the bytes at the current pc, and `size` must come from thumb_block for that pc:
// neither the state bit nor the bounds of a fetch are checked here.
ThumbStep thumb_run_block(ThumbState& s, const ThumbBus& bus, const uint8_t* code, uint32_t size) {
    uint32_t start = s.r[kPc];
    // one step for the block: an instruction sets its fields only where it
    // ends the block or is not done, and then the block returns
    ThumbStep step;
    for (;;) {
        // Indexing by the distance from the start makes it irrelevant which of the flash's two
        // address ranges the pc lies in.
        uint32_t pc = s.r[kPc], at = pc - start;
        uint16_t first = uint16_t(code[at] | code[at + 1] << 8);
        if (first >= 0xE800) {
            wide(s, first, uint16_t(code[at + 2] | code[at + 3] << 8), pc, step);
            // Leaving through the end of the block counts as finished too; the pc is then already
            // on the next block's first instruction.
            if (step.outcome != ThumbOutcome::Done || step.ends_block || s.r[kPc] - start >= size) {
                step.width = 4;
                return step;
            }
        } else {
            execute16(s, bus, first, pc, step);
            if (step.outcome != ThumbOutcome::Done || step.ends_block || s.r[kPc] - start >= size)
                return step;
        }
    }
}

} // namespace emu
