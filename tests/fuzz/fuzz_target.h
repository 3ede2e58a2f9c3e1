// What the fuzz targets share: the entry point libFuzzer calls (and the
// replay driver, in a build without libFuzzer), a check that stops the run
// as a finding, and the bench's state read back after a script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A broken invariant: printed with the input's story, then abort(), which
// libFuzzer keeps as a crash.
[[noreturn]] void broken(const std::string& what, const std::string& story);

inline void check(bool holds, const std::string& what, const std::string& story) {
    if (!holds) broken(what, story);
}

using State = std::map<std::string, long long>;

// Every `print state` of a script's output, in order (text items left out).
std::vector<State> states_of(const std::string& out);

// The settings a unit can hold, from its keys or a record: in their ranges.
void check_settings_in_range(const State& state, const std::string& story);

} // namespace fuzz
