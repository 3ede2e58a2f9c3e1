#include "sim/host/clock.h"

#include <algorithm>
#include <vector>

#include "sim/host/firmware_process.h"
#include "sim/host/signals.h"

namespace sim {
namespace {

struct Event {
    uint64_t at;
    EventId id;
    std::function<void()> fn;
};

std::vector<Event> events; // kept sorted by (at, id)
EventId next_id = 1;
uint64_t systick_reload = 0;
uint64_t systick_next = UINT64_MAX;
uint64_t ticks = 0;
uint64_t events_done = 0;
bool in_run_due = false;

void update_deadline() {
    g_deadline = systick_next;
    if (!events.empty()) g_deadline = std::min(g_deadline, events.front().at);
}

// Runs everything due at or before `target`, in time order, with the clock
// showing each one's own time; leaves the clock at `target`.
void run_until(uint64_t target) {
    in_run_due = true;
    for (;;) {
        uint64_t next = systick_next;
        if (!events.empty()) next = std::min(next, events.front().at);
        if (next > target) break;
        g_now = next;
        ++events_done;
        if (next == systick_next) {
            systick_next += systick_reload;
            ++ticks;
            SysTick_Handler();
        } else {
            Event ev = std::move(events.front());
            events.erase(events.begin());
            ev.fn();
            pins_changed.raise(); // a bench event may change the chip's inputs
        }
        if (g_watch) g_watch();
        if (halt_pending()) {
            target = g_now; // the world stops where the halt was asked for
            break;
        }
    }
    g_now = target;
    update_deadline();
    in_run_due = false;
}

} // namespace

// Out of line: the charges that reach it are few, and each charge's own path
// stays short.
[[gnu::noinline]] void run_due() {
    if (in_run_due) return; // an event that charges time does not nest
    run_until(g_now);
    if (halt_pending() && firmware_running()) halt_firmware();
}

void idle_until(uint64_t cycle) {
    if (cycle > g_now) run_until(cycle);
}

void systick_start(uint32_t reload) {
    systick_reload = reload;
    systick_next = g_now + reload;
    update_deadline();
}

void systick_stop() {
    systick_next = UINT64_MAX;
    update_deadline();
}

uint64_t tick_count() {
    return ticks;
}

uint64_t events_run() {
    return events_done;
}

EventId schedule(uint64_t at_cycle, std::function<void()> fn) {
    Event ev{std::max(at_cycle, g_now), next_id++, std::move(fn)};
    auto pos =
        std::upper_bound(events.begin(), events.end(), ev, [](const Event& a, const Event& b) {
            return a.at < b.at || (a.at == b.at && a.id < b.id);
        });
    events.insert(pos, std::move(ev));
    update_deadline();
    return next_id - 1;
}

void cancel(EventId id) {
    std::erase_if(events, [id](const Event& e) { return e.id == id; });
    update_deadline();
}

void reset_clock() {
    events.clear();
    g_now = 0;
    systick_reload = 0;
    systick_next = UINT64_MAX;
    ticks = 0;
    update_deadline(); // events_done goes on counting: a pass never spans a reset
}

} // namespace sim
