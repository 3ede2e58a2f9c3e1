// The virtual clock of the bench, counted in core cycles of the chip.
// Board operations charge what they cost on the chip; crossing the deadline
// runs what has come due (the SysTick interrupt, scheduled bench events).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board/board.h"
#include "sim/ground/cycles.h"
#include "sim/host/observers.h"

namespace sim {

inline uint64_t g_now = 0;               // cycles since the bench started
inline uint64_t g_deadline = UINT64_MAX; // earliest cycle at which something is due
void run_due();                          // runs what is due at or before g_now

// A watch on the state the firmware and the bench change: while it is set,
// it is called between every two operations of the firmware (and after
// every bench event) at the time the first of them took effect, so that it
// sees each change at once. The scenario runner's `wait until` is one.
// It is set with set_watch(), which tells the observers (observers.h).
inline void (*g_watch)() = nullptr;

inline void set_watch(void (*watch)()) {
    g_watch = watch;
    set_observing(kWatchObserver, watch != nullptr);
}

// charge() where the caller knows that no watch is set (no observer).
inline void charge_unwatched(uint64_t cycles) {
    g_now += cycles;
    if (g_now >= g_deadline) run_due();
}

// Advance the clock by what an operation costs on the chip.
inline void charge(uint64_t cycles) {
    if (g_watch) [[unlikely]]
        g_watch();
    charge_unwatched(cycles);
}

inline uint64_t now() {
    return g_now;
}
inline uint64_t now_us() {
    return g_now / kCyclesPerUs;
}
inline uint64_t us_to_cycles(uint64_t us) {
    return us * kCyclesPerUs;
}
inline uint64_t ms_to_cycles(uint64_t ms) {
    return ms * 1000 * kCyclesPerUs;
}

// SysTick as the chip holds it: the handler runs each time the clock passes
// the next multiple of the reload since SysTick_Config.
void systick_start(uint32_t reload);
void systick_stop();
uint64_t tick_count(); // ticks delivered since the bench started

// Scheduled bench events, run in time order with now() equal to their time.
using EventId = uint64_t;
EventId schedule(uint64_t at_cycle, std::function<void()> fn);
void cancel(EventId id);

// An event of the unit that a snapshot holds: it is known by its kind's name,
// and read back as the kind's function. A snapshot refuses to hold any other
// (a window's or a script's events are not the unit's).
struct KeptEvent {
    const char* name;
    void (*fn)();
};
// Registers a kind (from a static initialiser) and schedules one of it.
bool keep_event_kind(const KeptEvent& kind);
EventId schedule_kept(uint64_t at_cycle, const KeptEvent& kind);
// Whether every pending event is of a kept kind; if not, which one is not.
bool events_all_kept(std::string& first_other);
// The events not of a kept kind (a script's, a window's) that have run: a
// run gone back to a state before one of them would not meet it again.
uint64_t outside_events_run();
// While set, a restore leaves the pending events that are not the unit's as
// they are (a debugger that goes back in the unit's own run: the world
// outside the unit goes on as it was), and takes none from the snapshot.
void keep_outside_events_at_restore(bool keep);

// Advance the clock to `cycle` without a running firmware (power off),
// running due events on the way.
void idle_until(uint64_t cycle);

// How many bench events (the SysTick among them) have run since the bench
// started: a pass in which none ran saw no input change from the bench.
uint64_t events_run();

// Bring the clock back to the start (a fresh bench).
void reset_clock();

} // namespace sim
