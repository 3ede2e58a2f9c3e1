// The timer outputs: the beeper's tone, the generator's wave and the
// references' pins, edge by edge from their timers' registers.
#include "sim/outputs/trace_parts.h"

#include <algorithm>

namespace sim::trace {

int level_in_period(const Wave& v, uint64_t at) {
    return at - v.period_start < v.now.high_cycles ? 1 : 0;
}

void start_next_period(Wave& v) {
    v.period_start += v.now.period_cycles;
    if (v.pending) v.now = v.next;
    v.pending = false;
}

// The time of the wave's next edge at or before `limit`, kNever if none.
uint64_t wave_next(Wave& v, uint64_t limit) {
    if (!v.running || !v.driven || !recorded(v.signal)) return kNever;
    for (;;) {
        v.next_is_fall = v.level == 1 && !v.now.steady();
        if (v.next_is_fall) return v.period_start + v.now.high_cycles;
        uint64_t end = v.period_start + v.now.period_cycles;
        if (end > limit) return kNever;
        const PwmWave& after = v.pending ? v.next : v.now;
        if ((after.steady_level() ? 1 : 0) != v.level) return end;
        if (!v.pending && v.now.steady()) return kNever;
        start_next_period(v); // no edge where this period ends
    }
}

void wave_pop(Wave& v, uint64_t at) {
    if (!v.next_is_fall) start_next_period(v);
    v.level = level_in_period(v, at);
    emit(v.signal, v.level, at);
}

// The wave's periods up to `at`, where a new setting may come.
void wave_catch_up(Wave& v, uint64_t at) {
    if (!v.running || at < v.period_start) return;
    while (v.pending && v.period_start + v.now.period_cycles <= at) start_next_period(v);
    v.period_start += (at - v.period_start) / v.now.period_cycles * v.now.period_cycles;
}

void wave_follow(Wave& v, bool running, bool driven, const PwmWave& t, uint64_t at) {
    wave_catch_up(v, at);
    if (running && !v.running) {
        v.period_start = at;
        v.now = t;
        v.pending = false;
    } else if (running && !(t == (v.pending ? v.next : v.now))) {
        v.next = t;
        v.pending = true;
    }
    v.running = running;
    v.driven = driven;
    int level = !driven ? kZ : running ? level_in_period(v, at) : v.level == kZ ? 0 : v.level;
    if (level != v.level) {
        v.level = level;
        emit(v.signal, level, at);
    }
}

// A wave outside the window goes on by whole periods to `at`, its edges
// before it not drawn out one by one: nothing will write them.
void wave_skip(Wave& v, uint64_t at) {
    if (!v.running || !v.driven || at <= v.period_start) return;
    wave_catch_up(v, at);
    int level = level_in_period(v, at);
    if (level != v.level) {
        v.level = level;
        emit(v.signal, level, at);
    }
}

// While the window waits for an edge, every wave is drawn out edge by edge:
// a leap over whole periods is no edge, and an edge drawn out after the
// leap may open the window before its end.
void skip_waves(uint64_t at) {
    if (win.request.edge >= 0 && !win.triggered) return;
    uint64_t to = at > win.request.before ? at - win.request.before : 0;
    to = std::min(to, win.open_at);
    if (to <= advanced_to) return;
    for (Wave* v : kWaves) wave_skip(*v, to);
}

} // namespace sim::trace
