/*
 * Chooses which signals the trace records, by editing left_out against kTable. vcd_select() clears
 * the choice and lets select_name() add back each name in the list, while vcd_select_all()
 * restores the defaults. The names in the error message and the word list are read from the same
 * table.
 */
#include "sim/outputs/trace_signals.h"

#include <cstring>

#include "sim/outputs/vcd.h"

namespace sim::trace {

std::string valid_names() {
    std::string list;
    const char* block = nullptr;
    for (const TraceSignal& s : kTable) {
        // A new block closes the bracket of the one before, which works because a block's signals
        // are adjacent in the table.
        if (!block || std::strcmp(block, s.block) != 0) {
            list += std::string(block ? "), " : "") + s.block + " (";
            block = s.block;
        } else {
            list += ' ';
        }
        list += s.name;
    }
    return list + ")";
}

// A block's name is the block (the power marker is no part of the power
// block); any other name is the signal's.
bool select_name(const std::string& name) {
    // Block names are checked first, so "power" selects out_switch, fan, beeper, uref and iref,
    // but not the optional uref_pwm and iref_pwm.
    bool block = false, found = false;
    for (const TraceSignal& sig : kTable) block = block || name == sig.block;
    for (int s = 0; s < kSignals; ++s)
        if (block ? name == kTable[s].block && !kTable[s].optional : name == kTable[s].name) {
            left_out[s] = false;
            found = true;
        }
    return found;
}

} // namespace sim::trace

namespace sim {

using namespace trace;

bool vcd_select(const std::string& list, std::string& error) {
    for (bool& s : left_out) s = true;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        // Without a further comma the count is huge and substr stops at the end of the list. An
        // empty name matches nothing and is refused.
        std::string name = list.substr(start, comma - start);
        if (!select_name(name)) {
            error = "--vcd-signals: unknown signal '" + name +
                    "'; the blocks and their signals: " + valid_names();
            return false;
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

void vcd_select_all() {
    left_out = by_default();
}

std::vector<std::string> trace_signal_words() {
    std::vector<std::string> words;
    for (const TraceSignal& s : kTable) // a block's signals stand together
        if (words.empty() || words.back() != s.block) words.push_back(s.block);
    for (const TraceSignal& s : kTable) words.push_back(s.name);
    return words;
}

} // namespace sim
