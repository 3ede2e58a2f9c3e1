// The trace's signals: one table of every signal the trace can record, by
// block, as --vcd-signals names them and the trace's header declares them.
// The shell's completion offers the same names (a test holds it to this
// table).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::trace {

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
struct TraceSignal {
    const char* block;
    const char* name;
    bool real;
    int decimals;
    bool optional = false;
    bool marker = false;
};

constexpr TraceSignal kTable[kSignals] = {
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

constexpr int kKeySignals[6] = {kUp, kStepUp, kEnter, kStepDown, kDown, kOutputKey};

// The optional signals, which are left out unless asked for.
constexpr std::array<bool, kSignals> by_default() {
    std::array<bool, kSignals> out{};
    for (int s = 0; s < kSignals; ++s) out[size_t(s)] = kTable[s].optional;
    return out;
}
inline std::array<bool, kSignals> left_out = by_default(); // by --vcd-signals

inline bool recorded(int s) {
    return !left_out[s];
}

// The blocks and the signals, as "lcd (sck mosi), eeprom (scl sda), ...".
std::string valid_names();
// Records the block or the signal of that name; false when there is none.
bool select_name(const std::string& name);

} // namespace sim::trace

namespace sim {

// Every word --vcd-signals takes: the blocks' names, then the signals'.
std::vector<std::string> trace_signal_words();

} // namespace sim
