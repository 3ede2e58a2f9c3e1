#include "sim/host/bench.h"

#include <vector>

#include "core/main_loop.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/passes.h"

namespace sim {
namespace {

// A static inside a function is built at its first use, so a model's static initialiser in another
// source file can register before this file's own statics are set up.
std::vector<std::function<void()>>& resets() {
    static std::vector<std::function<void()>> fns;
    return fns;
}

} // namespace

// The result carries no news; it lets a model register by initialising a namespace-scope constant.
bool on_bench_reset(std::function<void()> fn) {
    resets().push_back(std::move(fn));
    return true;
}

void reset_bench() {
    reset_clock();
    clear_halt();
    renew(inputs);
    renew(beep_record);
    on_keys_read = nullptr;
    for (auto& fn : resets()) fn();
    chip_reset();
    reset_firmware_globals();
}

// The clock is tested only between passes, so it may end later than `cycle`. For a cycle already
// reached no pass runs, and cancel removes the unused event.
void run_loop_until(uint64_t cycle) {
    // The end is an event of its own, so that no skip of idle passes runs
    // past it.
    EventId end = schedule(cycle, [] {});
    bool owned = loop_owned();
    set_loop_owned(true);
    while (now() < cycle) main_loop_pass();
    set_loop_owned(owned);
    cancel(end);
}

} // namespace sim
