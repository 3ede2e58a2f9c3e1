#include "sim/outputs/vcd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "sim/ground/status.h"
#include "sim/ground/values.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/observers.h"
#include "sim/host/output_failure.h"
#include "sim/host/signals.h"
#include "sim/models/power_stage.h"
#include "sim/models/timer_pins.h"

namespace sim {
namespace {

constexpr uint64_t kNever = UINT64_MAX;
constexpr int kZ = 2;                     // a wire that nothing drives
constexpr size_t kFlushBytes = 64 * 1024; // written out in pieces of this size
constexpr int kFrameBits = 9;

enum Sig {
    kSck,
    kMosi,
    kScl,
    kSda,
    kOutSwitch,
    kFan,
    kBeeper,
    kUref,
    kIref,
    kUrefPwm,
    kIrefPwm,
    kGen,
    kUp,
    kStepUp,
    kEnter,
    kStepDown,
    kDown,
    kOutputKey,
    kSave,
    kVout,
    kIout,
    kHeatsink,
    kMarkSaveLine,
    kMarkSave,
    kMarkLoad,
    kMarkTrip,
    kMarkBeep,
    kMarkKey,
    kMarkPower,
    kSignals
};

// A real is kept as an integer of its last digits: `decimals` of them. An
// optional signal is recorded only when it is asked for by its own name. A
// marker is an event: it has no level, only moments.
struct Signal {
    const char* block;
    const char* name;
    bool real;
    int decimals;
    bool optional = false;
    bool marker = false;
};

constexpr Signal kTable[kSignals] = {
    {"lcd", "sck", false, 0},
    {"lcd", "mosi", false, 0},
    {"eeprom", "scl", false, 0},
    {"eeprom", "sda", false, 0},
    {"power", "out_switch", false, 0},
    {"power", "fan", false, 0},
    {"power", "beeper", false, 0},
    {"power", "uref", true, 0},
    {"power", "iref", true, 0},
    {"power", "uref_pwm", false, 0, true},
    {"power", "iref_pwm", false, 0, true},
    {"generator", "gen", false, 0},
    {"keys", "up", false, 0},
    {"keys", "stepup", false, 0},
    {"keys", "enter", false, 0},
    {"keys", "stepdown", false, 0},
    {"keys", "down", false, 0},
    {"keys", "output", false, 0},
    {"keys", "save", false, 0},
    {"bench", "vout", true, 3},
    {"bench", "iout", true, 3},
    {"bench", "heatsink", true, 1},
    {"markers", "saveline", false, 0, false, true},
    {"markers", "record_save", false, 0, false, true},
    {"markers", "record_load", false, 0, false, true},
    {"markers", "trip", false, 0, false, true},
    {"markers", "beep", false, 0, false, true},
    {"markers", "key", false, 0, false, true},
    {"markers", "power", false, 0, false, true},
};
constexpr int kFirstMarker = kMarkSaveLine;

// Around a marker, by default: enough for a save's transfer and its write
// cycle, and for what led to it.
constexpr uint64_t kDefaultBefore = 10 * kCyclesPerSecond / 1000;
constexpr uint64_t kDefaultAfter = 100 * kCyclesPerSecond / 1000;

constexpr int kKeySignals[6] = {kUp, kStepUp, kEnter, kStepDown, kDown, kOutputKey};

// The optional signals, which are left out unless asked for.
constexpr std::array<bool, kSignals> by_default() {
    std::array<bool, kSignals> out{};
    for (int s = 0; s < kSignals; ++s) out[size_t(s)] = kTable[s].optional;
    return out;
}
std::array<bool, kSignals> left_out = by_default(); // by --vcd-signals

bool recorded(int s) {
    return !left_out[s];
}

// The output file and what has been written to it.
struct Writer {
    std::FILE* file = nullptr;
    std::string path;
    std::string buffer;
    bool failed = false;
    bool stamped = false;
    uint64_t last_ns = 0;
    bool dumped = false; // the first values have been written
    int64_t last[kSignals] = {};
    char code[kSignals][3] = {};
};
Writer writer;

bool tracing() {
    return writer.file != nullptr;
}

void hear_lines(uint64_t cycle, bool scl, bool sda);
void hear_frame(uint16_t frame);
void hear_pins();
void hear_course_ends();

// While its file is open the trace observes the firmware's operations and
// listens to the bench's signals.
void use_file(std::FILE* file) {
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

// ---- Writing ----------------------------------------------------------------

void fail(const char* reason) {
    char at[64];
    std::snprintf(at, sizeof at, " (at %.6f s of virtual time)",
                  double(now()) / double(kCyclesPerSecond));
    fail_output("cannot write the trace " + writer.path + ": " + reason + at);
    writer.failed = true;
    if (writer.file) std::fclose(writer.file);
    use_file(nullptr);
}

void flush() {
    if (!tracing() || writer.buffer.empty()) return;
    errno = 0;
    bool written = std::fwrite(writer.buffer.data(), 1, writer.buffer.size(), writer.file) ==
                       writer.buffer.size() &&
                   std::fflush(writer.file) == 0;
    writer.buffer.clear();
    if (!written) fail(std::strerror(errno ? errno : EIO));
}

void put_number(uint64_t n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    writer.buffer.append(digits, end);
}

void stamp(uint64_t cycle) {
    uint64_t ns = cycles_to_ns(cycle);
    if (writer.stamped && ns <= writer.last_ns) return;
    writer.buffer += '#';
    put_number(ns);
    writer.buffer += '\n';
    writer.last_ns = ns;
    writer.stamped = true;
}

void put_value(int s, int64_t value) {
    const Signal& sig = kTable[s];
    if (!sig.real) {
        writer.buffer += value == kZ ? 'z' : char('0' + value);
    } else {
        writer.buffer += 'r';
        if (value < 0) writer.buffer += '-';
        uint64_t magnitude = uint64_t(value < 0 ? -value : value), scale = 1;
        for (int k = 0; k < sig.decimals; ++k) scale *= 10;
        put_number(magnitude / scale);
        if (sig.decimals > 0) {
            writer.buffer += '.';
            std::string frac = std::to_string(magnitude % scale);
            writer.buffer.append(size_t(sig.decimals) - frac.size(), '0');
            writer.buffer += frac;
        }
        writer.buffer += ' ';
    }
    writer.buffer += writer.code[s];
    writer.buffer += '\n';
}

void write_change(int s, int64_t value, uint64_t cycle) {
    if (!kTable[s].marker && writer.last[s] == value) return;
    stamp(cycle);
    put_value(s, value);
    writer.last[s] = value;
    if (writer.buffer.size() >= kFlushBytes) flush();
}

// ---- The window: what is written, and what is kept until it opens ----------

// Outside the window nothing is written; the changes of the last `before`
// cycles are kept, so that a window opened by an event starts that much
// earlier. A frame on the LCD link is kept whole, its bits drawn out only
// when it is written.
constexpr int kFrameEntry = -1;
struct Kept {
    uint64_t cycle;
    int signal; // or kFrameEntry
    int64_t value;
};

// What --vcd-window asked for: a stretch of virtual time, or a stretch
// around each moment of a marker.
struct WindowRequest {
    int marker = -1;                     // or a stretch of time
    uint64_t from = 0, to = kNever;      // in cycles, for a stretch of time
    uint64_t before = 0, after = kNever; // around a marker
};
WindowRequest asked;

struct Window {
    WindowRequest request;
    bool open = true;
    uint64_t open_at = 0, close_at = kNever; // the next boundary, in cycles
    uint64_t closed_at = 0;                  // where the last one closed
    std::deque<Kept> kept;
    int64_t base[kSignals] = {};   // the values where the kept changes start
    int64_t latest[kSignals] = {}; // the values now
};
Window win;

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
    if (!kTable[s].marker) {
        if (win.latest[s] == value) return;
        win.latest[s] = value;
    }
    if (win.open)
        write_change(s, value, cycle);
    else
        keep(s, value, cycle);
}

// ---- The LCD link: a frame's pins at the link's bit timing -------------------

// SPI mode 0, MSB first, a bit every two core cycles (PCLK / 2): the data
// line takes bit 8 as the frame starts; then for each bit the clock rises
// one cycle later and falls after another, with the next bit on the data
// line. The data line keeps the last bit between frames.
struct Shift {
    bool active = false;
    uint64_t start = 0;
    uint16_t frame = 0;
    int edge = 0; // 0 .. 2 * kFrameBits
};
Shift shift;

uint64_t shift_next() {
    return shift.active ? shift.start + uint64_t(shift.edge) : kNever;
}

// Edge `e` (0 .. 2 * kFrameBits) of a frame, as the pins it sets.
template <typename Put> void frame_edge(uint16_t frame, int e, Put put) {
    int bit = e / 2; // the bit whose clock this edge belongs to
    if (e == 0) {
        put(kMosi, (frame >> (kFrameBits - 1)) & 1);
    } else if (e % 2 == 1) {
        put(kSck, 1);
    } else {
        put(kSck, 0);
        if (bit < kFrameBits) put(kMosi, (frame >> (kFrameBits - 1 - bit)) & 1);
    }
}

void shift_pop() {
    uint64_t at = shift_next();
    frame_edge(shift.frame, shift.edge++, [at](int s, int v) { emit(s, v, at); });
    if (shift.edge > 2 * kFrameBits) shift.active = false;
}

// A kept frame written out: its edges in time order with the kept changes
// that follow it, up to `until`.
struct KeptFrame {
    uint64_t start = 0;
    uint16_t frame = 0;
    int edge = 2 * kFrameBits + 1; // none left
};
void write_frame_until(KeptFrame& f, uint64_t until) {
    for (; f.edge <= 2 * kFrameBits && f.start + uint64_t(f.edge) <= until; ++f.edge) {
        uint64_t at = f.start + uint64_t(f.edge);
        frame_edge(f.frame, f.edge, [at](int s, int v) {
            if (recorded(s)) write_change(s, v, at);
        });
    }
}

// ---- Opening and closing the window -------------------------------------------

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
    for (int s = 0; s < kSignals; ++s) win.base[s] = win.latest[s];
}

// A marker's moment opens a window around it, or makes the open one last.
void window_marker(uint64_t at) {
    uint64_t to = win.request.after == kNever ? kNever : at + win.request.after;
    if (!win.open) {
        uint64_t from = at > win.request.before ? at - win.request.before : 0;
        open_window(std::max(from, win.closed_at));
        win.close_at = to;
    } else if (win.close_at != kNever) {
        win.close_at = std::max(win.close_at, to);
    }
}

// One moment of a marker at one instant: a key let go and the next pressed
// in one step of the bench are one key change.
uint64_t marked_at[kSignals] = {};

void mark(int marker, uint64_t at) {
    if (marked_at[marker] == at + 1) return;
    marked_at[marker] = at + 1;
    emit(marker, 1, at);
    if (tracing() && win.request.marker == marker) window_marker(at);
}

// ---- Timer outputs: the beeper's tone and the generator's wave --------------

// A PWM output as a probe on its pin sees it (the wave from
// sim/models/timer_pins.h); new settings take effect at the end of the
// running period (the timers' registers are preloaded).
struct Wave {
    int signal = 0;
    bool running = false, driven = false;
    uint64_t period_start = 0;
    PwmWave now, next;
    bool pending = false;
    bool next_is_fall = false; // the edge wave_next found
    int level = kZ;            // as last written
};
Wave wave_on(int signal) {
    Wave v;
    v.signal = signal;
    return v;
}
Wave beeper_tone = wave_on(kBeeper), gen_wave = wave_on(kGen);
Wave uref_pin = wave_on(kUrefPwm), iref_pin = wave_on(kIrefPwm);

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

// ---- The heatsink: each crossing of a step of 0.1 C on its course ------------

struct Heat {
    bool known = false; // the course below is the model's present one
    PowerProbe course;
    uint64_t next_at = kNever; // of the next step, while known
    int64_t tenths = 250;      // as last written
    uint64_t last_at = 0;
};
Heat heat;

uint64_t heat_step_at();

const PowerProbe& course() {
    if (!heat.known) {
        heat.course = power_probe();
        heat.known = true;
        heat.next_at = heat_step_at();
    }
    return heat.course;
}

double celsius_at(const PowerProbe& c, uint64_t at) {
    if (c.tau_cycles <= 0) return c.start_c;
    double t = double(at) - double(c.course_start);
    return c.settle_c + (c.start_c - c.settle_c) * std::exp(-t / c.tau_cycles);
}

// The next step up or down, towards where the course is heading.
int heat_direction(const PowerProbe& c) {
    if (c.tau_cycles <= 0) return 0;
    if (c.settle_c > (double(heat.tenths) + 0.5) / 10) return 1;
    if (c.settle_c < (double(heat.tenths) - 0.5) / 10) return -1;
    return 0;
}

uint64_t heat_step_at() {
    const PowerProbe& c = heat.course;
    int dir = heat_direction(c);
    if (dir == 0) return kNever;
    double boundary = (double(heat.tenths) + 0.5 * dir) / 10;
    double ratio = (c.start_c - c.settle_c) / (boundary - c.settle_c);
    double at = double(c.course_start) + c.tau_cycles * std::log(ratio);
    if (!(at < 1.8e19)) return kNever;
    uint64_t cycle = at <= 0 ? 0 : uint64_t(std::ceil(at));
    return cycle < heat.last_at ? heat.last_at : cycle;
}

uint64_t heat_next() {
    course();
    return heat.next_at;
}

void heat_pop(uint64_t at) {
    heat.tenths += heat_direction(course());
    heat.last_at = at;
    heat.next_at = heat_step_at();
    emit(kHeatsink, heat.tenths, at);
}

// A jump of the temperature (forced, or released to the model) is written
// at once; the course's own steps come from heat_next.
void heat_follow(uint64_t at) {
    double tenths = celsius_at(course(), at) * 10;
    if (std::fabs(tenths - double(heat.tenths)) <= 0.5 + 1e-6) return;
    heat.tenths = std::llround(tenths);
    heat.last_at = at;
    heat.next_at = heat_step_at();
    emit(kHeatsink, heat.tenths, at);
}

// ---- Everything in time order ----------------------------------------------

// Writes every synthesised edge up to `at`, earliest first.
constexpr Wave* kWaves[] = {&beeper_tone, &gen_wave, &uref_pin, &iref_pin};
uint64_t advanced_to = 0; // where advance() left off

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

void skip_waves(uint64_t at) {
    uint64_t to = at > win.request.before ? at - win.request.before : 0;
    to = std::min(to, win.open_at);
    if (to <= advanced_to) return;
    for (Wave* v : kWaves) wave_skip(*v, to);
}

// The window's next boundary at or before `at`, kNever if none.
uint64_t boundary_next(uint64_t at) {
    uint64_t b = win.open ? win.close_at : win.open_at;
    return b <= at ? b : kNever;
}

void boundary_pop(uint64_t at) {
    if (win.open) {
        close_window(at);
    } else {
        win.open_at = kNever;
        open_window(at);
    }
}

void advance(uint64_t at) {
    if (!win.open) skip_waves(at);
    for (;;) {
        uint64_t s = shift_next(), h = recorded(kHeatsink) ? heat_next() : kNever;
        Wave* wave = nullptr;
        uint64_t w_at = kNever;
        for (Wave* v : kWaves) {
            uint64_t t = wave_next(*v, at);
            if (t < w_at) wave = v, w_at = t;
        }
        uint64_t b = boundary_next(at);
        uint64_t first = std::min({s, w_at, h, b});
        if (first > at || !tracing()) break;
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

// Without a supply the link's pins fall with the chip's, in the middle of a
// frame too.
void link_unpowered(uint64_t at) {
    shift.active = false;
    emit(kSck, 0, at);
    emit(kMosi, 0, at);
}

// A key's pin: pulled up while the chip has a supply, low while the key is
// held down; without a supply the pull-up has none either.
int key_level(int k) {
    return powered() && !((inputs.keys_held >> k) & 1) ? 1 : 0;
}

// ---- Markers: the moments a person looks for ---------------------------------

constexpr int kOutputKeyBit = 1 << 5;

// What the markers compare with: the bench as the last sample found it.
struct Seen {
    bool powered = true;
    int keys = 0;
    int save_line = 1;
    bool beeping = false;
    bool out_switch = false;
    bool output_key_since_on = false; // the Output key pressed since the switch closed
};
Seen seen;

void seen_now() {
    seen = {powered(), inputs.keys_held, inputs.save_line, chip.beeper_moe, chip.out_switch, false};
}

// A trip (or the overheat cut) opens the switch with no Output key pressed
// since it closed; a power cut is none.
void mark_changes(uint64_t at) {
    if (powered() != seen.powered) mark(kMarkPower, at);
    if (inputs.keys_held != seen.keys) mark(kMarkKey, at);
    if (inputs.keys_held & kOutputKeyBit) seen.output_key_since_on = true;
    if (!inputs.save_line && seen.save_line) mark(kMarkSaveLine, at);
    if (chip.beeper_moe && !seen.beeping) mark(kMarkBeep, at);
    if (chip.out_switch && !seen.out_switch) seen.output_key_since_on = false;
    if (!chip.out_switch && seen.out_switch && powered() && !seen.output_key_since_on)
        mark(kMarkTrip, at);
    bool key_since_on = seen.output_key_since_on;
    seen_now();
    seen.output_key_since_on = key_since_on;
}

// The bus as a passive analyser decodes it, for the moments of a save (a
// write of the record's data) and of a load (the read of its first byte).
struct BusWatch {
    bool scl = true, sda = true;
    bool in_transfer = false, restarted = false;
    int bits = 0, bytes = 0;
    unsigned value = 0;
    uint8_t head[3] = {}; // device address, memory address high and low
};
BusWatch bus;

void watch_bus(bool scl, bool sda, uint64_t at) {
    if (scl && bus.scl && sda != bus.sda) { // a start, a repeated start or a stop
        bool record_read = bus.in_transfer && !sda && bus.bytes == 3 && bus.head[0] == 0xA0 &&
                           bus.head[1] == 0 && bus.head[2] == 0;
        if (record_read && !bus.restarted) mark(kMarkLoad, at);
        bus.restarted = bus.in_transfer && !sda;
        bus.in_transfer = !sda;
        bus.bits = bus.bytes = 0;
        bus.value = 0;
    } else if (scl && !bus.scl && bus.in_transfer) {
        bus.value = (bus.value << 1) | (sda ? 1u : 0u);
        if (++bus.bits == 9) {
            uint8_t byte = uint8_t(bus.value >> 1);
            if (bus.bytes < 3) bus.head[bus.bytes] = byte;
            if (++bus.bytes == 4 && !bus.restarted && bus.head[0] == 0xA0) mark(kMarkSave, at);
            bus.bits = 0;
            bus.value = 0;
        }
    }
    bus.scl = scl;
    bus.sda = sda;
}

void sample(uint64_t at) {
    mark_changes(at);
    if (!powered()) link_unpowered(at);
    emit(kOutSwitch, chip.out_switch, at);
    emit(kFan, chip.therm_out, at);
    emit(kUref, chip.uref, at);
    emit(kIref, chip.iref, at);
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

void write_header() {
    writer.buffer += "$version psu bench trace $end\n$timescale 1ns $end\n";
    const char* block = nullptr;
    char next = '!';
    for (int s = 0; s < kSignals; ++s) {
        if (!recorded(s)) continue;
        if (!block || std::strcmp(block, kTable[s].block) != 0) {
            if (block) writer.buffer += "$upscope $end\n";
            block = kTable[s].block;
            writer.buffer += std::string("$scope module ") + block + " $end\n";
        }
        writer.code[s][0] = next++;
        const char* type = kTable[s].real ? "real 64 " : kTable[s].marker ? "event 1 " : "wire 1 ";
        writer.buffer +=
            std::string("$var ") + type + writer.code[s] + " " + kTable[s].name + " $end\n";
    }
    if (block) writer.buffer += "$upscope $end\n";
    writer.buffer += "$enddefinitions $end\n";
}

std::string valid_names() {
    std::string list;
    const char* block = nullptr;
    for (const Signal& s : kTable) {
        if (!block || std::strcmp(block, s.block) != 0) {
            list += std::string(block ? "), " : "") + s.block + " (";
            block = s.block;
        } else {
            list += ' ';
        }
        list += s.name;
    }
    return list + ")";
}

// A block's name is the block (the power marker is no part of the power
// block); any other name is the signal's.
bool select_name(const std::string& name) {
    bool block = false, found = false;
    for (const Signal& sig : kTable) block = block || name == sig.block;
    for (int s = 0; s < kSignals; ++s)
        if (block ? name == kTable[s].block && !kTable[s].optional : name == kTable[s].name) {
            left_out[s] = false;
            found = true;
        }
    return found;
}

} // namespace

uint64_t cycles_to_ns(uint64_t cycle) {
    return cycle / kCyclesPerSecond * 1000000000ull +
           cycle % kCyclesPerSecond * 1000000000ull / kCyclesPerSecond;
}

bool vcd_select(const std::string& list, std::string& error) {
    for (bool& s : left_out) s = true;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma - start);
        if (!select_name(name)) {
            error = "--vcd-signals: unknown signal '" + name +
                    "'; the blocks and their signals: " + valid_names();
            return false;
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

void vcd_select_all() {
    left_out = by_default();
}

static bool vcd_window(const std::string& text, std::string& error) {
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

bool vcd_options(const std::string& path, const std::string& list, const std::string& window,
                 std::string& error) {
    asked = WindowRequest{};
    for (auto [option, value] : {std::pair{"--vcd-signals", &list}, {"--vcd-window", &window}})
        if (!value->empty() && path.empty()) {
            error = std::string(option) + " needs --vcd FILE";
            return false;
        }
    return (list.empty() || vcd_select(list, error)) &&
           (window.empty() || vcd_window(window, error));
}

bool vcd_open(const std::string& path, std::string& error) {
    vcd_close();
    writer = Writer{};
    use_file(std::fopen(path.c_str(), "w"));
    if (!writer.file) {
        error = "cannot write the trace " + path + ": " + std::strerror(errno);
        return false;
    }
    writer.path = path;
    for (auto& v : writer.last) v = INT64_MIN;
    win = Window{};
    win.request = asked;
    for (int s = 0; s < kSignals; ++s) win.base[s] = win.latest[s] = INT64_MIN;
    win.open = false;
    win.open_at = asked.marker >= 0 ? kNever : std::max(asked.from, now());
    win.close_at = asked.marker >= 0 ? kNever : asked.to;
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
    return true;
}

bool vcd_close() {
    if (tracing()) {
        advance(now());
        if (win.open) stamp(now()); // the trace lasts until the end of the run
        flush();
    }
    if (tracing() && std::fclose(writer.file) != 0) {
        use_file(nullptr);
        fail(std::strerror(errno));
    }
    use_file(nullptr);
    bool ok = !writer.failed;
    writer.failed = false;
    return ok;
}

namespace {

void hear_lines(uint64_t cycle, bool scl, bool sda) {
    if (!tracing()) return;
    advance(cycle);
    emit(kScl, scl, cycle);
    emit(kSda, sda, cycle);
    watch_bus(scl, sda, cycle);
}

void hear_frame(uint16_t frame) {
    if (!tracing()) return;
    advance(now());
    if (!recorded(kSck) && !recorded(kMosi)) return;
    if (!win.open) {
        keep(kFrameEntry, frame, now()); // drawn out only if a window opens on it
        win.latest[kSck] = 0;
        win.latest[kMosi] = frame & 1;
        return;
    }
    shift = Shift{true, now(), frame, 0};
    advance(now());
}

void hear_pins() {
    if (!tracing()) return;
    advance(now());
    sample(now());
}

void hear_course_ends() {
    if (!tracing()) return;
    advance(now());
    heat.known = false;
}

} // namespace

} // namespace sim
