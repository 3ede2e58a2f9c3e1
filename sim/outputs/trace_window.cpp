// The window of --vcd-window: what is written, and what is kept until it
// opens.
#include "sim/outputs/trace_parts.h"

#include <algorithm>

#include "sim/ground/values.h"
#include "sim/host/clock.h"

namespace sim::trace {

// Around a marker, by default: enough for a save's transfer and its write
// cycle, and for what led to it.
constexpr uint64_t kDefaultBefore = 10 * kCyclesPerSecond / 1000;
constexpr uint64_t kDefaultAfter = 100 * kCyclesPerSecond / 1000;

void settle_kept(const Kept& k) {
    if (k.signal == kFrameEntry) {
        win.base[kSck] = 0;
        win.base[kMosi] = k.value & 1;
    } else if (!kTable[k.signal].marker) {
        win.base[k.signal] = k.value;
    }
}

void keep(int signal, int64_t value, uint64_t cycle) {
    win.kept.push_back({cycle, signal, value});
    uint64_t from = cycle > win.request.before ? cycle - win.request.before : 0;
    while (!win.kept.empty() && win.kept.front().cycle < from) {
        settle_kept(win.kept.front());
        win.kept.pop_front();
    }
}

// A signal's value from `cycle` on; only a change is written. A marker's
// every moment is.
void emit(int s, int64_t value, uint64_t cycle) {
    if (!tracing() || !recorded(s)) return;
    int64_t before = win.latest[s];
    if (!kTable[s].marker) {
        if (before == value) return;
        win.latest[s] = value;
    }
    if (win.open)
        write_change(s, value, cycle);
    else
        keep(s, value, cycle);
    if (s == win.request.edge && value == win.request.edge_to && before == 1 - value)
        window_marker(cycle);
}

void write_first_values(uint64_t from) {
    stamp(from);
    if (!writer.dumped) writer.buffer += "$dumpvars\n";
    for (int s = 0; s < kSignals; ++s)
        if (recorded(s) && !kTable[s].marker && win.base[s] != INT64_MIN)
            write_change(s, win.base[s], from);
    if (!writer.dumped) writer.buffer += "$end\n";
    writer.dumped = true;
}

// Opens the window at `from` (at or before now): the values there, then the
// kept changes since.
void open_window(uint64_t from) {
    auto settles = [from](const Kept& k) {
        return k.cycle < from || (k.cycle == from && k.signal >= 0 && !kTable[k.signal].marker);
    };
    while (!win.kept.empty() && settles(win.kept.front())) {
        settle_kept(win.kept.front());
        win.kept.pop_front();
    }
    win.open = true;
    write_first_values(from);
    KeptFrame frame;
    for (const Kept& k : win.kept) {
        write_frame_until(frame, k.cycle);
        if (k.signal == kFrameEntry)
            frame = {k.cycle, uint16_t(k.value), 0};
        else
            write_change(k.signal, k.value, k.cycle);
    }
    write_frame_until(frame, kNever);
    win.kept.clear();
}

void close_window(uint64_t at) {
    stamp(at);
    win.open = false;
    win.closed_at = at;
    win.close_at = kNever;
    ++win.closes;
    for (int s = 0; s < kSignals; ++s) win.base[s] = win.latest[s];
}

// A marker's moment opens a window around it, or makes the open one last.
void window_marker(uint64_t at) {
    if (win.request.first_only && win.triggered) return;
    win.triggered = true;
    uint64_t to = win.request.after == kNever ? kNever : at + win.request.after;
    if (!win.open) {
        uint64_t from = at > win.request.before ? at - win.request.before : 0;
        open_window(std::max(from, win.closed_at));
        win.close_at = to;
    } else if (win.close_at != kNever) {
        win.close_at = std::max(win.close_at, to);
    }
}

// The window's next boundary at or before `at`, kNever if none. A window
// holds the whole of the instant it ends at, however many of the bench's
// signals bring that instant's changes: it closes once time has moved past
// it, at the cycle after.
uint64_t boundary_next(uint64_t at) {
    uint64_t b = !win.open ? win.open_at : win.close_at == kNever ? kNever : win.close_at + 1;
    return b <= at ? b : kNever;
}

void boundary_pop(uint64_t at) {
    if (win.open) {
        close_window(at - 1);
    } else {
        win.open_at = kNever;
        open_window(at);
    }
}

bool parse_window(const std::string& text, std::string& error) {
    asked = WindowRequest{};
    size_t colon = text.find(':');
    std::string from = text.substr(0, colon),
                to = colon == std::string::npos ? "" : text.substr(colon + 1);
    uint64_t cycles = 0;
    bool fine = true;
    if (parse_duration(from, cycles)) {
        asked.from = cycles;
        if (colon != std::string::npos)
            fine = parse_duration(to, asked.to) && asked.to > asked.from;
    } else {
        size_t minus = from.find('-');
        std::string name = from.substr(0, minus);
        for (int m = kFirstMarker; m < kSignals; ++m)
            if (name == kTable[m].name) asked.marker = m;
        asked.before = kDefaultBefore;
        asked.after = kDefaultAfter;
        fine =
            asked.marker >= 0 &&
            (minus == std::string::npos || parse_duration(from.substr(minus + 1), asked.before)) &&
            (colon == std::string::npos || parse_duration(to, asked.after));
    }
    if (fine) return true;
    std::string markers;
    for (int m = kFirstMarker; m < kSignals; ++m)
        markers += std::string(m > kFirstMarker ? ", " : "") + kTable[m].name;
    error = "--vcd-window: '" + text +
            "' is neither FROM[:TO] in virtual time (2s:2.5s, TO after FROM) "
            "nor a marker with what to keep before and after it, MARKER[-BEFORE][:AFTER] "
            "(saveline-5ms:50ms; 10ms before and 100ms after by default); the markers: " +
            markers;
    asked = WindowRequest{};
    return false;
}

} // namespace sim::trace
