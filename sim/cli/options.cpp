/*
 * Turns the command line into settings, refuses combinations that cannot run together and prints
 * the help texts. A table of Option entries drives it: each entry points at the variable it fills,
 * so parse_command_line needs no knowledge of single options, and the same table feeds
 * print_options and the list in unknown_option. take_command_line first looks for the requests
 * that print and end the program, then parses, and returns a status or nothing. check_modes works
 * on the filled CommonOptions, so it has to come after the parse. Help and version output ends in
 * printed(), which turns a failed write into an exit status.
 */
#include "sim/cli/options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "psu_version.h"
#include "sim/models/settings_record.h"
#include "sim/script/item_meanings.h"
#include "sim/script/runner.h"
#include "sim/windows/key_map.h"

namespace sim {
namespace {

void print_items() {
    register_core_commands();
    std::printf("State items, in the order print state gives them. A value in a script may\n"
                "be given in the item's counts or with its unit where it has one\n"
                "(expect Uset=5V is expect Uset=500):\n%s",
                items_help(state_item_names()).c_str());
}

// The switch has no default, so a compiler that checks enum switches can point out a RecordMeaning
// added without a unit here. The return after it serves values outside the enumerators.
const char* meaning_unit(RecordMeaning meaning) {
    switch (meaning) {
    case RecordMeaning::Number:
        return "";
    case RecordMeaning::Centivolts:
        return "10 mV";
    case RecordMeaning::Milliamps:
        return "mA";
    case RecordMeaning::Hertz:
        return "Hz";
    case RecordMeaning::Percent:
        return "%";
    case RecordMeaning::MilliampSeconds:
        return "mA s, signed";
    case RecordMeaning::Kept:
        return "as the unit found them";
    }
    return "";
}

void print_record() {
    std::printf("The settings record: the EEPROM's bytes 0-%d, each field least significant\n"
                "byte first. eeprom record FIELD=VALUE... writes the fields that have a\n"
                "name, a value in the item's counts or with its unit (Uset=5V):\n",
                kRecordBytes - 1);
    std::printf("  %-7s %-24s %-7s %s\n", "bytes", "field", "name", "counts in");
    for (const RecordFieldLayout& f : kRecordLayout) {
        std::string bytes = std::to_string(f.offset);
        // A field of one byte shows its offset alone; one of two bytes at offset 4 shows 4-5.
        if (f.size > 1) bytes += "-" + std::to_string(f.offset + f.size - 1);
        std::string unit = meaning_unit(f.meaning);
        // Fewer bytes are read back than the field takes up in the record, which the row says
        // after the unit.
        if (f.read < f.size)
            unit += " (the first " + std::to_string(f.read) + " bytes are read back)";
        char line[160];
        std::snprintf(line, sizeof line, "  %-7s %-24s %-7s %s", bytes.c_str(), f.name,
                      f.global ? firmware_global(*f.global).name : "", unit.c_str());
        std::string text = line;
        // The columns are padded, so a row with an empty unit or name would end in spaces. The
        // offset's digits are always there, so the search finds a character to stop at.
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
}

// Compares whole words: neither a shortened name nor --speed=2 matches. The alias is tested for
// null first, since a std::string must not be compared with a null pointer. The result points into
// the table and is valid as long as the table is unchanged.
const Option* find_option(const std::vector<Option>& table, const std::string& word) {
    for (const Option& option : table)
        if (word == option.name || (option.alias && word == option.alias)) return &option;
    return nullptr;
}

// --help and --version are handled outside the table, so they are added by hand to be suggested
// and listed as well. A word without a leading dash is probably a script's path: for test.psu a
// second line shows the call with --script test.psu.
Status unknown_option(const std::string& word, const std::vector<Option>& table) {
    std::vector<std::string> names;
    for (const Option& option : table) names.push_back(option.name);
    names.push_back("--help");
    names.push_back("--version");
    std::string near = nearest_name(word, names);
    std::string message = "unknown option '";
    message += word;
    message += "'";
    if (!near.empty()) message += " (did you mean '" + near + "'?)";
    message += "; the options are ";
    message += name_list(names);
    if (!word.empty() && word[0] != '-') {
        message += "\n";
        message += program_name();
        message += ": a script runs with --script ";
        message += word;
    }
    return bad_input(message);
}

// A value that may be left out is given when the next word is no option.
bool optional_value_follows(int k, int argc, char** argv) {
    // In --web --seed 3 the value of --web counts as left out and --seed is read as the next
    // option. An empty word is not taken either and is then refused as an unknown option.
    return k + 1 < argc && argv[k + 1][0] != '-' && argv[k + 1][0] != '\0';
}

} // namespace

// Keeps the address of `into`, which therefore has to outlive the table. The value is stored as
// text, with no check of its form here. The fields for a default, an alias and a list stay null,
// for the caller to set where an option needs them.
Option value_option(const char* name, const char* value, const char* what, std::string& into) {
    return {name, value, what, &into, nullptr, nullptr, nullptr};
}

Option switch_option(const char* name, const char* what, bool& into) {
    return {name, "", what, nullptr, &into, nullptr, nullptr};
}

std::vector<Option> common_options(CommonOptions& into) {
    Option web =
        value_option("--web", "[[ADDR:]PORT]",
                     "the unit in a web browser (127.0.0.1:8080; PORT 0: any free)", into.web);
    // A bare --web has to leave some text behind, because an empty `web` means that no web page
    // was asked for.
    web.absent = "8080";
    Option any_address = switch_option(
        "--any-address", "a server (--web, --gdb) on an address beyond loopback", into.any_address);
    Option script = value_option(
        "--script", "FILE", "run a script in virtual time ('-' reads standard input)", into.script);
    // `script` keeps the last path given and `scripts` all of them, so check_modes can tell a
    // repeated --script from a single one.
    script.all = &into.scripts;
    return {
        script,
        value_option("--junit", "FILE",
                     "a JUnit report of the scripts (--script again, or a folder)", into.junit),
        value_option("--eeprom", "FILE", "the EEPROM's contents, kept in FILE between runs",
                     into.eeprom),
        value_option("--vcd", "FILE", "pins and bench as a Value Change Dump (with --script)",
                     into.vcd),
        value_option("--vcd-signals", "LIST", "the trace's blocks or signals, joined by commas",
                     into.vcd_signals),
        value_option("--vcd-window", "FROM[:TO]",
                     "only a stretch of the trace, or around a marker (saveline)", into.vcd_window),
        value_option("--seed", "N", "the fate of a write cycle a power cut spoils (with --script)",
                     into.seed),
        value_option("--save-snapshot", "FILE",
                     "the unit's whole state at the end of the script, for --from-snapshot",
                     into.save_snapshot),
        value_option("--from-snapshot", "FILE",
                     "the script goes on from a snapshot (--save-snapshot, snapshot FILE)",
                     into.from_snapshot),
        value_option("--record", "FILE",
                     "the session (terminal, debugger, control) as a script that replays it",
                     into.record),
        switch_option("--control", "a command at a time on standard input, each reply a JSON line",
                      into.control),
        switch_option("--every-pass", "no idle skip: every pass of the main loop runs",
                      into.every_pass),
        switch_option("--interactive", "the unit in the terminal, in real time (the default)",
                      into.interactive),
        value_option("--speed", "N", "the real-time unit N times faster than real time (0.01-1000)",
                     into.speed),
        web,
        any_address,
    };
}

Status parse_command_line(int argc, char** argv, const std::vector<Option>& table, bool& help) {
    help = false;
    for (int k = 1; k < argc; ++k) {
        std::string word = argv[k];
        if (word == "--help" || word == "-h") {
            help = true;
            return {};
        }
        const Option* option = find_option(table, word);
        if (!option) return unknown_option(word, table);
        // The order of the branches decides the kind of option: a switch takes no word, an option
        // with a default takes the next word if it looks like a value, and the others must have
        // one. A required value may start with a dash, as --script - for standard input needs;
        // only an empty or absent word is refused. Each value taken moves k on, so that it is not
        // read again as an option.
        if (option->flag) {
            *option->flag = true;
        } else if (option->absent) {
            *option->text = optional_value_follows(k, argc, argv) ? argv[++k] : option->absent;
        } else if (k + 1 < argc && argv[k + 1][0] != '\0') {
            *option->text = argv[++k];
            if (option->all) option->all->push_back(*option->text);
        } else {
            return bad_input(std::string(option->name) + ": expected a value after it (" +
                             option->value + ")");
        }
    }
    return {};
}

namespace {

// What --help and --version print is the program's output: one that cannot
// be written fails as every other output does. errno is cleared before the
// printing, so that it holds the reason of a write that failed on the way.
int printed() {
    // The flush reports a failure of the text still buffered; ferror reports one that happened
    // earlier, while the buffer was being emptied during the printing.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitOk;
    // EIO stands in when the stream is marked as failed but errno holds no reason, so that the
    // message never ends in "Success".
    int error = errno != 0 ? errno : EIO;
    return tell(failure(kExitOutputFailed,
                        std::string("cannot write standard output: ") + std::strerror(error)));
}

} // namespace

std::optional<int> take_command_line(int argc, char** argv, const std::vector<Option>& table,
                                     UsageText usage) {
    // This pass over the whole line comes before the parse, so --version answers even when an
    // unknown option stands in front of it. The two-word forms of --help must be caught here as
    // well, because parse_command_line stops at --help without reading the word after it.
    for (int k = 1; k < argc; ++k) {
        std::string word = argv[k];
        if (word == "--version") {
            errno = 0;
            std::printf("%s %s\n", program_name(), PSU_VERSION);
            return printed();
        }
        if ((word == "--help" || word == "-h") && k + 1 < argc &&
            std::string(argv[k + 1]) == "items") {
            errno = 0;
            print_items();
            return printed();
        }
        if ((word == "--help" || word == "-h") && k + 1 < argc &&
            std::string(argv[k + 1]) == "record") {
            errno = 0;
            print_record();
            return printed();
        }
    }
    bool asked_for_help = false;
    // The reason is told first and the usage follows, both on standard error, which leaves
    // standard output empty for a caller that reads it.
    if (Status refused = parse_command_line(argc, argv, table, asked_for_help); !refused.ok()) {
        tell(refused);
        usage(stderr);
        return refused.code;
    }
    // Nothing returned means the options are filled in and the program goes on to its run.
    if (!asked_for_help) return std::nullopt;
    errno = 0;
    usage(stdout);
    std::printf("\nOptions:\n");
    print_options(table);
    print_script_language();
    print_exit_statuses();
    return printed();
}

// Each test relies on the ones before it, and the first conflict found is the one reported, even
// if there are more. The options are only read, so nothing has been opened or created when a
// refusal comes back.
Status check_modes(const CommonOptions& options) {
    if (options.control) {
        const char* other = !options.script.empty()  ? "--script"
                            : options.interactive    ? "--interactive"
                            : !options.web.empty()   ? "--web"
                            : !options.speed.empty() ? "--speed"
                                                     : nullptr;
        if (other)
            return bad_input(std::string(other) +
                             ": not with --control (it runs in virtual time, a command at a time)");
        // The early return is what lets --vcd through with --control, as the rule below asks for a
        // script.
        return {};
    }
    if (!options.script.empty()) {
        const char* real_time = options.interactive      ? "--interactive"
                                : !options.web.empty()   ? "--web"
                                : !options.speed.empty() ? "--speed"
                                                         : nullptr;
        if (real_time)
            return bad_input(std::string(real_time) +
                             ": not for a script (--script runs in virtual time)");
    }
    if (options.interactive && !options.web.empty())
        return bad_input("--web: runs instead of --interactive, not with it");
    // Without a report the run would take `script` alone, which is the last one given, and pass
    // over the others.
    if (options.scripts.size() > 1 && options.junit.empty())
        return bad_input("--script: one script, or several with --junit FILE");
    if (!options.junit.empty() && options.script.empty())
        return bad_input("--junit: only with --script");
    // Each script of a JUnit run gets a copy of the same options, so they would all use the same
    // file. With both options given, --vcd is the one named.
    if (!options.junit.empty() && (!options.vcd.empty() || !options.eeprom.empty()))
        return bad_input(std::string(!options.vcd.empty() ? "--vcd" : "--eeprom") +
                         ": one file cannot serve the scripts of a --junit run");
    if (options.script.empty() && !options.vcd.empty())
        return bad_input("--vcd: only with --script or --control");
    if (!options.record.empty() && !options.junit.empty())
        return bad_input("--record: one file cannot serve the scripts of a --junit run");
    if (!options.record.empty() && !options.from_snapshot.empty())
        return bad_input("--record: a run from a snapshot starts where no script can");
    // Both snapshot options follow the same two rules, so they share the loop and differ in the
    // name put into the message.
    for (auto [name, file] : {std::pair{"--save-snapshot", &options.save_snapshot},
                              {"--from-snapshot", &options.from_snapshot}}) {
        if (file->empty()) continue;
        if (options.script.empty()) return bad_input(std::string(name) + ": only with --script");
        if (!options.junit.empty())
            return bad_input(std::string(name) +
                             ": one snapshot cannot serve the scripts of a --junit run");
    }
    return {};
}

void print_options(const std::vector<Option>& table) {
    for (const Option& option : table) {
        // The space is added only before a value, and the name column is 22 characters wide:
        // --vcd-window FROM[:TO] fills it exactly. A longer entry is not cut but pushes its
        // description to the right.
        std::string left = std::string(option.name) + (*option.value ? " " : "") + option.value;
        std::printf("  %-22s %s", left.c_str(), option.what);
        if (option.alias) std::printf(" (also %s)", option.alias);
        std::printf("\n");
    }
    // These have no entry in the table, so a change to what take_command_line accepts has to be
    // repeated here.
    std::printf("  %-22s %s\n", "--help", "this text");
    std::printf("  %-22s %s\n", "--help items", "the state items: unit, range and meaning of each");
    std::printf("  %-22s %s\n", "--help record", "the settings record's fields in the EEPROM");
    std::printf("  %-22s %s\n", "--version", "the program and the git description of its source");
}

void print_script_language() {
    std::printf("\nScript commands, one a line ('#' starts a comment):\n");
    // Comes before the loop, which prints whatever command_usages() holds at that moment.
    register_core_commands();
    for (const auto& c : command_usages())
        std::printf("  %-38s %s\n", c.synopsis.c_str(), c.what.c_str());
    std::printf("\nA value of a state item may be given with its unit: expect Uset=5V,\n"
                "wait until gen_hz>=1kHz; --help items lists the items.\n");
    std::printf("\nKeys of the unit in scripts: %s\n", name_list(key_names()).c_str());
    std::printf("\nKeys in the interactive mode:\n%s", key_help().c_str());
}

// The numbers are written out here rather than taken from the kExit constants, so the two must be
// changed together.
void print_exit_statuses() {
    std::printf("\nExit status: 0 when the run went through; 1 when an expect or a wait until\n"
                "did not hold; 2 for a malformed script or option, or a run that could not go\n"
                "on; 3 when an output could not be written; 4 when the firmware faulted (a\n"
                "HardFault or a locked-up core, under psu-emu).\n");
}

} // namespace sim
