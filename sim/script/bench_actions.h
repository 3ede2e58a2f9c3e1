// The bench's actions, each defined once: its name, its argument (a number
// of a Quantity, or one of its words), the message for a value it does not
// take, and which windows may send it. The script command, the running
// unit's call, the web page's control, the debugger's monitor line and the
// terminal's key are bindings of these definitions, never definitions of
// their own.
#pragma once

#include <string>
#include <vector>

#include "sim/ground/status.h"
#include "sim/ground/values.h"
#include "sim/outputs/capture.h"

namespace sim {

// A load is any resistance: the stage's model holds from a short to an open.
extern const Quantity kLoad;
// Past what the firmware's sensor reads (-50 to 96 degrees) on both sides.
extern const Quantity kHeatsink;
// Virtual seconds per wall-clock second, as the option and the page take it.
extern const Quantity kSpeed;
constexpr double kMinSpeed = 0.01, kMaxSpeed = 1000;
// A capture's length: virtual seconds of the trace's signals for a logic
// analyser.
extern const Quantity kCaptureSpan;

// The loads a window offers at one touch (the terminal's 1-6), in ohms.
inline constexpr double kLoadPresets[] = {2, 5, 10, 20, 100, 1000};
inline constexpr int kLoadPresetCount = int(sizeof kLoadPresets / sizeof kLoadPresets[0]);
// The presets as a person reads them, each unit after the last number it
// holds: ", ", ", ", " ohm", " kohm" give "2, 5, 10, 20, 100 ohm, 1 kohm".
std::string load_presets_text(const char* separator, const char* last, const char* ohm,
                              const char* kohm);

// Who sends a command to the unit.
// The control mode sends what a script may.
enum class Sender { Script, Page, Monitor, Terminal, Control };

struct BenchAction {
    const char* name;               // "temp": the script command and the page's control
    const Quantity* quantity;       // its number, or null
    std::vector<const char*> words; // what it takes besides a number: "model"
    const char* synopsis;           // "temp CELSIUS|model"
    const char* what;               // for --help
    // The words of a window's own controls for the action, beyond its
    // script line (the unit's calls they bind): "load up|down", the next
    // E24 value; "saveline pulse"; "power cycle|enter".
    std::vector<const char*> control_words = {};
};

// The action of that name, or null.
const BenchAction* find_action(const std::string& name);
// Whether `word` is one of the action's control words.
bool is_control_word(const BenchAction& action, const std::string& word);
// What the action takes, as its messages say: "a heatsink temperature in
// degrees Celsius from -50 to 150 or 'model'; the number may carry ...".
std::string action_expected(const BenchAction& action);
// "temp: expected ..." for the action's refused value, whoever gave it.
Status action_refused(const BenchAction& action);
// The action's script line for a number: "load 4.7", "temp 90" (as the C
// locale writes the number, in at most six digits).
std::string action_line(const BenchAction& action, double value);
// ... and for one of its words: "load open" (a word it does not take is a
// fault of the caller's).
std::string action_line(const BenchAction& action, const char* word);
// Checks a number the action is given from a window's own control (a key
// that steps the load, a page's slider): the same refusal as its script
// line's.
Status check_action_value(const BenchAction& action, double value);

// A capture's words after "capture": a length, then optionally its
// trigger, a signal and the level its edge goes to ("gen rise") or a marker
// ("saveline"); or "stop" (`stop` is set). The action's message for words it
// does not take.
Status parse_capture(const std::vector<std::string>& words, CaptureRequest& request, bool& stop);

// Whether `sender` may send the command whose first word is `command`; if
// not, `refusal` says why ("png writes a file: not from the debugger"), or
// is empty for a word that is no command of that window's language (its
// parser's message says so).
bool may_send(const std::string& command, Sender sender, std::string& refusal);
// The same for a line's words: a rule of its first two words ("expect
// screen", which reads a file) before a rule of its first.
bool may_send(const std::vector<std::string>& words, Sender sender, std::string& refusal);
// The commands `sender` may send, in the table's order.
std::vector<std::string> commands_of(Sender sender);

} // namespace sim
