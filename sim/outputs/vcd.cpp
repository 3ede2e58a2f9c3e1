#include "sim/outputs/vcd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/cli/exit_status.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/models/power_stage.h"
#include "sim/models/timer_pins.h"
#include "sim/script/runner.h"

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
    kSignals
};

// A real is kept as an integer of its last digits: `decimals` of them.
struct Signal {
    const char* block;
    const char* name;
    bool real;
    int decimals;
};

constexpr Signal kTable[kSignals] = {
    {"lcd", "sck", false, 0},       {"lcd", "mosi", false, 0},         {"eeprom", "scl", false, 0},
    {"eeprom", "sda", false, 0},    {"power", "out_switch", false, 0}, {"power", "fan", false, 0},
    {"power", "beeper", false, 0},  {"power", "uref", true, 0},        {"power", "iref", true, 0},
    {"generator", "gen", false, 0}, {"keys", "up", false, 0},          {"keys", "stepup", false, 0},
    {"keys", "enter", false, 0},    {"keys", "stepdown", false, 0},    {"keys", "down", false, 0},
    {"keys", "output", false, 0},   {"keys", "save", false, 0},        {"bench", "vout", true, 3},
    {"bench", "iout", true, 3},     {"bench", "heatsink", true, 1},
};

constexpr int kKeySignals[6] = {kUp, kStepUp, kEnter, kStepDown, kDown, kOutputKey};

bool left_out[kSignals] = {}; // by --vcd-signals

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
    int64_t last[kSignals] = {};
    char code[kSignals][3] = {};
};
Writer w;

bool tracing() {
    return w.file != nullptr;
}

// ---- Writing ----------------------------------------------------------------

void fail(const char* reason) {
    char at[64];
    std::snprintf(at, sizeof at, " (at %.6f s of virtual time)",
                  double(now()) / double(kCyclesPerSecond));
    fail_output("cannot write the trace " + w.path + ": " + reason + at);
    w.failed = true;
    if (w.file) std::fclose(w.file);
    w.file = nullptr;
}

void flush() {
    if (!tracing() || w.buffer.empty()) return;
    errno = 0;
    bool written = std::fwrite(w.buffer.data(), 1, w.buffer.size(), w.file) == w.buffer.size() &&
                   std::fflush(w.file) == 0;
    w.buffer.clear();
    if (!written) fail(std::strerror(errno ? errno : EIO));
}

void put_number(uint64_t n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    w.buffer.append(digits, end);
}

void stamp(uint64_t cycle) {
    uint64_t ns = cycles_to_ns(cycle);
    if (w.stamped && ns <= w.last_ns) return;
    w.buffer += '#';
    put_number(ns);
    w.buffer += '\n';
    w.last_ns = ns;
    w.stamped = true;
}

void put_value(int s, int64_t value) {
    const Signal& sig = kTable[s];
    if (!sig.real) {
        w.buffer += value == kZ ? 'z' : char('0' + value);
    } else {
        w.buffer += 'r';
        if (value < 0) w.buffer += '-';
        uint64_t magnitude = uint64_t(value < 0 ? -value : value), scale = 1;
        for (int k = 0; k < sig.decimals; ++k) scale *= 10;
        put_number(magnitude / scale);
        if (sig.decimals > 0) {
            w.buffer += '.';
            std::string frac = std::to_string(magnitude % scale);
            w.buffer.append(size_t(sig.decimals) - frac.size(), '0');
            w.buffer += frac;
        }
        w.buffer += ' ';
    }
    w.buffer += w.code[s];
    w.buffer += '\n';
}

// A signal's value from `cycle` on; only a change is written.
void emit(int s, int64_t value, uint64_t cycle) {
    if (!tracing() || !recorded(s) || w.last[s] == value) return;
    stamp(cycle);
    put_value(s, value);
    w.last[s] = value;
    if (w.buffer.size() >= kFlushBytes) flush();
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

void shift_pop() {
    uint64_t at = shift_next();
    int e = shift.edge++;
    int bit = e / 2; // the bit whose clock this edge belongs to
    if (e == 0) {
        emit(kMosi, (shift.frame >> (kFrameBits - 1)) & 1, at);
    } else if (e % 2 == 1) {
        emit(kSck, 1, at);
    } else {
        emit(kSck, 0, at);
        if (bit < kFrameBits) emit(kMosi, (shift.frame >> (kFrameBits - 1 - bit)) & 1, at);
    }
    if (shift.edge > 2 * kFrameBits) shift.active = false;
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
    if (!v.running || !v.driven) return kNever;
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
void advance(uint64_t at) {
    for (;;) {
        uint64_t s = shift_next(), b = wave_next(beeper_tone, at), g = wave_next(gen_wave, at);
        uint64_t h = recorded(kHeatsink) ? heat_next() : kNever;
        uint64_t first = std::min({s, b, g, h});
        if (first > at || !tracing()) return;
        if (first == s)
            shift_pop();
        else if (first == b)
            wave_pop(beeper_tone, b);
        else if (first == g)
            wave_pop(gen_wave, g);
        else
            heat_pop(h);
    }
}

void sample(uint64_t at) {
    emit(kOutSwitch, chip.out_switch, at);
    emit(kFan, chip.therm_out, at);
    emit(kUref, chip.uref, at);
    emit(kIref, chip.iref, at);
    wave_follow(beeper_tone, chip.tim1_ready, chip.beeper_moe, beeper_wave(), at);
    wave_follow(gen_wave, chip.tim16_ready, gen_pin_driven(), generator_wave(), at);
    for (int k = 0; k < 6; ++k) emit(kKeySignals[k], (inputs.keys_held >> k) & 1 ? 0 : 1, at);
    emit(kSave, inputs.save_line ? 1 : 0, at);
    PowerProbe p = power_probe();
    emit(kVout, p.vout_mv, at);
    emit(kIout, p.iout_ma, at);
    if (recorded(kHeatsink)) heat_follow(at);
}

void write_header() {
    w.buffer += "$version psu bench trace $end\n$timescale 1ns $end\n";
    const char* block = nullptr;
    char next = '!';
    for (int s = 0; s < kSignals; ++s) {
        if (!recorded(s)) continue;
        if (!block || std::strcmp(block, kTable[s].block) != 0) {
            if (block) w.buffer += "$upscope $end\n";
            block = kTable[s].block;
            w.buffer += std::string("$scope module ") + block + " $end\n";
        }
        w.code[s][0] = next++;
        w.buffer += std::string("$var ") + (kTable[s].real ? "real 64 " : "wire 1 ") + w.code[s] +
                    " " + kTable[s].name + " $end\n";
    }
    if (block) w.buffer += "$upscope $end\n";
    w.buffer += "$enddefinitions $end\n";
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

bool select_name(const std::string& name) {
    bool found = false;
    for (int s = 0; s < kSignals; ++s)
        if (name == kTable[s].block || name == kTable[s].name) {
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
    for (bool& s : left_out) s = false;
}

bool vcd_options(const std::string& path, const std::string& list, std::string& error) {
    if (list.empty()) return true;
    if (path.empty()) {
        error = "--vcd-signals needs --vcd FILE";
        return false;
    }
    return vcd_select(list, error);
}

bool vcd_open(const std::string& path, std::string& error) {
    vcd_close();
    w = Writer{};
    w.file = std::fopen(path.c_str(), "w");
    if (!w.file) {
        error = "cannot write the trace " + path + ": " + std::strerror(errno);
        return false;
    }
    w.path = path;
    for (auto& v : w.last) v = INT64_MIN;
    shift = Shift{};
    beeper_tone = wave_on(kBeeper);
    gen_wave = wave_on(kGen);
    heat = Heat{};
    heat.tenths = std::llround(celsius_at(course(), now()) * 10);
    write_header();
    stamp(now());
    w.buffer += "$dumpvars\n";
    emit(kSck, 0, now());
    emit(kMosi, 0, now());
    emit(kScl, scl_line(), now());
    emit(kSda, sda_line(), now());
    emit(kHeatsink, heat.tenths, now());
    emit(kBeeper, beeper_tone.level, now());
    emit(kGen, gen_wave.level, now());
    sample(now());
    w.buffer += "$end\n";
    return true;
}

bool vcd_close() {
    if (tracing()) {
        advance(now());
        stamp(now()); // the trace lasts until the end of the run
        flush();
    }
    if (tracing() && std::fclose(w.file) != 0) {
        w.file = nullptr;
        fail(std::strerror(errno));
    }
    w.file = nullptr;
    bool ok = !w.failed;
    w.failed = false;
    return ok;
}

void vcd_lines(uint64_t cycle, bool scl, bool sda) {
    if (!tracing()) return;
    advance(cycle);
    emit(kScl, scl, cycle);
    emit(kSda, sda, cycle);
}

void vcd_frame(uint16_t frame) {
    if (!tracing()) return;
    advance(now());
    shift = Shift{true, now(), frame, 0};
    advance(now());
}

void vcd_update() {
    if (!tracing()) return;
    advance(now());
    sample(now());
}

void vcd_heatsink_course_ends() {
    if (!tracing()) return;
    advance(now());
    heat.known = false;
}

} // namespace sim
