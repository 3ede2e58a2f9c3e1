// A capture: the trace started into a memory stream with a window of its
// own, and the trace's signal choice put back when it ends.
#include "sim/outputs/capture.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "sim/host/clock.h"
#include "sim/outputs/trace_parts.h"
#include "sim/outputs/vcd.h"

namespace sim {
namespace {

using namespace trace;

// data and size belong to the memory stream, which updates them when it is flushed or closed; the
// buffer is freed in finish.
struct Capture {
    std::FILE* stream = nullptr; // while one is under way
    char* data = nullptr;
    size_t size = 0;
    std::array<bool, kSignals> left_out_before{};
    CaptureStatus status;
    std::string text;
};
Capture cap;

bool under_way() {
    return cap.stream != nullptr;
}

// The trace's file is the capture's stream (a script's trace started since
// closes it).
bool still_tracing() {
    return under_way() && tracing() && writer.file == cap.stream;
}

// Ends the capture whether or not its trace still runs. The order matters: the stream must be
// closed before data and size are read, and the text copied before the buffer is freed.
void finish(const std::string& note) {
    if (still_tracing()) vcd_close(); // closes the stream: its bytes are final
    cap.stream = nullptr;
    cap.text.assign(cap.data ? cap.data : "", cap.size);
    std::free(cap.data);
    cap.data = nullptr;
    cap.size = 0;
    left_out = cap.left_out_before;
    cap.status.state = CaptureState::Done;
    cap.status.bytes = cap.text.size();
    cap.status.note = note;
}

WindowRequest window_for(const CaptureRequest& r) {
    WindowRequest w;
    w.first_only = true;
    if (r.trigger < 0) {
        w.from = now();
        w.to = now() + r.span;
        return w;
    }
    // after takes what the division leaves, so the two add up to the span exactly: 1005 cycles
    // split into 100 before and 905 after.
    w.before = r.span / kCaptureDivisions;
    w.after = r.span - w.before;
    if (capture_trigger_is_marker(r.trigger)) {
        w.marker = r.trigger;
    } else {
        w.edge = r.trigger;
        w.edge_to = r.edge_to;
    }
    return w;
}

} // namespace

Status capture_start(const CaptureRequest& request) {
    if (tracing() && !still_tracing()) {
        cap.status.note = "the trace is being written to " + writer.path +
                          "; a capture can start once it has ended";
        return bad_input("capture: " + cap.status.note);
    }
    // Must come before the new stream opens, which reuses cap.data and cap.size. It also puts
    // left_out back, so that the choice saved below is the one from before any capture.
    if (under_way()) finish("");
    std::FILE* stream = open_memstream(&cap.data, &cap.size);
    if (!stream) {
        cap.status.note = "no memory for a capture";
        return bad_input("capture: " + cap.status.note);
    }
    cap.left_out_before = left_out;
    left_out = by_default();
    // The trigger is kept in the trace even where the default choice leaves it out.
    if (request.trigger >= 0) left_out[size_t(request.trigger)] = false;
    cap.stream = stream;
    cap.status.state = request.trigger < 0 ? CaptureState::Recording : CaptureState::Armed;
    cap.status.note.clear();
    cap.status.trigger = request.trigger;
    cap.status.edge_to = request.edge_to;
    ++cap.status.number;
    vcd_open_stream(stream, "(the capture)", window_for(request));
    return {};
}

void capture_stop() {
    if (under_way())
        finish(cap.status.state == CaptureState::Armed ? "stopped before the trigger" : "stopped");
}

void capture_poll() {
    if (!under_way()) return;
    if (!still_tracing()) return finish("a trace file took the trace over");
    // Brings the trace up to now before the window is looked at, since win tells only of what has
    // been traced.
    advance(now());
    if (win.closes > 0) return finish("");
    if (win.open) cap.status.state = CaptureState::Recording;
    // size covers what has reached the stream, so the bytes still waiting in writer.buffer are
    // added.
    if (cap.size + writer.buffer.size() > kCaptureBytesMax)
        finish("cut short at " + std::to_string(kCaptureBytesMax >> 20) + " MB");
}

CaptureStatus capture_status() {
    return cap.status;
}

// Before the first capture has ended, the header of one: the signals a capture holds.
const std::string& capture_text() {
    if (cap.text.empty()) {
        // write_header works on the shared writer and left_out, so both are set aside and put
        // back, leaving a running trace as it was. The header stays in cap.text until a capture
        // ends and replaces it.
        Writer under_way = writer;
        std::array<bool, kSignals> chosen = left_out;
        writer = Writer{};
        left_out = by_default();
        write_header();
        cap.text = writer.buffer;
        writer = under_way;
        left_out = chosen;
    }
    return cap.text;
}

int capture_trigger_of(const std::string& name) {
    // Real-valued signals are passed over, so their names give -1 just as unknown ones do.
    for (int s = 0; s < kSignals; ++s)
        if (!kTable[s].real && name == kTable[s].name) return s;
    return -1;
}

bool capture_trigger_is_marker(int trigger) {
    // The sign is tested first, so that -1, no trigger, does not index the table.
    return trigger >= 0 && kTable[trigger].marker;
}

std::string capture_trigger_names() {
    std::string names;
    // The same filter as in capture_trigger_of, so each name listed is one it accepts.
    for (int s = 0; s < kSignals; ++s)
        if (!kTable[s].real) names += std::string(names.empty() ? "" : ", ") + kTable[s].name;
    return names;
}

} // namespace sim
