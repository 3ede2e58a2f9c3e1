// The terminal's keys, once: what each does, and how --help, the terminal's
// legend and the README's table name it. The terminal dispatches through
// this map; the texts are all made from it.
#pragma once

#include <string>
#include <vector>

namespace sim {

// A key of the terminal: a character, or one of its function keys (numbered
// past every character).
enum TerminalKey : int {
    kTermUp = 0x110000,
    kTermDown,
    kTermPageUp,
    kTermPageDown,
    kTermRight,
    kTermLeft,
    kTermEnter,
};

enum class KeyDoes {
    UnitKey,    // the unit's key `arg` (core/keys.h)
    LoadOpen,   //
    LoadPreset, // kLoadPresets[arg]
    LoadStep,   // the next E24 value, `arg` +1 up or -1 down
    HeatsinkBy, // `arg` degrees warmer (within the range)
    HeatsinkModel,
    SavePulse,
    SaveToggle,
    PowerCycle,
    PowerCycleEnter,
    Picture,     // of the LCD, in the current folder
    SessionRing, // the session's last minutes, in the current folder
    PanelView,
    Quit,
    Redraw,
};

struct KeyBinding {
    std::vector<int> keys; // characters or TerminalKey
    KeyDoes does;
    int arg = 0;
};

// Keys that go together in every text: "t T", the heatsink warmer or cooler.
struct KeyGroup {
    std::string help_keys, help;     // --help: "t T", "heatsink 5 C warmer or cooler; ..."
    bool help_beside = false;        // --help: on the line of the group before it
    std::string readme_keys, readme; // the README's table
    bool bench = false;              // the table's column: on the unit, or on the bench
    int legend_row = -1;             // the terminal's legend: its row, -1 none
    std::string legend;
    std::vector<KeyBinding> bindings;
};

// The bench's command a key sends (sim/script/bench_actions.h: the send
// policy lets the terminal send it), or null for the terminal's own (a
// picture, the panel, quitting, a redraw).
const char* command_of(KeyDoes does);

// The map, in the order of the texts.
const std::vector<KeyGroup>& key_map();
// The binding of a key, or null.
const KeyBinding* binding_of(int key);

// The terminal's legend below the LCD, a line a row.
std::vector<std::string> key_legend();
// The section of --help, after its heading.
std::string key_help();
// The README's table of keys, in Markdown.
std::string key_readme_table();

} // namespace sim
