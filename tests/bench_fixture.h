// Test fixtures on the substitute board.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/clock.h"

// Every test starts on a fresh bench with the firmware's globals at their
// initial values.
class BenchTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset_bench(); }
    void TearDown() override { sim::reset_bench(); }
};

// Runs a script and returns what it printed; fails the test on a non-zero exit.
inline std::string run_script_ok(const std::string& script) {
    std::string out, error;
    int status = sim::run_script_text(script, out, &error);
    EXPECT_EQ(status, 0) << error;
    return out;
}

// The name=value lines of the last `print state` in a script's output.
inline std::map<std::string, std::string> last_state(const std::string& out) {
    std::map<std::string, std::string> state;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (line.compare(0, eq, "time_us") == 0) state.clear();
        state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

// Every `print state` of a script's output, in order.
inline std::vector<std::map<std::string, std::string>> all_states(const std::string& out) {
    std::vector<std::map<std::string, std::string>> states;
    size_t at = 0;
    while ((at = out.find("time_us=", at)) != std::string::npos) {
        size_t next = out.find("time_us=", at + 1);
        states.push_back(last_state(out.substr(at, next - at)));
        at = next;
    }
    return states;
}

inline long long state_int(const std::map<std::string, std::string>& s, const std::string& name) {
    auto it = s.find(name);
    if (it == s.end()) {
        ADD_FAILURE() << "no state item " << name;
        return -1;
    }
    return std::stoll(it->second);
}
