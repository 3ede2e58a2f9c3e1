// Breakpoint conditions evaluated in the server: gdb compiles a condition
// into its agent-expression bytecode and sends it with the breakpoint (Z0
// with ";X" parts), so that a breakpoint whose condition is false costs no
// round trip to gdb. The bytecode reads the core's registers and memory;
// any opcode that is not for a condition (tracing, floats) refuses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace emu {

struct AgentTarget {
    std::function<uint32_t(unsigned regnum)> reg;
    // false where the memory cannot be read
    std::function<bool(uint32_t address, unsigned size, uint64_t& value)> read;
};

// Whether the bytecode is one the evaluator takes (checked when the
// breakpoint is set).
bool agent_expression_valid(const std::string& bytecode);

// The condition's value: true when it holds, or when it cannot be evaluated
// (a fault of the expression stops the core, as gdb would).
bool agent_condition_holds(const std::string& bytecode, const AgentTarget& target);

} // namespace emu
