// The trace as the bench sees it: its options, its file opened and closed,
// the bench's signals heard, and every part (sim/outputs/trace_parts.h)
// brought up to each moment in time order.
#include "sim/outputs/vcd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/observers.h"
#include "sim/host/signals.h"
#include "sim/outputs/trace_parts.h"

namespace sim {
namespace {

using namespace trace;

// Declared ahead, because use_file hands these functions to the signals before their bodies
// appear.
void hear_lines(uint64_t cycle, bool scl, bool sda);
void hear_frame(uint16_t frame);
void hear_pins();
void hear_course_ends();

} // namespace

// Writes every synthesised edge up to `at`, earliest first.
void trace::advance(uint64_t at) {
    if (!win.open) skip_waves(at);
    for (;;) {
        // All sources are asked again in each round, since writing one edge can open a window or
        // change what comes next.
        uint64_t s = shift_next(), h = recorded(kHeatsink) ? heat_next() : kNever;
        Wave* wave = nullptr;
        uint64_t w_at = kNever;
        for (Wave* v : kWaves) {
            uint64_t t = wave_next(*v, at);
            if (t < w_at) wave = v, w_at = t;
        }
        uint64_t b = boundary_next(at);
        uint64_t first = std::min({s, w_at, h, b});
        // A pop may fail to write and so close the file, hence the second test.
        if (first > at || !tracing()) break;
        // At equal times the boundary goes first. With close_at at 1000 it falls at 1001: the
        // window closes before an edge at 1001 is emitted, and that edge is kept for a later
        // window. A window that opens likewise opens before that cycle's edges.
        if (first == b)
            boundary_pop(b);
        else if (first == s)
            shift_pop();
        else if (first == w_at)
            wave_pop(*wave, w_at);
        else
            heat_pop(h);
    }
    advanced_to = std::max(advanced_to, at);
}

namespace {

// A key's pin: pulled up while the chip has a supply, low while the key is
// held down; without a supply the pull-up has none either.
int key_level(int k) {
    return powered() && !((inputs.keys_held >> k) & 1) ? 1 : 0;
}

// Reads the bench's present state as a whole; it may run on any pin change, because emit drops the
// values that stayed the same. The callers bring the trace up to the same moment first.
void sample(uint64_t at) {
    mark_changes(at);
    if (!powered()) link_unpowered(at);
    emit(kOutSwitch, chip.out_switch, at);
    emit(kFan, chip.therm_out, at);
    emit(kUref, chip.uref, at);
    emit(kIref, chip.iref, at);
    // A running wave takes a changed setting only when its current period ends; a start, a stop or
    // a released pin counts at once.
    wave_follow(beeper_tone, chip.tim1_ready, chip.beeper_moe, beeper_wave(), at);
    wave_follow(gen_wave, chip.tim16_ready, gen_pin_driven(), generator_wave(), at);
    wave_follow(uref_pin, chip.tim3_ready, chip.gpio_ready, voltage_reference_wave(), at);
    wave_follow(iref_pin, chip.tim3_ready, chip.gpio_ready, current_reference_wave(), at);
    for (int k = 0; k < 6; ++k) emit(kKeySignals[k], key_level(k), at);
    emit(kSave, inputs.save_line ? 1 : 0, at);
    PowerProbe p = power_probe();
    emit(kVout, p.vout_mv, at);
    emit(kIout, p.iout_ma, at);
    if (recorded(kHeatsink)) heat_follow(at);
}

} // namespace

namespace trace {

// While its file is open the trace observes the firmware's operations and
// listens to the bench's signals.
void use_file(std::FILE* file) {
    // vcd_close passes null even when no trace is open, so stop_listening must bear functions that
    // are not registered.
    writer.file = file;
    bool on = file != nullptr;
    set_observing(kTraceObserver, on);
    if (on) {
        bus_lines.listen(hear_lines);
        link_frame.listen(hear_frame);
        pins_changed.listen(hear_pins);
        heatsink_course_ends.listen(hear_course_ends);
    } else {
        bus_lines.stop_listening(hear_lines);
        link_frame.stop_listening(hear_frame);
        pins_changed.stop_listening(hear_pins);
        heatsink_course_ends.stop_listening(hear_course_ends);
    }
}

} // namespace trace

// An empty string stands for an option not given. The parsed window stays in `asked`, where
// vcd_open finds it, so this has to run before the open.
bool vcd_options(const std::string& path, const std::string& list, const std::string& window,
                 std::string& error) {
    asked = WindowRequest{};
    for (auto [option, value] : {std::pair{"--vcd-signals", &list}, {"--vcd-window", &window}})
        if (!value->empty() && path.empty()) {
            error = std::string(option) + " needs --vcd FILE";
            return false;
        }
    return (list.empty() || vcd_select(list, error)) &&
           (window.empty() || parse_window(window, error));
}

bool vcd_open(const std::string& path, std::string& error) {
    // The earlier trace is finished before fopen empties the file, which may be the same one.
    vcd_close();
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write the trace " + path + ": " + std::strerror(errno);
        return false;
    }
    vcd_open_stream(file, path, asked);
    return true;
}

// Takes over the stream: vcd_close, or a failed write, closes it. The first levels are emitted
// while the window is still closed, so they are kept, and opening the window turns them into its
// first values.
void vcd_open_stream(std::FILE* stream, const std::string& name, const WindowRequest& request) {
    vcd_close();
    writer = Writer{};
    use_file(stream);
    writer.path = name;
    for (auto& v : writer.last) v = INT64_MIN;
    win = Window{};
    win.request = request;
    // INT64_MIN stands for no value yet: write_first_values passes over such a signal, and emit
    // sees no trigger edge in a signal's first level.
    for (int s = 0; s < kSignals; ++s) win.base[s] = win.latest[s] = INT64_MIN;
    win.open = false;
    bool around = request.marker >= 0 || request.edge >= 0;
    // A window around a marker or an edge has no boundary until window_marker opens it; a FROM
    // already past becomes now.
    win.open_at = around ? kNever : std::max(request.from, now());
    win.close_at = around ? kNever : request.to;
    win.closed_at = request.first_only ? now() : 0; // a capture holds nothing before it
    advanced_to = now();
    bus = BusWatch{};
    seen_now();
    for (auto& at : marked_at) at = 0;
    shift = Shift{};
    beeper_tone = wave_on(kBeeper);
    gen_wave = wave_on(kGen);
    uref_pin = wave_on(kUrefPwm);
    iref_pin = wave_on(kIrefPwm);
    heat = Heat{};
    heat.tenths = std::llround(celsius_at(course(), now()) * 10);
    // The header gives the signals their codes, so it has to come before any value is written.
    write_header();
    emit(kSck, 0, now());
    emit(kMosi, 0, now());
    emit(kScl, scl_line(), now());
    emit(kSda, sda_line(), now());
    emit(kHeatsink, heat.tenths, now());
    emit(kBeeper, beeper_tone.level, now());
    emit(kGen, gen_wave.level, now());
    emit(kUrefPwm, uref_pin.level, now());
    emit(kIrefPwm, iref_pin.level, now());
    sample(now());
    if (win.open_at == now()) boundary_pop(now());
}

// Mode r+ keeps the file's contents, which load_trace then cuts at the snapshot's length. Only the
// file and its path are set here; the path must equal the one in the snapshot, and the other
// fields come from there.
bool vcd_continue(const std::string& path, std::string& error) {
    vcd_close();
    writer = Writer{};
    use_file(std::fopen(path.c_str(), "r+"));
    if (!writer.file) {
        error =
            "cannot go on with the trace " + path + " (--from-snapshot): " + std::strerror(errno);
        return false;
    }
    writer.path = path;
    return true;
}

bool vcd_close() {
    if (tracing()) {
        advance(now());
        if (win.open) stamp(now()); // the trace lasts until the end of the run
        flush();
    }
    // Asked again, because the advance or the flush may have failed and closed the file already.
    if (tracing() && std::fclose(writer.file) != 0) {
        // Let go of before fail, which would otherwise close the same file a second time.
        use_file(nullptr);
        fail(std::strerror(errno));
    }
    use_file(nullptr);
    bool ok = !writer.failed;
    // A failure is reported by one close only; the next trace starts without it.
    writer.failed = false;
    return ok;
}

namespace {

void hear_lines(uint64_t cycle, bool scl, bool sda) {
    if (!tracing()) return;
    // The synthesised edges up to this cycle go first, which keeps the file in time order.
    advance(cycle);
    emit(kScl, scl, cycle);
    emit(kSda, sda, cycle);
    watch_bus(scl, sda, cycle);
}

void hear_frame(uint16_t frame) {
    if (!tracing()) return;
    advance(now());
    if (!recorded(kSck) && !recorded(kMosi)) return;
    bool triggers = win.request.edge == kSck || win.request.edge == kMosi; // drawn out to be seen
    if (!win.open && !triggers) {
        // Kept as one entry instead of its many edges. The latest levels are set to those after
        // the frame: the clock low and the data at the last bit sent, so 0x0005 leaves mosi at 1.
        keep(kFrameEntry, frame, now()); // drawn out only if a window opens on it
        win.latest[kSck] = 0;
        win.latest[kMosi] = frame & 1;
        return;
    }
    shift = Shift{true, now(), frame, 0};
    // Writes the edges due at this very cycle; later calls of advance bring the rest.
    advance(now());
}

void hear_pins() {
    if (!tracing()) return;
    // The edges up to now still follow the old timer settings, so they are drawn before sample
    // takes over the new ones.
    advance(now());
    sample(now());
}

void hear_course_ends() {
    if (!tracing()) return;
    // The steps up to now belong to the course that ends, so they are written before it is given
    // up.
    advance(now());
    heat.known = false;
}

} // namespace

} // namespace sim
