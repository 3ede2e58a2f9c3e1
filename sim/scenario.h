// The scenario runner: scripts that drive the bench in virtual time.
//
// A script is parsed whole before anything runs. Each line becomes a step:
// an action that runs at its moment, or one of the few steps that let time
// pass (wait, tap) or switch the power. Device models add their own commands
// and `print state` items through the registry below.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace sim {

struct Step {
    enum class Kind { Act, Wait, Tap, PowerOff, PowerOn };
    int line = 0;
    Kind kind = Kind::Act;
    std::function<void()> act;   // Act; for Wait, done before the time passes
    std::function<void()> after; // Wait: done when the time has passed
    uint64_t cycles = 0;         // Wait
    int key = 0;                 // Tap: key code
    int count = 1;               // Tap: presses
};

using Args = std::vector<std::string>;

// Parses the arguments of one command into `step`. On a malformed line it
// returns false with `expected` saying what was expected.
using CommandParser = std::function<bool(const Args& args, Step& step, std::string& expected)>;

// Registers a command by its name; a name of two words ("print screen")
// takes precedence over its first word alone.
void add_command(const std::string& name, CommandParser parser);

// `print state` prints one name=value line per item, in registration order.
void add_state_item(const std::string& name, std::function<long long()> value);
void add_state_text(const std::string& name, std::function<std::string()> value);
void print_state(std::ostream& out);
std::vector<std::string> state_item_names(); // in registration order

// The stream that print commands write to (standard output by default).
std::ostream& report();
void set_report(std::ostream* out);

// The longest virtual time a script may ask for, in cycles: far beyond any
// use, and far from the end of the clock's 64-bit count.
constexpr uint64_t kScriptCycleRange = uint64_t(1) << 62;

// Helpers for parsers.
std::vector<std::string> split_words(const std::string& line);  // at white space
bool parse_duration(const std::string& text, uint64_t& cycles); // up to kScriptCycleRange
bool parse_int(const std::string& text, long long& value);
bool parse_real(const std::string& text, double& value); // a finite decimal number
bool parse_key_name(const std::string& text, int& code);
bool parse_keys(const std::string& text, int& code); // "none" or names joined by '+'

// Registers the commands and state items of the bench's core (keys, inputs,
// power, time, the firmware's globals and outputs). Idempotent.
void register_core_commands();

// Parses a whole script. On an error returns false with "line N: ..." in `error`.
bool parse_script(std::istream& in, std::vector<Step>& steps, std::string& error);
// The same from a file, "-" for standard input.
bool parse_script_file(const std::string& path, std::vector<Step>& steps, std::string& error);

// Runs a parsed script from power-on at time 0; returns the exit status
// (0, or 2 with a message on standard error when a step fails at run time).
int run_script(const std::vector<Step>& steps);

} // namespace sim
