// The command line of psu-sim and psu-emu: one table of options, the ones
// both programs share and each program's own, parsed by one rule. `--help`
// goes to standard output with exit status 0; an unknown option is refused
// with the nearest name, an option without its value by its name, both with
// the usage on standard error and kExitBadInput.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/ground/status.h"

namespace sim {

// One option: a switch (`flag`) or one that takes a value (`text`).
struct Option {
    const char* name;   // "--script"
    const char* value;  // "FILE"; "" for a switch
    const char* what;   // its line in --help
    std::string* text;  // where the value goes
    bool* flag;         // set by a switch
    const char* absent; // a value that may be left out: what it is then ("8080")
    const char* alias;  // an older spelling that means the same, or null
    std::vector<std::string>* all = nullptr; // every value, where it may be given more than once
};

Option value_option(const char* name, const char* value, const char* what, std::string& into);
Option switch_option(const char* name, const char* what, bool& into);

// What both programs take.
struct CommonOptions {
    std::string script;               // run in virtual time; "-" standard input
    std::vector<std::string> scripts; // every --script given (several, or a folder, with --junit)
    std::string junit;                // a JUnit report of the scripts, one test case each
    std::string eeprom;               // the file behind the settings EEPROM
    std::string vcd;                  // the trace of pins and bench
    std::string vcd_signals;
    std::string vcd_window;    // the stretches of the run the trace keeps
    std::string seed;          // what the bench leaves to chance
    std::string speed;         // of the real-time windows
    std::string web;           // [ADDR:]PORT of the web page; empty for the terminal
    std::string save_snapshot; // the unit's state at the end of the script
    std::string from_snapshot; // the state the script starts from
    std::string record;        // the session as a script that replays it
    bool interactive = false;
    bool control = false; // a command at a time on standard input, replies in JSON
    bool every_pass = false;
    bool any_address = false; // a server may listen on a non-loopback address
};

// The shared options, writing into `into`, in their --help order.
std::vector<Option> common_options(CommonOptions& into);

// The whole command line against a table. A `--help` (or `-h`) sets `help`
// and ends the parse; a failure comes with its message.
Status parse_command_line(int argc, char** argv, const std::vector<Option>& table, bool& help);

// The command line as a program takes it: a refusal told with the usage
// (on standard error), `--help` printed (on standard output: the usage, the
// options, the script language and the exit statuses), `--help items`
// the state items with their units, ranges and meanings, `--version` the
// program's name and the git description of its source. Returns the exit
// status when the program ends there, nothing when it goes on.
using UsageText = void (*)(std::FILE* to);
std::optional<int> take_command_line(int argc, char** argv, const std::vector<Option>& table,
                                     UsageText usage);

// The refusals of a command line whose options do not go together: the
// real-time options with --script, --interactive with --web, --vcd
// without --script.
Status check_modes(const CommonOptions& options);

// The table as --help shows it, one option a line.
void print_options(const std::vector<Option>& table);

// The exit statuses, as both programs' --help ends.
void print_exit_statuses();

// The script commands, the keys of the unit in scripts and in the
// interactive mode, as both programs' --help gives them.
void print_script_language();

} // namespace sim
