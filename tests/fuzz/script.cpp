// The script language's front half: any bytes as a script. A script that
// parses and asks for a bounded virtual time runs; one that writes files
// (png) is left out. No input may crash the parser or the runner.
#include <sstream>
#include <string>

#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/script/runner.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr uint64_t kLongestRun = 20 * sim::kCyclesPerSecond;
constexpr long long kMostPresses = 40;

bool writes_files(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto words = sim::split_words(line);
        if (!words.empty() && words[0] == "png") return true;
    }
    return false;
}

// Whether the steps end within the bounds: the waits' longest times and the
// presses of the taps (each some tenths of a second).
bool bounded(const std::vector<sim::Step>& steps) {
    uint64_t cycles = 0;
    long long presses = 0;
    for (const sim::Step& step : steps) {
        if (step.kind == sim::Step::Kind::Wait) cycles += step.cycles;
        if (step.kind == sim::Step::Kind::Tap) presses += step.count;
        if (cycles > kLongestRun || presses > kMostPresses) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (writes_files(text)) return 0;
    sim::reset_bench();
    std::vector<sim::Step> steps;
    std::string error;
    if (!sim::parse_script_bytes("fuzz.psu", text, steps, error)) return 0;
    if (!bounded(steps)) return 0;
    std::ostringstream out;
    sim::set_report(&out);
    int status = sim::run_script(steps);
    sim::set_report(nullptr);
    fuzz::check(status >= 0 && status <= 3, "a status of its own: " + std::to_string(status), text);
    return 0;
}
