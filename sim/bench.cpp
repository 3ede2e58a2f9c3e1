#include "sim/bench.h"

#include <sstream>
#include <vector>

#include "core/main_loop.h"
#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/scenario.h"

namespace sim {
namespace {

std::vector<std::function<void()>>& resets() {
    static std::vector<std::function<void()>> fns;
    return fns;
}

} // namespace

bool on_bench_reset(std::function<void()> fn) {
    resets().push_back(std::move(fn));
    return true;
}

void reset_bench() {
    reset_clock();
    clear_halt();
    inputs = Inputs{};
    beep_record = BeepRecord{};
    on_keys_read = nullptr;
    for (auto& fn : resets()) fn();
    chip_reset();
    reset_firmware_globals();
}

void run_loop_until(uint64_t cycle) {
    while (now() < cycle) main_loop_pass();
}

int run_script_text(const std::string& script, std::string& out, std::string* error) {
    std::vector<Step> steps;
    std::string err;
    std::istringstream in(script);
    if (!parse_script(in, steps, err)) {
        if (error) *error = err;
        return 2;
    }
    std::ostringstream captured;
    set_report(&captured);
    int status = run_script(steps);
    set_report(nullptr);
    out = captured.str();
    return status;
}

} // namespace sim
