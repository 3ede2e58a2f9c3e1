/*
 * Holds the cycle costs in force, which start as the calibrated ones, and lets a text list
 * overwrite some of them. Names, calibrated costs and the table in force share one index, the
 * CostKind value. set_costs looks up each name, parses its cycles into a scratch copy and
 * publishes that copy at the end.
 */
#include "board/sim/costs.h"

#include <algorithm>

#include "board/sim/cost_table.h"
#include "sim/ground/values.h"

namespace sim {
namespace {

constexpr const char* kNames[] = {"op",     "keys",       "save_line", "frame",
                                  "repeat", "command",    "bus_line",  "bus_read",
                                  "adc",    "delay_call", "set_up"};

// These checks catch a missing or extra entry, not two swapped ones: the order must be kept by
// hand.
static_assert(sizeof kNames / sizeof kNames[0] == kCostKinds, "one name for each kind");
static_assert(sizeof kCalibratedCosts / sizeof kCalibratedCosts[0] == kCostKinds,
              "one calibrated cost for each kind");

int kind_named(const std::string& name) {
    for (int k = 0; k < kCostKinds; ++k)
        if (name == kNames[k]) return k;
    return -1;
}

// A count of cycles of at most nine digits.
bool parse_cycles(const std::string& text, uint64_t& cycles) {
    return text.size() <= 9 && parse_whole(text, 999999999, cycles);
}

} // namespace

// The asserts do not count this list: a new kind left out here would silently cost 0.
uint64_t cost_cycles[kCostKinds] = {
    kCalibratedCosts[0], kCalibratedCosts[1], kCalibratedCosts[2],  kCalibratedCosts[3],
    kCalibratedCosts[4], kCalibratedCosts[5], kCalibratedCosts[6],  kCalibratedCosts[7],
    kCalibratedCosts[8], kCalibratedCosts[9], kCalibratedCosts[10],
};

const char* cost_name(int kind) {
    return kind >= 0 && kind < kCostKinds ? kNames[kind] : "";
}

bool set_costs(const std::string& list, std::string& error) {
    // Nothing changes unless the whole list is good.
    uint64_t replaced[kCostKinds];
    std::copy(cost_cycles, cost_cycles + kCostKinds, replaced);
    size_t at = 0;
    // With <=, a trailing comma yields one more, empty item: in "op=5," at reaches 5, the size,
    // and the list is refused. An empty list fails likewise.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(at, end - at);
        size_t eq = item.find('=');
        int kind = eq == std::string::npos ? -1 : kind_named(item.substr(0, eq));
        // A name given twice keeps its last value.
        if (kind < 0 || !parse_cycles(item.substr(eq + 1), replaced[kind])) {
            error = "--costs: expected NAME=CYCLES[,...] with NAME one of op, keys, save_line, "
                    "frame, repeat, command, bus_line, bus_read, adc, delay_call, set_up, and "
                    "CYCLES up to 9 digits, not '" +
                    item + "'";
            return false;
        }
        at = end + 1;
    }
    std::copy(replaced, replaced + kCostKinds, cost_cycles);
    return true;
}

} // namespace sim
