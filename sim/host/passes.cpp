#include "sim/host/passes.h"

#include <algorithm>

#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/snapshot.h"

namespace sim {
namespace {

bool seen = false;
uint64_t last_start = 0;
uint64_t longest = 0;

// The passes' lengths in a snapshot; the skip's own look at the last pass
// is forgotten at a restore (the clock's part does that).
struct Lengths {
    uint64_t seen, last_start, longest; // no padding: a snapshot's bytes are all defined
};
const bool kept = keep_in_snapshots({"passes",
                                     [](SnapshotWriter& w) {
                                         w.value(Lengths{seen, last_start, longest});
                                     },
                                     [](SnapshotReader& r) {
                                         auto l = r.value<Lengths>();
                                         seen = l.seen != 0;
                                         last_start = l.last_start;
                                         longest = l.longest;
                                     }});

struct Skip {
    bool every_pass = false;
    bool loop_owned = false;
    bool head_seen = false; // a pass started since the host was entered
    uint64_t head_at = 0;   // start of the last pass
    uint64_t head_events = 0;
    uint64_t pass_cycles = 0; // length of the pass that ended at the last start
    uint64_t skipped = 0;
} skip;

const bool at_reset = on_bench_reset([] {
    reset_passes();
    forget_last_pass();
});
const bool at_power = on_power_switch([](bool) {
    reset_passes();
    forget_last_pass();
});

} // namespace

void pass_started() {
    uint64_t t = now();
    if (seen) longest = std::max(longest, t - last_start);
    seen = true;
    last_start = t;
}

void passes_skipped() {
    last_start = now();
}

uint64_t longest_pass_cycles() {
    return longest;
}

void reset_passes() {
    seen = false;
    last_start = 0;
    longest = 0;
}

void set_every_pass(bool on) {
    skip.every_pass = on;
}

bool every_pass() {
    return skip.every_pass;
}

bool last_pass_eventless() {
    return skip.head_seen && events_run() == skip.head_events;
}

uint64_t passes_before_next_event() {
    uint64_t at = now();
    if (!skip.head_seen || at <= skip.head_at || g_deadline <= at || g_deadline == UINT64_MAX)
        return 0;
    return (g_deadline - at - 1) / (at - skip.head_at);
}

uint64_t repeatable_passes(bool quiet) {
    uint64_t at = now(), events = events_run();
    bool repeats = skip.head_seen && quiet && events == skip.head_events && at > skip.head_at &&
                   g_deadline > at && g_deadline != UINT64_MAX && !halt_pending() &&
                   skip.loop_owned && !skip.every_pass;
    skip.pass_cycles = at - skip.head_at;
    skip.head_seen = true;
    skip.head_at = at;
    skip.head_events = events;
    if (!repeats) return 0;
    // whole passes that end before the next event: the event falls in the
    // first pass run after them, at the same point as with every pass run
    return (g_deadline - at - 1) / skip.pass_cycles;
}

void skip_passes(uint64_t passes) {
    if (passes == 0) return;
    charge(passes * skip.pass_cycles); // ends before the deadline: nothing runs
    skip.head_at = now();
    skip.skipped += passes;
    passes_skipped();
}

void forget_last_pass() {
    skip.head_seen = false;
}

void set_loop_owned(bool on) {
    skip.loop_owned = on;
    forget_last_pass();
}

bool loop_owned() {
    return skip.loop_owned;
}

uint64_t skipped_passes() {
    return skip.skipped;
}

} // namespace sim
