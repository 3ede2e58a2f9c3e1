/*
 * Turns the text a script printed into one map per state and stops the process when a value breaks
 * a rule; the targets run a script, pass its output to states_of, then check the maps.
 */
#include "tests/fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fuzz {

void broken(const std::string& what, const std::string& story) {
    std::fprintf(stderr, "invariant broken: %s\n--- the scenario:\n%s\n", what.c_str(),
                 story.c_str());
    std::abort();
}

std::vector<State> states_of(const std::string& out) {
    std::vector<State> states;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        // A time_us line opens a new map, so it must come first in each state; items before the
        // first one are dropped.
        if (name == "time_us") states.emplace_back();
        if (states.empty()) continue;
        char* end = nullptr;
        long long value = std::strtoll(line.c_str() + eq + 1, &end, 10);
        // Only a value that is a whole decimal number is kept: "500" is stored, "41.5" stops at
        // the point and is skipped.
        if (end && *end == '\0') states.back()[name] = value;
    }
    return states;
}

void check_settings_in_range(const State& state, const std::string& story) {
    struct Range {
        const char* item;
        long long low, high;
    };
    // the keys stop at these, and a record's restore takes nothing past
    // them; the charge only adds, from 0
    const Range ranges[] = {
        {"Uset", 0, 2001}, {"Iset", 0, 2001}, {"Fset", 1, 500499},     {"duty", 0, 100},
        {"reg", 0, 5},     {"oute", 0, 1},    {"Cmem", 0, 2147483647},
    };
    for (const Range& r : ranges) {
        auto it = state.find(r.item);
        // A missing item aborts here, so the next line never dereferences end().
        check(it != state.end(), std::string("no state item ") + r.item, story);
        check(it->second >= r.low && it->second <= r.high,
              std::string(r.item) + "=" + std::to_string(it->second) + " out of its range", story);
    }
}

} // namespace fuzz
