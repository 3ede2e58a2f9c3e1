/*
 * Keeps two constant tables, the bench's actions and the windows' rights to send commands, and
 * answers questions from them. An action's row supplies its refusal text: action_expected builds
 * the wording from the quantity and words, action_refused puts the name before it, and
 * check_action_value and parse_capture return the result. The right to send goes through may_send,
 * which looks for a rule of a line's first two words, then of its first, and tests that row's
 * flags with allows. Rows are tried in order, so their order is part of the meaning. No state is
 * kept between calls.
 */
#include "sim/script/bench_actions.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "sim/ground/cycles.h"

namespace sim {

// The infinite upper end means no finite resistance is too large; "open" is a word of the action's
// row, not a number.
const Quantity kLoad{"a resistance in ohms", 0, std::numeric_limits<double>::infinity(), true,
                     "ohm"};
const Quantity kHeatsink{"a heatsink temperature in degrees Celsius", -50, 150, false, "C"};
const Quantity kSpeed{"a number", kMinSpeed, kMaxSpeed};
// In seconds, but parse_capture turns both limits into cycles before it compares.
const Quantity kCaptureSpan{"a length in seconds of virtual time", 0.0001, 2, false, "s"};

namespace {

// clang-format off
const BenchAction kActions[] = {
    {"load", &kLoad, {"open"}, "load OHMS|open", "a resistive load on the output terminals",
     {"up", "down"}},
    {"temp", &kHeatsink, {"model"}, "temp CELSIUS|model",
     "force the heatsink temperature, or let the model run it"},
    {"saveline", nullptr, {"high", "low"}, "saveline high|low", "the level of the save line",
     {"pulse"}},
    {"power", nullptr, {"on", "off"}, "power off|on", "a power cycle", {"cycle", "enter"}},
    {"speed", &kSpeed, {}, "speed N", "virtual seconds per wall-clock second"},
    {"unit", nullptr, {}, "unit new [--eeprom FILE] [--seed N] [--vcd FILE]",
     "a new unit, as a new run with those options starts one: at time 0, from power-on",
     {"new"}},
    {"capture", &kCaptureSpan, {"stop"}, "capture SECONDS [SIGNAL rise|fall|MARKER]|stop",
     "the trace's signals over SECONDS of virtual time for the logic analyser, from now or "
     "around the first edge of SIGNAL or moment of MARKER"},
};
// clang-format on

// Which window may send which command; the last row is the rest of the
// script language (the page's console sends it).
struct SendRule {
    // a command's first word, or its first two ("expect screen"); null:
    // every other command of the script language
    const char* command;
    // Control has no flag here: allows derives its right from script and control_only.
    bool script, page, monitor, terminal;
    // Null where the window gets an empty refusal. A row with monitor_alone needs a text here,
    // because may_send assigns it to a string unchecked.
    const char* monitor_refusal;
    const char* page_refusal = nullptr;
    // the monitor may send the command alone, never with a file to write
    bool monitor_alone = false;
    bool control_only = false; // the control mode's alone
};
// The null row matches whatever reaches it, so a row placed after it would not be found by
// rule_for. "expect screen" matches as two words only; a plain "expect" falls through to the null
// row.
const SendRule kSendRules[] = {
    {"key", false, true, false, true, nullptr},
    {"keys", false, true, false, false, nullptr},
    {"load", true, true, true, true, nullptr},
    {"temp", true, true, true, true, nullptr},
    {"saveline", true, true, true, true, nullptr},
    {"power", true, true, false, true,
     "the power is the script's: 'monitor reset' resets the chip"},
    {"speed", false, true, false, false, nullptr},
    {"time", false, true, false, false, nullptr},
    // the page's logic analyser: a capture goes to the window that asked
    {"capture", false, true, false, false, nullptr},
    // a monitor's client can be anyone on the machine: it writes no file
    // nor has a page's, which may be on another machine
    {"png", true, false, false, false, "png writes a file: not from the debugger",
     "png writes a file: not from the page"},
    {"trace", true, false, false, false, "trace writes a file: not from the debugger",
     "trace writes a file: not from the page"},
    {"snapshot", true, false, false, false, "snapshot writes a file: not from the debugger",
     "snapshot writes a file: not from the page"},
    {"restore", true, false, false, false, "restore reads a file: not from the debugger",
     "restore reads a file: not from the page"},
    // the session's last minutes: from the debugger into a file the
    // program names by the time, as the terminal's key does
    {"record", true, false, true, true,
     "record FILE writes a file: not from the debugger ('monitor record' names its own)",
     "record writes a file: not from the page", true},
    {"expect screen", true, false, false, false,
     "expect screen reads a file: not from the debugger",
     "expect screen reads a file: not from the page"},
    // a new unit ends the run the line would be part of
    {"unit", false, false, false, false, "a new unit is the control mode's",
     "a new unit is the control mode's", false, true},
    {nullptr, true, true, true, false, nullptr},
};

// First match wins. "wait" has no row of its own, so it gets the null row: script, page and
// monitor may send it, the terminal may not.
const SendRule& rule_for(const std::string& command) {
    for (const SendRule& rule : kSendRules)
        if (!rule.command || command == rule.command) return rule;
    return kSendRules[sizeof kSendRules / sizeof kSendRules[0] - 1];
}

bool allows(const SendRule& rule, Sender sender) {
    switch (sender) {
    case Sender::Script:
        return rule.script;
    // "unit" has script false and control_only true, so it passes here and for no other sender.
    case Sender::Control:
        return rule.script || rule.control_only;
    case Sender::Page:
        return rule.page;
    case Sender::Monitor:
        return rule.monitor;
    case Sender::Terminal:
        return rule.terminal;
    }
    // Reached only by a value outside the enum, which is refused.
    return false;
}

// One name gives "a", two give "a or b", three "a, b or c"; an empty list gives an empty text. The
// test for k == 0 comes first so that a single name gets no " or ".
std::string list_of(const std::vector<std::string>& names) {
    std::string text;
    for (size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return text;
}

std::string number_text(double value) {
    std::ostringstream out;
    // The classic locale keeps the decimal point a point whatever the program's global locale; a
    // comma would change the script line.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

} // namespace

std::string load_presets_text(const char* separator, const char* last, const char* ohm,
                              const char* kohm) {
    std::string text;
    for (int k = 0; k < kLoadPresetCount; ++k) {
        double ohms = kLoadPresets[k];
        bool kilo = ohms >= 1000;
        // The unit goes where the next preset changes between ohms and kilohms: after 100, since
        // 1000 follows, and after the last. The count is tested first so that k + 1 is not read
        // past the array.
        bool unit_here = k + 1 == kLoadPresetCount || (kLoadPresets[k + 1] >= 1000) != kilo;
        text += (k == 0                      ? ""
                 : k + 1 == kLoadPresetCount ? last
                                             : separator) +
                number_text(kilo ? ohms / 1000 : ohms);
        if (unit_here) text += kilo ? kohm : ohm;
    }
    return text;
}

// The match is exact. Callers here and in the core commands dereference the result unchecked, so
// the rows "capture", "saveline" and "power" must stay. The table holds vectors built at program
// start, so don't call this from another file's static initializer.
const BenchAction* find_action(const std::string& name) {
    for (const BenchAction& action : kActions)
        if (name == action.name) return &action;
    return nullptr;
}

// Looks at control_words alone: for load, "up" is true and "open" is false.
bool is_control_word(const BenchAction& action, const std::string& word) {
    for (const char* w : action.control_words)
        if (word == w) return true;
    return false;
}

std::string action_expected(const BenchAction& action) {
    std::vector<std::string> words;
    // Words are quoted only beside a number, to set them apart from its description: 'model' for
    // temp, but plain "high or low" for saveline.
    for (const char* word : action.words)
        words.push_back(action.quantity ? "'" + std::string(word) + "'" : word);
    if (!action.quantity) return list_of(words);
    std::string text = action.quantity->expected();
    if (!words.empty()) text += " or " + list_of(words);
    return text + action.quantity->unit_note();
}

Status action_refused(const BenchAction& action) {
    return bad_input(std::string(action.name) + ": expected " + action_expected(action));
}

std::string action_line(const BenchAction& action, double value) {
    return std::string(action.name) + " " + number_text(value);
}

std::string action_line(const BenchAction& action, const char* word) {
    for (const char* taken : action.words)
        if (std::string(taken) == word) return std::string(action.name) + " " + word;
    // Stands for a word the row lacks, control words included: "cycle" for power gives "power ?",
    // which the power command refuses.
    return std::string(action.name) + " ?";
}

Status check_action_value(const BenchAction& action, double value) {
    // An action without a quantity refuses every number; the null test must come before holds.
    if (action.quantity && action.quantity->holds(value)) return {};
    return action_refused(action);
}

// Use `request` only after success without `stop`: a refused length leaves it as it was, while a
// refused trigger leaves it partly filled.
Status parse_capture(const std::vector<std::string>& words, CaptureRequest& request, bool& stop) {
    const BenchAction& capture = *find_action("capture");
    stop = words.size() == 1 && words[0] == "stop";
    if (stop) return {};
    // a duration as a script's ("100us", exact in cycles), or seconds
    uint64_t span = 0;
    double seconds = 0;
    // The duration form is tried first, and a bare number counts as seconds only if that fails.
    // The test for more than 0 keeps a negative out of the unsigned cast, where it would wrap to a
    // huge count.
    if (!words.empty() && !parse_duration(words[0], span) && parse_real(words[0], seconds) &&
        seconds > 0)
        span = uint64_t(std::llround(seconds * double(kCyclesPerSecond)));
    // The limits are rounded as a typed number of seconds is, so a length equal to a limit is
    // accepted.
    auto cycles_of = [](double s) { return uint64_t(std::llround(s * double(kCyclesPerSecond))); };
    if (words.empty() || words.size() > 3 || span < cycles_of(kCaptureSpan.low) ||
        span > cycles_of(kCaptureSpan.high))
        return action_refused(capture);
    // Clears what an earlier parse left, so that a length alone carries no old trigger or edge.
    request = CaptureRequest{};
    request.span = span;
    if (words.size() == 1) return {};
    request.trigger = capture_trigger_of(words[1]);
    bool marker = capture_trigger_is_marker(request.trigger);
    bool edge = words.size() == 3 && (words[2] == "rise" || words[2] == "fall");
    // A marker takes exactly two words and a signal exactly three: "gen rise" after the length
    // passes, "gen" alone or "saveline rise" does not.
    if (request.trigger >= 0 && (marker ? words.size() == 2 : edge)) {
        request.edge_to = words.size() == 3 && words[2] == "fall" ? 0 : 1;
        return {};
    }
    return bad_input("capture: expected a trigger after the length: a signal and rise or fall "
                     "(gen rise), or a marker (saveline); the signals and markers: " +
                     capture_trigger_names());
}

bool may_send(const std::vector<std::string>& words, Sender sender, std::string& refusal) {
    if (words.empty()) return may_send(std::string(), sender, refusal);
    // Must come before the ordinary lookup, whose monitor flag is true for "record" and would let
    // "record FILE" through.
    if (sender == Sender::Monitor && words.size() > 1 && rule_for(words[0]).monitor_alone) {
        refusal = rule_for(words[0]).monitor_refusal;
        return false;
    }
    if (words.size() > 1) {
        std::string two = words[0] + " " + words[1];
        // Without this step the monitor's "expect screen" would be judged by "expect", which the
        // null row allows.
        for (const SendRule& rule : kSendRules)
            if (rule.command && two == rule.command) return may_send(two, sender, refusal);
    }
    return may_send(words[0], sender, refusal);
}

// `refusal` is written only when the answer is false; on true it keeps its old text, so don't test
// it instead of the result.
bool may_send(const std::string& command, Sender sender, std::string& refusal) {
    const SendRule& rule = rule_for(command);
    if (allows(rule, sender)) return true;
    if (sender == Sender::Page && rule.page_refusal)
        refusal = rule.page_refusal;
    else if (sender == Sender::Monitor && rule.monitor_refusal)
        refusal = rule.monitor_refusal;
    else // not a word of that window's language: its parser says so
        refusal.clear();
    return false;
}

std::vector<std::string> commands_of(Sender sender) {
    std::vector<std::string> names;
    // The null row has no name to list and is skipped. "record" is listed for the monitor though
    // it may send it only without a file.
    for (const SendRule& rule : kSendRules)
        if (rule.command && allows(rule, sender)) names.push_back(rule.command);
    return names;
}

} // namespace sim
