// The trace in a snapshot: how far its file had come, and the state of every
// part (the writer, the window, the LCD link's bits, the timer waves, the
// heatsink's steps, the markers, the bus watch). A restore takes the open
// trace back to that point of its file and goes on from there, so that the
// file shows the run as it went on from the snapshot: in the same run (a
// script's `restore`), or in a run from the snapshot with the same --vcd.
#include <unistd.h>

#include "sim/host/snapshot.h"
#include "sim/outputs/trace_parts.h"
#include "sim/outputs/vcd.h"

namespace sim::trace {
namespace {

// Every field, one by one (a whole struct would carry its padding): `io`
// writes or reads each in turn.
template <class IO> void each_field(IO&& io) {
    io(writer.stamped), io(writer.last_ns), io(writer.dumped), io(writer.last), io(writer.code);
    io(win.request.marker), io(win.request.from), io(win.request.to), io(win.request.before),
        io(win.request.after);
    io(win.open), io(win.open_at), io(win.close_at), io(win.closed_at), io(win.base),
        io(win.latest);
    io(shift.active), io(shift.start), io(shift.frame), io(shift.edge);
    for (Wave* v : kWaves) {
        io(v->signal), io(v->running), io(v->driven), io(v->period_start);
        io(v->now.period_cycles), io(v->now.high_cycles), io(v->next.period_cycles),
            io(v->next.high_cycles);
        io(v->pending), io(v->next_is_fall), io(v->level);
    }
    io(advanced_to);
    io(heat.known), io(heat.course.vout_mv), io(heat.course.iout_ma), io(heat.course.course_start),
        io(heat.course.start_c), io(heat.course.settle_c), io(heat.course.tau_cycles),
        io(heat.next_at), io(heat.tenths), io(heat.last_at);
    io(seen.powered), io(seen.keys), io(seen.save_line), io(seen.beeping), io(seen.out_switch),
        io(seen.output_key_since_on);
    io(marked_at);
    io(bus.scl), io(bus.sda), io(bus.in_transfer), io(bus.restarted), io(bus.bits), io(bus.bytes),
        io(bus.value), io(bus.head);
    io(left_out);
}

void save_trace(SnapshotWriter& w) {
    w.value(tracing());
    if (!tracing()) return;
    flush(); // the file holds everything up to now
    w.text(writer.path);
    w.value(uint64_t(std::ftell(writer.file)));
    each_field([&](const auto& field) { w.value(field); });
    w.value(uint64_t(win.kept.size()));
    for (const Kept& k : win.kept) {
        w.value(k.cycle);
        w.value(k.signal);
        w.value(k.value);
    }
}

void load_trace(SnapshotReader& r) {
    bool had = r.value<bool>();
    if (!had) {
        if (tracing()) r.fail("the snapshot was taken without a trace: no --vcd to go on with");
        return;
    }
    std::string path = r.text();
    uint64_t length = r.value<uint64_t>();
    if (!tracing()) return; // this run keeps no trace
    if (path != writer.path)
        return r.fail("the snapshot's trace is " + path + ", not " + writer.path);
    each_field([&](auto& field) { r.into(field); });
    win.kept.clear();
    for (uint64_t n = r.value<uint64_t>(); n > 0 && !r.failed(); --n) {
        Kept k{};
        r.into(k.cycle);
        r.into(k.signal);
        r.into(k.value);
        win.kept.push_back(k);
    }
    if (r.failed()) return;
    writer.buffer.clear();
    if (std::fflush(writer.file) != 0 || ::ftruncate(::fileno(writer.file), off_t(length)) != 0 ||
        std::fseek(writer.file, long(length), SEEK_SET) != 0)
        fail("cannot go back to the snapshot's point of the trace");
}

const bool kept = keep_in_snapshots({"trace", save_trace, load_trace});

} // namespace
} // namespace sim::trace
