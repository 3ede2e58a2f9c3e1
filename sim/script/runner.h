// The scenario runner: scripts that drive the bench in virtual time.
//
// A script is parsed whole before anything runs. Each line becomes a step:
// an action that runs at its moment, or one of the few steps that let time
// pass (wait, tap) or switch the power. Device models add their own commands
// and `print state` items through the registry below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sim/ground/status.h"
#include "sim/ground/values.h"

namespace sim {

struct Step {
    enum class Kind { Act, Wait, Tap, PowerOff, PowerOn, AtPass };
    int line = 0;
    Kind kind = Kind::Act;
    std::function<void()> act;   // Act; for Wait, done before the time passes
    std::function<void()> after; // Wait: done when the time has passed
    uint64_t cycles = 0;         // Wait: the time, or the longest wait with `until`
    std::function<bool()> until; // Wait: ends the wait as soon as it holds
    std::function<void()> met;   // Wait: done when `until` has ended it
    int key = 0;                 // Tap: key code
    int count = 1;               // Tap: presses
    bool settled = false;        // Tap: also until a key read sees the last press ended
    // AtPass: done where the firmware stands between two passes of its loop
    // (at once with the unit off); `restores` when it sets the unit's state.
    std::function<Status()> at_pass;
    bool restores = false;
    std::string text; // the line's words, one space between them, as a recording keeps it
};

using Args = std::vector<std::string>;

// Parses the arguments of one command into `step`. On a malformed line it
// returns false with `expected` saying what was expected.
using CommandParser = std::function<bool(const Args& args, Step& step, std::string& expected)>;

// Registers a command by its name; a name of two words ("print screen")
// takes precedence over its first word alone.
void add_command(const std::string& name, CommandParser parser);
// A command's synopsis and what it does, for --help: "wait DURATION", "let
// virtual time pass".
void command_usage(const std::string& name, const std::string& synopsis, const std::string& what);
std::vector<std::string> command_names(); // sorted
struct CommandUsage {
    std::string synopsis, what;
};
// Every command, sorted; one without a synopsis by its name alone.
std::vector<CommandUsage> command_usages();

// `print state` prints one name=value line per item, in registration order.
void add_state_item(const std::string& name, std::function<long long()> value);
void add_state_text(const std::string& name, std::function<std::string()> value);
void print_state(std::ostream& out);
std::vector<std::string> state_item_names();                        // in registration order
bool state_item_value(const std::string& name, std::string& value); // false: no such item
// Reads an item in one look: a numeric item's value as the number it is
// (not printed and read back), an item of text as its text.
enum class ItemKind { None, Number, Text };
ItemKind read_state_item(const std::string& name, long long& number, std::string& text);

// The stream that print commands write to (standard output by default).
std::ostream& report();
void set_report(std::ostream* out);

// Helpers for parsers.
std::vector<std::string> split_words(const std::string& line); // at white space
bool parse_key_name(const std::string& text, int& code);
bool parse_keys(const std::string& text, int& code); // "none" or names joined by '+'
std::vector<std::string> key_names();                // in the order of their codes
// " (the keys are ...; did you mean ...?)" for a word that is not a key name.
std::string key_names_hint(const std::string& word);

// Of `names`, the one closest to `word` by edit distance, or "" when none is
// close enough to be a likely slip.
std::string nearest_name(const std::string& word, const std::vector<std::string>& names);
// "a, b or c".
std::string name_list(const std::vector<std::string>& names);

// While a parser runs: the whole text of its line, comments included, and a
// file named in the script, found beside the script (as given for standard
// input or a text).
const std::string& script_line();
std::string script_relative_path(const std::string& name);

// A check of a step that did not hold: reported with its line among the
// steps' messages; a script then ends with status 1 (unless it fails outright).
void expectation_failed(int line, const std::string& message);

// Where a step's messages go (a check that did not hold, a step that failed
// at run time), with the step's line: standard error by default, as
// "psu-sim: line N: MESSAGE".
using StepMessages = std::function<void(int line, const std::string& message)>;

// Registers the commands and state items of the bench's core (keys, inputs,
// power, time, the firmware's globals and outputs). Idempotent.
void register_core_commands();

// Parses a whole script. On an error returns false with "line N: ..." in `error`.
bool parse_script(std::istream& in, std::vector<Step>& steps, std::string& error);
// One line typed into a running unit (a control of a window, a debugger's
// monitor line): its steps, or false with the error, without a line number.
bool parse_line(const std::string& text, std::vector<Step>& steps, std::string& error);
// A whole script from a file, "-" for standard input.
bool parse_script_file(const std::string& path, std::vector<Step>& steps, std::string& error);
// The same from the bytes of a file read whole; `path` names it in the
// messages, and the files it names are found beside it.
bool parse_script_bytes(const std::string& path, const std::string& text, std::vector<Step>& steps,
                        std::string& error);
// A script is text of a few kilobytes; this is far past any real one.
constexpr size_t kScriptLimit = 16u << 20;

// Runs a parsed script from power-on at time 0; returns the exit status
// (sim/ground/status.h: 0; 1 when an expectation did not hold; 2 with a
// message on standard error when a step fails at run time; 3 when an output
// fails, the run stopping at once). A `tap` given while the unit is still
// starting (before its start-up has read the keys) is pressed once that read
// has passed, so it reaches the first screen that reads keys.
int run_script(const std::vector<Step>& steps);

// What a run does with snapshots: start from one, and write one at the end
// (where the firmware stands between two passes after the last step).
struct ScriptSnapshots {
    std::string from, to;
};
int run_script(const std::vector<Step>& steps, const ScriptSnapshots& snapshots);

// The steps of `snapshot NAME` and `restore NAME`.
Step snapshot_step(const std::string& path, int line);
Step restore_step(const std::string& path, int line);

// A script fed a line at a time (the control mode). `next` is asked for the
// next line's steps each time the steps before it have ended, with how they
// ended (kExitOk; kExitExpectFailed when a check of theirs did not hold;
// kExitBadInput when one failed at run time, which ends only that line); it
// returns false at the end of the input. Virtual time stands still while it
// waits for a line. The unit runs from power-on as under run_script, and
// the status is run_script's.
// The steps' messages go to `messages`.
using NextLine = std::function<bool(int ended, std::vector<Step>& steps)>;
int run_fed_script(const NextLine& next, const StepMessages& messages);

// Runs steps from bench events, each at its moment between two board
// operations of the running firmware: the one implementation of every step,
// for a script and for a line typed into a running unit (a debugger's
// monitor) alike.
class StepRun {
public:
    struct Ends {
        // The last step is done (0), or one failed at run time (kExitBadInput)
        // or lost an output (kExitOutputFailed). Called from a bench event, or
        // from start() when no step lets time pass.
        std::function<void(int status)> finished;
        // A power step switches the unit; null where the steps hold none.
        std::function<void(bool on)> power;
        // A step has set the unit's state from a snapshot (its power among
        // it); null where the steps hold no power.
        std::function<void()> restored;
        std::ostream* prints = nullptr; // where print steps write; report() when null
        StepMessages messages;          // null: standard error
        // Steps fed a line at a time: asked for the next line's steps once
        // those before have ended (NextLine); null where the steps are all.
        std::function<bool(int ended, std::vector<Step>& next)> next_line;
    };
    StepRun(const std::vector<Step>& steps, Ends ends);
    ~StepRun();
    StepRun(const StepRun&) = delete;
    StepRun& operator=(const StepRun&) = delete;

    // Listens to the firmware's key reads (after whoever listened before)
    // and runs the steps up to the first that lets time pass.
    void start();
    // Cancels what is scheduled: a press or a tap under way lets go of its
    // key, and the key reads go back to the listener before. No `finished`.
    void stop();
    // The unit is powering on: its first key read is the start-up's, and a
    // tap given before it waits for it to pass.
    void starting_up();
    // The unit goes on from a snapshot, past its start-up.
    void started_up();
    // Whether a check of the steps (an expect, a wait until) did not hold.
    bool checks_failed() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

// Stops the running script at once with an exit status (an output that
// failed); nothing happens outside a running script.
void stop_script(int status);

} // namespace sim
