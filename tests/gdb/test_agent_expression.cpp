// Breakpoint conditions in gdb's agent-expression bytecode, as the server
// evaluates them: the opcodes gdb emits for comparisons of globals and
// registers, and the expressions it must refuse or treat as holding.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "emu/gdb/agent_expression.h"

namespace {

// A memory of a few words and registers r0 = 7, r1 = -2.
emu::AgentTarget target() {
    // The map is static because the lambdas returned below use it without capturing it, after this
    // function has ended. Its first four bytes are the little-endian word 1.
    static const std::map<uint32_t, uint8_t> memory = {
        {0x20000090, 1}, {0x20000091, 0}, {0x20000092, 0}, {0x20000093, 0}, {0x20000094, 0xFE}};
    // Registers come back zero-extended, so r1 reads as 0xFFFFFFFE, and a condition that wants -2
    // has to sign-extend it first.
    return {[](unsigned n) { return n == 0   ? 7u
                                    : n == 1 ? uint32_t(-2)
                                             : 0u; },
            [](uint32_t address, unsigned size, uint64_t& value) {
                value = 0;
                // Bytes are taken from the highest address down, so 1, 0, 0, 0 in memory becomes
                // 1. One absent byte fails the whole read.
                for (unsigned k = size; k-- > 0;) {
                    auto byte = memory.find(address + k);
                    if (byte == memory.end()) return false;
                    value = value << 8 | byte->second;
                }
                return true;
            }};
}

// Appending byte by byte keeps the zeros inside the bytecode, which building from a C string would
// cut off.
std::string code(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += char(b);
    return out;
}

TEST(AgentExpression, ConditionsAsGdbCompilesThem) {
    struct Case {
        const char* what;
        std::string bytecode;
        bool holds;
    };
    // The operand of 0x20 is a 16-bit offset from the start of the bytecode: 0, 8 lands on the
    // constant 5 when the popped value is not zero, and otherwise the constant 0 before it
    // decides. The byte 0xFE is -2 once extended from 8 bits, so it is below zero, but 254 without
    // that.
    const Case cases[] = {
        // g_sw == 1: const32 address, ref32, ext 32, const8 1, equal, end
        {"a global equal", code({0x24, 0x20, 0, 0, 0x90, 0x19, 0x16, 32, 0x22, 1, 0x13, 0x27}),
         true},
        {"a global not equal", code({0x24, 0x20, 0, 0, 0x90, 0x19, 0x22, 2, 0x13, 0x27}), false},
        {"a signed byte below zero",
         code({0x24, 0x20, 0, 0, 0x94, 0x17, 0x16, 8, 0x22, 0, 0x14, 0x27}), true},
        {"the same byte unsigned", code({0x24, 0x20, 0, 0, 0x94, 0x17, 0x22, 0, 0x15, 0x27}),
         false},
        {"a register", code({0x26, 0, 0, 0x22, 7, 0x13, 0x27}), true},
        {"r1 + 2 == 0", code({0x26, 0, 1, 0x16, 32, 0x22, 2, 0x02, 0x16, 32, 0x0e, 0x27}), true},
        {"a jump over a false", code({0x22, 1, 0x20, 0, 8, 0x22, 0, 0x27, 0x22, 5, 0x27}), true},
        {"no jump: the false", code({0x22, 0, 0x20, 0, 8, 0x22, 0, 0x27, 0x22, 5, 0x27}), false},
        {"a read outside the memory holds", code({0x24, 0x30, 0, 0, 0, 0x19, 0x27}), true},
        {"a division by zero holds", code({0x22, 1, 0x22, 0, 0x06, 0x27}), true},
        {"an empty stack holds", code({0x02, 0x27}), true},
        {"a loop is cut short and holds", code({0x21, 0, 0}), true},
    };
    for (const Case& c : cases) {
        // Validity is a matter of form alone: the division by zero and the endless loop pass here
        // and only show when evaluated.
        EXPECT_TRUE(emu::agent_expression_valid(c.bytecode)) << c.what;
        EXPECT_EQ(emu::agent_condition_holds(c.bytecode, target()), c.holds) << c.what;
    }
}

TEST(AgentExpression, RefusesWhatIsNoCondition) {
    EXPECT_FALSE(emu::agent_expression_valid("")) << "empty";
    EXPECT_FALSE(emu::agent_expression_valid(code({0x0d, 4}))) << "trace_quick";
    EXPECT_FALSE(emu::agent_expression_valid(code({0x01}))) << "float";
    // The constant opcode 0x24 needs four operand bytes and finds two.
    EXPECT_FALSE(emu::agent_expression_valid(code({0x24, 0x20, 0}))) << "an operand cut short";
}

} // namespace
