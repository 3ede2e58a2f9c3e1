/*
 * Runs gdb's condition bytecode on a small stack machine of 64-bit values. agent_expression_valid
 * walks the code once in a straight line before it is accepted; agent_condition_holds then steps a
 * fresh Machine through it, reading registers and memory through the AgentTarget callbacks. Every
 * helper reports trouble by returning false, and that ends the run with the answer true, so a
 * broken condition stops the core instead of hiding the breakpoint.
 */
#include "emu/gdb/agent_expression.h"

#include <algorithm>
#include <vector>

namespace emu {
namespace {

// The values are gdb's own opcode numbers, so they cannot be renumbered. operand_bytes also tests
// them by range, which relies on their order.
enum Op : uint8_t {
    kAdd = 0x02,
    kSub = 0x03,
    kMul = 0x04,
    kDivSigned = 0x05,
    kDivUnsigned = 0x06,
    kRemSigned = 0x07,
    kRemUnsigned = 0x08,
    kLsh = 0x09,
    kRshSigned = 0x0a,
    kRshUnsigned = 0x0b,
    kLogNot = 0x0e,
    kBitAnd = 0x0f,
    kBitOr = 0x10,
    kBitXor = 0x11,
    kBitNot = 0x12,
    kEqual = 0x13,
    kLessSigned = 0x14,
    kLessUnsigned = 0x15,
    kExt = 0x16,
    kRef8 = 0x17,
    kRef16 = 0x18,
    kRef32 = 0x19,
    kRef64 = 0x1a,
    kIfGoto = 0x20,
    kGoto = 0x21,
    kConst8 = 0x22,
    kConst16 = 0x23,
    kConst32 = 0x24,
    kConst64 = 0x25,
    kReg = 0x26,
    kEnd = 0x27,
    kDup = 0x28,
    kPop = 0x29,
    kZeroExt = 0x2a,
    kSwap = 0x2b,
    kPick = 0x32,
    kRot = 0x33,
};

// A push beyond this depth fails, which makes the condition count as true.
constexpr size_t kMaxStack = 64;
constexpr unsigned kMaxSteps = 10000; // a condition that loops is refused at this

// Bytes of the operand that follows an opcode; -1 for an opcode not taken.
int operand_bytes(uint8_t op) {
    switch (op) {
    case kExt:
    case kZeroExt:
    case kConst8:
    case kPick:
        return 1;
    case kIfGoto:
    case kGoto:
    case kConst16:
    case kReg:
        return 2;
    case kConst32:
        return 4;
    case kConst64:
        return 8;
    default: {
        // The two ranges leave out 0x0c and 0x0d, which lie between kRshUnsigned and kLogNot and
        // are refused with -1.
        bool arithmetic =
            (op >= kAdd && op <= kRshUnsigned) || (op >= kLogNot && op <= kLessUnsigned);
        bool memory = op >= kRef8 && op <= kRef64;
        bool stack = op == kEnd || op == kDup || op == kPop || op == kSwap || op == kRot;
        return arithmetic || memory || stack ? 0 : -1;
    }
    }
}

// With 0 or -1 bytes the loop does not run and the result is 0, so step can call this before it
// knows whether the opcode has an operand.
uint64_t operand(const std::string& code, size_t at, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | uint8_t(code[at + k]); // big-endian
    return v;
}

// Flipping the sign bit and then subtracting it copies it upwards: 0xFF with 8 bits gives 0x7F,
// less 0x80, which is -1. Widths of 64 and more return early because the shifts would be
// undefined; a width of 0 must be kept out by the caller, as kExt does.
int64_t sign_extend(uint64_t v, unsigned bits) {
    if (bits >= 64) return int64_t(v);
    uint64_t sign = uint64_t(1) << (bits - 1);
    v &= (sign << 1) - 1;
    return int64_t((v ^ sign) - sign);
}

struct Machine {
    const std::string& code;
    const AgentTarget& target;
    std::vector<uint64_t> stack;

    bool pop(uint64_t& v) {
        if (stack.empty()) return false;
        v = stack.back();
        stack.pop_back();
        return true;
    }
    bool push(uint64_t v) {
        if (stack.size() >= kMaxStack) return false;
        stack.push_back(v);
        return true;
    }
    // The top of the stack is the right-hand operand: 7 pushed before 2 makes kSub give 5. A zero
    // divisor returns false, and so does an opcode that has no case here.
    bool binary(uint8_t op) {
        uint64_t b, a;
        if (!pop(b) || !pop(a)) return false;
        int64_t sa = int64_t(a), sb = int64_t(b);
        switch (op) {
        case kAdd:
            return push(a + b);
        case kSub:
            return push(a - b);
        case kMul:
            return push(a * b);
        case kDivSigned:
            return sb != 0 && push(uint64_t(sa / sb));
        case kDivUnsigned:
            return b != 0 && push(a / b);
        case kRemSigned:
            return sb != 0 && push(uint64_t(sa % sb));
        case kRemUnsigned:
            return b != 0 && push(a % b);
        // C++ leaves a shift of a 64-bit value by 64 or more undefined, so the three shifts spell
        // out that result: 0, or all sign bits for the signed right shift.
        case kLsh:
            return push(b >= 64 ? 0 : a << b);
        case kRshSigned:
            return push(uint64_t(b >= 64 ? (sa < 0 ? -1 : 0) : sa >> b));
        case kRshUnsigned:
            return push(b >= 64 ? 0 : a >> b);
        case kBitAnd:
            return push(a & b);
        case kBitOr:
            return push(a | b);
        case kBitXor:
            return push(a ^ b);
        case kEqual:
            return push(a == b);
        case kLessSigned:
            return push(sa < sb);
        case kLessUnsigned:
            return push(a < b);
        }
        return false;
    }
    // Replaces the address on top of the stack by the value read there; only the low 32 bits of
    // the address count.
    bool ref(unsigned size) {
        uint64_t address, v;
        return pop(address) && target.read(uint32_t(address), size, v) && push(v);
    }
    // One instruction at `pc`; false when the expression cannot go on.
    bool step(size_t& pc, bool& done) {
        uint8_t op = uint8_t(code[pc]);
        int n = operand_bytes(op);
        uint64_t arg = operand(code, pc + 1, n);
        // Moves past the operand before the instruction runs, so that a jump can simply overwrite
        // pc. Jump targets are offsets from the start of the code.
        pc += 1 + size_t(n);
        uint64_t a, b, c;
        switch (op) {
        case kLogNot:
            return pop(a) && push(a == 0);
        case kBitNot:
            return pop(a) && push(~a);
        case kExt:
            return arg > 0 && pop(a) && push(uint64_t(sign_extend(a, unsigned(arg))));
        case kZeroExt:
            return pop(a) && push(arg >= 64 ? a : a & ((uint64_t(1) << arg) - 1));
        case kRef8:
            return ref(1);
        case kRef16:
            return ref(2);
        case kRef32:
            return ref(4);
        case kRef64:
            return ref(8);
        case kIfGoto:
            if (!pop(a)) return false;
            if (a) pc = size_t(arg);
            return true;
        case kGoto:
            pc = size_t(arg);
            return true;
        case kConst8:
        case kConst16:
        case kConst32:
        case kConst64:
            return push(arg);
        case kReg:
            return push(target.reg(unsigned(arg)));
        case kEnd:
            done = true;
            return true;
        case kDup:
            return pop(a) && push(a) && push(a);
        case kPop:
            return pop(a);
        case kSwap:
            return pop(b) && pop(a) && push(b) && push(a);
        case kPick:
            // Pick 0 copies the top entry; an index at or beyond the depth is refused before it
            // can read outside the stack.
            if (arg >= stack.size()) return false;
            return push(stack[stack.size() - 1 - arg]);
        case kRot:
            // The top entry goes below the two others: 1 2 3, with 3 on top, becomes 3 1 2.
            return pop(c) && pop(b) && pop(a) && push(c) && push(a) && push(b);
        default:
            return binary(op);
        }
    }
};

} // namespace

// Checks that every opcode is known and has its whole operand: 22 05 27 moves from 0 to 2 to 3 and
// passes, while a lone 22 lacks its byte and fails. Jump targets and stack depth are left to the
// run.
bool agent_expression_valid(const std::string& code) {
    size_t pc = 0;
    while (pc < code.size()) {
        int n = operand_bytes(uint8_t(code[pc]));
        if (n < 0 || pc + 1 + size_t(n) > code.size()) return false;
        pc += 1 + size_t(n);
    }
    return !code.empty();
}

bool agent_condition_holds(const std::string& code, const AgentTarget& target) {
    Machine machine{code, target, {}};
    size_t pc = 0;
    bool done = false;
    for (unsigned steps = 0; !done; ++steps) {
        // The bounds are checked again at each step because a jump can land past the end or inside
        // an operand. An unknown opcode met that way counts as having no operand here, and step
        // then refuses it.
        if (steps == kMaxSteps || pc >= code.size() ||
            pc + 1 + size_t(std::max(0, operand_bytes(uint8_t(code[pc])))) > code.size() ||
            !machine.step(pc, done))
            return true;
    }
    uint64_t value;
    // The result is the top of the stack at kEnd; an empty stack counts as true.
    return !machine.pop(value) || value != 0;
}

} // namespace emu
