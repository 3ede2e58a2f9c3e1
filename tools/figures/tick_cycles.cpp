// Prints the virtual time, in core cycles, of the tick work and the
// per-second work on the measurement screen: the voltage screen with the
// output on into a load, redrawn every tick, without and with a key press.
#include <algorithm>
#include <cstdio>

#include "core/keys.h"
#include "core/main_loop.h"
#include "core/tick.h"
#include "measure/protection.h"
#include "output/setpoints.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/models/power_stage.h"
#include "storage/settings.h"

namespace {

struct Longest {
    uint64_t tick = 0, second = 0;
};

// The passes of the main loop, with the two pieces timed.
Longest run_for(uint64_t cycles) {
    Longest longest;
    uint64_t end = sim::now() + cycles;
    while (sim::now() < end) {
        trip_check();
        save_line_check();
        if (Dsec_fl) {
            uint64_t t0 = sim::now();
            tick_work();
            longest.tick = std::max(longest.tick, sim::now() - t0);
        }
        if (sec_fl) {
            uint64_t t0 = sim::now();
            second_work();
            longest.second = std::max(longest.second, sim::now() - t0);
        }
    }
    return longest;
}

void report(const char* what, uint64_t cycles) {
    std::printf("%-52s %9llu cycles  %8.3f ms\n", what, (unsigned long long)cycles,
                double(cycles) * 1000.0 / double(sim::kCyclesPerSecond));
}

} // namespace

int main() {
    sim::reset_bench();
    start_up();
    sim::set_load_ohms(10);
    Uset = 500;
    sim::inputs.keys_held = KEY_OUTPUT;
    run_for(sim::ms_to_cycles(150)); // one tick: the output goes on
    sim::inputs.keys_held = 0;
    Longest idle = run_for(5 * sim::kCyclesPerSecond);
    sim::inputs.keys_held = KEY_UP;
    Longest up = run_for(sim::kCyclesPerSecond);
    sim::inputs.keys_held = KEY_OUTPUT;
    Longest output = run_for(sim::ms_to_cycles(150));
    sim::inputs.keys_held = 0;
    std::printf("measurement screen, output on into 10 ohm (tick budget %llu cycles)\n",
                (unsigned long long)TICK_RELOAD);
    report("tick work, no key", idle.tick);
    report("tick work, Up held (click, setpoint, reference)", up.tick);
    report("tick work, Output key (toggle, save, beep, wait)", output.tick);
    report("per-second work (charge, mAh text, thermal)", idle.second);
    return 0;
}
