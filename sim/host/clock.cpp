#include "sim/host/clock.h"

#include <algorithm>
#include <vector>

#include "sim/host/firmware_process.h"
#include "sim/host/passes.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace sim {
namespace {

struct Event {
    uint64_t at;
    EventId id;
    std::function<void()> fn;
    const KeptEvent* kept = nullptr; // the kind a snapshot knows it by
};

std::vector<Event> events; // kept sorted by (at, id)
EventId next_id = 1;
uint64_t systick_reload = 0;
uint64_t systick_next = UINT64_MAX;
uint64_t ticks = 0;
uint64_t events_done = 0;
uint64_t outside_done = 0; // of those, events that are not the unit's
bool in_run_due = false;
bool keep_outside = false; // a restore leaves the events that are not the unit's

EventId insert_event(Event ev);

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
            if (!ev.kept) ++outside_done;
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
    return insert_event({std::max(at_cycle, g_now), next_id++, std::move(fn)});
}

EventId schedule_kept(uint64_t at_cycle, const KeptEvent& kind) {
    return insert_event({std::max(at_cycle, g_now), next_id++, kind.fn, &kind});
}

namespace {

EventId insert_event(Event ev) {
    EventId id = ev.id;
    auto pos =
        std::upper_bound(events.begin(), events.end(), ev, [](const Event& a, const Event& b) {
            return a.at < b.at || (a.at == b.at && a.id < b.id);
        });
    events.insert(pos, std::move(ev));
    update_deadline();
    return id;
}

std::vector<const KeptEvent*>& event_kinds() {
    static std::vector<const KeptEvent*> kinds;
    return kinds;
}

// The clock in a snapshot: the time, SysTick and every pending event by its
// kind, with its id (events of one instant run in the order of their ids).
// The counts of events made and run are not the snapshot's: they only ever
// grow (an event made after a restore comes after every restored one, as
// it did after the snapshot), and the pass after a restore is not compared
// with the one before.
struct ClockState {
    uint64_t now, systick_reload, systick_next, ticks;
};

// Only the unit's own events: the others (a script's, a window's) are the
// world outside the unit, which a run from the snapshot brings its own of.
void save_clock(SnapshotWriter& w) {
    w.value(ClockState{g_now, systick_reload, systick_next, ticks});
    uint64_t kept = 0;
    for (const Event& ev : events) kept += ev.kept != nullptr;
    w.value(kept);
    for (const Event& ev : events) {
        if (!ev.kept) continue;
        w.value(ev.at);
        w.value(ev.id);
        w.text(ev.kept->name);
    }
}

const KeptEvent* kind_named(const std::string& name) {
    for (const KeptEvent* kind : event_kinds())
        if (name == kind->name) return kind;
    return nullptr;
}

void load_clock(SnapshotReader& r) {
    auto c = r.value<ClockState>();
    g_now = c.now;
    systick_reload = c.systick_reload;
    systick_next = c.systick_next;
    ticks = c.ticks;
    std::vector<Event> outside;
    if (keep_outside)
        for (Event& ev : events)
            if (!ev.kept) outside.push_back(std::move(ev));
    events.clear();
    uint64_t count = r.value<uint64_t>();
    for (uint64_t k = 0; k < count && !r.failed(); ++k) {
        uint64_t at = r.value<uint64_t>();
        EventId id = r.value<EventId>();
        const KeptEvent* kind = kind_named(r.text());
        if (!kind) {
            r.fail(); // a kind this build does not have
            break;
        }
        events.push_back({at, id, kind->fn, kind});
        next_id = std::max(next_id, id + 1);
    }
    for (Event& ev : outside) insert_event(std::move(ev));
    update_deadline();
    forget_last_pass();
}

const bool kept = keep_in_snapshots({"clock", save_clock, load_clock});

} // namespace

uint64_t outside_events_run() {
    return outside_done;
}

void keep_outside_events_at_restore(bool keep) {
    keep_outside = keep;
}

bool keep_event_kind(const KeptEvent& kind) {
    event_kinds().push_back(&kind);
    return true;
}

bool events_all_kept(std::string& first_other) {
    for (const Event& ev : events)
        if (!ev.kept) {
            first_other = "an event at " + std::to_string(ev.at / kCyclesPerUs) + " us";
            return false;
        }
    return true;
}

void cancel(EventId id) {
    std::erase_if(events, [id](const Event& e) { return e.id == id; });
    update_deadline();
}

void reset_clock() {
    events.clear();
    next_id = 1;
    g_now = 0;
    systick_reload = 0;
    systick_next = UINT64_MAX;
    ticks = 0;
    update_deadline(); // events_done goes on counting: a pass never spans a reset
}

} // namespace sim
