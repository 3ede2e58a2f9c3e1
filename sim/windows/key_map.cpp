/*
 * Holds one table of key groups and derives from it both what a key press does and the texts that
 * tell the user about it. The table is built at the first call and then kept, so lookups can hand
 * out pointers into it. The terminal looks a pressed key up and acts on the binding's action and
 * argument, while the legend, the help and the README table walk the groups in table order. Moving
 * a group therefore reorders the texts, and a changed binding needs its wording changed in the
 * same entry.
 */
#include "sim/windows/key_map.h"

#include <cstdio>

#include "core/keys.h"
#include "sim/script/bench_actions.h"

namespace sim {
namespace {

constexpr int kHeatsinkStep = 5; // degrees a key warms or cools the heatsink
// One head for each legend row, so a group's legend_row must be -1 or 0 to 3. All are six
// characters wide, which lines up the first entries. The terminal draws at most kHelpRows rows, so
// a fifth head needs that constant raised too.
constexpr const char* kLegendHeads[] = {"Unit  ", "Load  ", "Bench ", "      "};

std::string presets_keys() {
    return "1-" + std::to_string(kLoadPresetCount);
}

// Key '1' carries argument 0, key '3' argument 2. The digits are counted up from '1', so this
// holds for at most nine presets: a tenth would land on ':'.
std::vector<KeyBinding> preset_bindings() {
    std::vector<KeyBinding> keys;
    for (int k = 0; k < kLoadPresetCount; ++k) keys.push_back({{'1' + k}, KeyDoes::LoadPreset, k});
    return keys;
}

// Entries are filled by position, in the field order of KeyGroup. The KEY_ names here are the
// unit's keys from core/keys.h, not the curses codes of the same names that terminal.cpp handles;
// the kTerm names are what the terminal passes in.
std::vector<KeyGroup> make_map() {
    using D = KeyDoes;
    const std::string step = std::to_string(kHeatsinkStep);
    // The order matters beyond looks: a group with help_beside set must come right after the one
    // whose help line it shares.
    return {
        {"Up, Down",
         "the unit's Up and Down",
         false,
         "\u2191 \u2193",
         "Up, Down",
         false,
         0,
         "\u2191 Up  \u2193 Down",
         {{{kTermUp}, D::UnitKey, KEY_UP}, {{kTermDown}, D::UnitKey, KEY_DOWN}}},
        {"PgUp or Right",
         "Step-up",
         false,
         "PgUp or \u2192",
         "Step-up",
         false,
         0,
         "PgUp/\u2192 Step-up",
         {{{kTermPageUp, kTermRight}, D::UnitKey, KEY_STEP_UP}}},
        {"PgDn or Left",
         "Step-down",
         true,
         "PgDn or \u2190",
         "Step-down",
         false,
         0,
         "PgDn/\u2190 Step-down",
         {{{kTermPageDown, kTermLeft}, D::UnitKey, KEY_STEP_DOWN}}},
        {"Enter",
         "Enter",
         false,
         "Enter",
         "Enter",
         false,
         0,
         "Enter",
         {{{kTermEnter, '\r', '\n'}, D::UnitKey, KEY_ENTER}}},
        {"o or space",
         "Output",
         true,
         "`o` or space",
         "Output",
         false,
         0,
         "o Output",
         {{{'o', 'O', ' '}, D::UnitKey, KEY_OUTPUT}}},
        {"0", "load open", false, "`0`", "load open", true, 1, "0 open", {{{'0'}, D::LoadOpen}}},
        {presets_keys(), load_presets_text(", ", ", ", " ohm", " kohm"), true,
         "`1`-`" + std::to_string(kLoadPresetCount) + "`",
         "load of " + load_presets_text(", ", " or ", " \u03a9", " k\u03a9"), true, 1,
         presets_keys() + " " + load_presets_text("/", "/", "", "k") + " \u03a9",
         preset_bindings()},
        {"+ -",
         "next E24 load up or down",
         false,
         "`+` `-`",
         "the next E24 load value up or down",
         true,
         1,
         "+/- E24 step",
         {{{'+', '='}, D::LoadStep, +1}, {{'-', '_'}, D::LoadStep, -1}}},
        {"t T",
         "heatsink " + step + " C warmer or cooler; m back to the model",
         false,
         "`t` `T`",
         "force the heatsink " + step + " \u00b0C warmer or cooler; `m` back to the model",
         true,
         1,
         "Heatsink t/T \u00b1" + step + " \u00b0C m model",
         {{{'t'}, D::HeatsinkBy, kHeatsinkStep},
          {{'T'}, D::HeatsinkBy, -kHeatsinkStep},
          {{'m'}, D::HeatsinkModel}}},
        {"s",
         "save line low for 0.2 s; S holds it low or high",
         false,
         "`s`",
         "save line low for 0.2 s and back; `S` holds it low or high",
         true,
         2,
         "s save line low and back  S hold low",
         {{{'s'}, D::SavePulse}, {{'S'}, D::SaveToggle}}},
        {"p",
         "power cycle; i holds Enter as the power comes",
         false,
         "`p`, `i`",
         "power cycle; `i` holds Enter as the power comes (info screen)",
         true,
         2,
         "p power cycle  i power on with Enter",
         {{{'p'}, D::PowerCycle}, {{'i'}, D::PowerCycleEnter}}},
        {"c",
         "a picture of the LCD (PNG) in the current folder",
         false,
         "`c`",
         "a picture of the LCD, `psu-lcd-DATE-TIME.png` in the current folder (the panel "
         "gives its whole path)",
         true,
         3,
         "c picture (PNG)",
         {{{'c'}, D::Picture}}},
        {"r",
         "the session's last minutes as a script (psu-session-DATE-TIME.psu)",
         false,
         "`r`",
         "the session's last ten minutes as a script that replays them, "
         "`psu-session-DATE-TIME.psu` in the current folder (the panel gives its whole path)",
         true,
         3,
         "r last minutes",
         {{{'r'}, D::SessionRing}}},
        {"Tab",
         "the panel: the bench's readouts, or the screen's legend and text",
         false,
         "Tab",
         "the panel: the bench's readouts, or the screen's legend and text",
         true,
         3,
         "Tab the panel: bench or screen",
         {{{'\t'}, D::PanelView}}},
        {"q",
         "quit",
         false,
         "`q`",
         "quit (so do Ctrl-C, SIGTERM and SIGHUP, restoring the terminal)",
         true,
         3,
         "q quit",
         {{{'q', 'Q'}, D::Quit}}},
        // ^L, as in every curses program: in no text
        {"", "", false, "", "", true, -1, "", {{{12}, D::Redraw}}},
    };
}

// Width is counted in bytes, so text padded here has to stay ASCII to line up; the help strings
// write "C" and "ohm" for that reason. Text that already fills the width still gets one space, so
// columns never touch.
std::string padded(const std::string& text, size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text + " ";
}

} // namespace

// The switch has no default, so a compiler that checks enum switches can point out a KeyDoes value
// added without a case.
const char* command_of(KeyDoes does) {
    switch (does) {
    case KeyDoes::UnitKey:
        return "key";
    case KeyDoes::LoadOpen:
    case KeyDoes::LoadPreset:
    case KeyDoes::LoadStep:
        return "load";
    case KeyDoes::HeatsinkBy:
    case KeyDoes::HeatsinkModel:
        return "temp";
    case KeyDoes::SavePulse:
    case KeyDoes::SaveToggle:
        return "saveline";
    case KeyDoes::PowerCycle:
    case KeyDoes::PowerCycleEnter:
        return "power";
    case KeyDoes::SessionRing:
        return "record";
    case KeyDoes::Picture:
    case KeyDoes::PanelView:
    case KeyDoes::Quit:
    case KeyDoes::Redraw:
        return nullptr;
    }
    return nullptr;
}

// Built once, at the first call, and never changed afterwards, which keeps the pointers from
// binding_of valid while the program runs.
const std::vector<KeyGroup>& key_map() {
    static const std::vector<KeyGroup> map = make_map();
    return map;
}

// A linear search where the first match wins, so a key listed twice would only reach its earlier
// binding. Case counts: 't' finds +5 degrees and 'T' finds -5.
const KeyBinding* binding_of(int key) {
    for (const KeyGroup& group : key_map())
        for (const KeyBinding& binding : group.bindings)
            for (int k : binding.keys)
                if (k == key) return &binding;
    return nullptr;
}

std::vector<std::string> key_legend() {
    std::vector<std::string> rows;
    for (const char* head : kLegendHeads) rows.push_back(head);
    // Tracks which rows have an entry, since the head already ends in spaces and the two-space gap
    // belongs only between entries.
    std::vector<bool> started(rows.size(), false);
    for (const KeyGroup& group : key_map()) {
        // Must come before the cast below: -1 as a size_t would index far past the rows.
        if (group.legend_row < 0) continue;
        size_t row = size_t(group.legend_row);
        rows[row] += (started[row] ? "  " : "") + group.legend;
        started[row] = true;
    }
    return rows;
}

// A group beside the one before it shares its line, in the columns of
// the second pair: "  PgUp or Right           Step-up        PgDn or Left   Step-down".
std::string key_help() {
    // The second pair starts at column 2 + 24 + 15 = 41 and its description at 41 + 15 = 56. A
    // first description of up to 14 characters keeps that alignment; a longer one pushes the pair
    // right.
    constexpr size_t kKeys = 24, kBeside = 2 + kKeys + 15, kBesideKeys = 15;
    std::vector<std::string> lines;
    for (const KeyGroup& group : key_map()) {
        if (group.help_keys.empty()) continue;
        // Without a line to join, a group marked as beside starts its own, as back() on an empty
        // vector is undefined.
        if (group.help_beside && !lines.empty())
            lines.back() =
                padded(lines.back(), kBeside) + padded(group.help_keys, kBesideKeys) + group.help;
        else
            lines.push_back("  " + padded(group.help_keys, kKeys) + group.help);
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string key_readme_table() {
    // Groups are split by column but keep their table order, and row k simply pairs the k-th of
    // each; the two halves of a row are otherwise unrelated.
    std::vector<const KeyGroup*> unit, bench;
    for (const KeyGroup& group : key_map())
        if (!group.readme_keys.empty()) (group.bench ? bench : unit).push_back(&group);
    std::string table = "| Key | On the unit | Key | On the bench |\n|---|---|---|---|\n";
    for (size_t k = 0; k < unit.size() || k < bench.size(); ++k) {
        auto cells = [k](const std::vector<const KeyGroup*>& column) {
            // The shorter column gives two empty cells, so each row still has four. With 5 unit
            // groups and 10 bench groups, rows 6 to 10 start with "| | ".
            if (k >= column.size()) return std::string("| | ");
            return "| " + column[k]->readme_keys + " | " + column[k]->readme + " ";
        };
        table += cells(unit) + cells(bench) + "|\n";
    }
    return table;
}

} // namespace sim
