// The trace's parts, each in a file of its own: the writer, the window,
// the LCD link's bits, the timer waves, the heatsink's steps, the markers and
// the bus watch. What they share is declared here; sim/outputs/vcd.cpp puts
// them in time order and listens to the bench's signals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "sim/models/power_stage.h"
#include "sim/models/timer_pins.h"
#include "sim/outputs/trace_signals.h"

namespace sim::trace {

constexpr uint64_t kNever = UINT64_MAX;
constexpr int kZ = 2;                     // a wire that nothing drives
constexpr size_t kFlushBytes = 64 * 1024; // written out in pieces of this size
constexpr int kFrameBits = 9;

// ---- the writer (trace_writer.cpp)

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
inline Writer writer;

inline bool tracing() {
    return writer.file != nullptr;
}

// While its file is open the trace observes the firmware's operations and
// listens to the bench's signals (sim/outputs/vcd.cpp).
void use_file(std::FILE* file);
void fail(const char* reason);
void flush();
void stamp(uint64_t cycle);
void write_change(int s, int64_t value, uint64_t cycle);
void write_header();

// ---- the window (trace_window.cpp)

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
// around each moment of a marker. A capture may ask for a stretch around
// an edge of a signal instead of a marker's moment, and for the first
// moment only.
struct WindowRequest {
    int marker = -1;                     // or a stretch of time
    uint64_t from = 0, to = kNever;      // in cycles, for a stretch of time
    uint64_t before = 0, after = kNever; // around a marker or an edge
    int edge = -1;                       // the signal whose edge opens the window
    int edge_to = 1;                     // the level that edge goes to
    bool first_only = false;             // the first moment's stretch, and no other
};
inline WindowRequest asked; // by --vcd-window

struct Window {
    WindowRequest request;
    bool open = true;
    uint64_t open_at = 0, close_at = kNever; // the next boundary, in cycles
    uint64_t closed_at = 0;                  // where the last one closed
    std::deque<Kept> kept;
    int64_t base[kSignals] = {};   // the values where the kept changes start
    int64_t latest[kSignals] = {}; // the values now
    int closes = 0;                // how many times it has closed
    bool triggered = false;        // a marker's moment or the edge has come
};
inline Window win;

void settle_kept(const Kept& k);
void keep(int signal, int64_t value, uint64_t cycle);
// A signal's value from `cycle` on; only a change is written. A marker's
// every moment is.
void emit(int s, int64_t value, uint64_t cycle);
void open_window(uint64_t from);
void close_window(uint64_t at);
void window_marker(uint64_t at);
uint64_t boundary_next(uint64_t at);
// Every synthesised edge up to `at`, the window's boundaries among them
// (sim/outputs/vcd.cpp).
void advance(uint64_t at);
void boundary_pop(uint64_t at);
bool parse_window(const std::string& text, std::string& error);

// ---- the LCD link (trace_link.cpp)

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
inline Shift shift;

uint64_t shift_next();
void shift_pop();
// The kept frames of a window that opens, drawn out with the kept changes.
struct KeptFrame {
    uint64_t start = 0;
    uint16_t frame = 0;
    int edge = 2 * kFrameBits + 1; // none left
};
void write_frame_until(KeptFrame& f, uint64_t until);
void link_unpowered(uint64_t at);

// ---- the timer waves (trace_waves.cpp)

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
inline Wave wave_on(int signal) {
    Wave v;
    v.signal = signal;
    return v;
}
inline Wave beeper_tone = wave_on(kBeeper), gen_wave = wave_on(kGen);
inline Wave uref_pin = wave_on(kUrefPwm), iref_pin = wave_on(kIrefPwm);
constexpr Wave* kWaves[] = {&beeper_tone, &gen_wave, &uref_pin, &iref_pin};
inline uint64_t advanced_to = 0; // where the trace has come to in time order

uint64_t wave_next(Wave& v, uint64_t limit);
void wave_pop(Wave& v, uint64_t at);
void wave_follow(Wave& v, bool running, bool driven, const PwmWave& t, uint64_t at);
void skip_waves(uint64_t at);

// ---- the heatsink (trace_heatsink.cpp)

struct Heat {
    bool known = false; // the course below is the model's present one
    PowerProbe course;
    uint64_t next_at = kNever; // of the next step, while known
    int64_t tenths = 250;      // as last written
    uint64_t last_at = 0;
};
inline Heat heat;

const PowerProbe& course();
double celsius_at(const PowerProbe& c, uint64_t at);
uint64_t heat_next();
void heat_pop(uint64_t at);
void heat_follow(uint64_t at);

// ---- the markers (trace_markers.cpp)

// What the markers compare with: the bench as the last sample found it.
struct Seen {
    bool powered = true;
    int keys = 0;
    int save_line = 1;
    bool beeping = false;
    bool out_switch = false;
    bool output_key_since_on = false; // the Output key pressed since the switch closed
};
inline Seen seen;
inline uint64_t marked_at[kSignals] = {}; // one moment of a marker at one instant

void seen_now();
void mark(int marker, uint64_t at);
void mark_changes(uint64_t at);

// ---- the bus watch (trace_bus.cpp)

// The bus as a passive analyser decodes it, for the moments of a save (a
// write of the record's data) and of a load (the read of its first byte).
struct BusWatch {
    bool scl = true, sda = true;
    bool in_transfer = false, restarted = false;
    int bits = 0, bytes = 0;
    unsigned value = 0;
    uint8_t head[3] = {}; // device address, memory address high and low
};
inline BusWatch bus;

void watch_bus(bool scl, bool sda, uint64_t at);

} // namespace sim::trace

namespace sim {

// Starts the trace into `stream` (a capture's memory, or a file), named
// `name` in its messages, with `request` for its window, at the current
// time; a trace under way ends first.
void vcd_open_stream(std::FILE* stream, const std::string& name,
                     const trace::WindowRequest& request);

} // namespace sim
