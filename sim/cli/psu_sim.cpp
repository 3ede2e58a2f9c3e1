// psu-sim: the firmware on the substitute board, driven by a script in
// virtual time, or interactively in a terminal or a web browser in real time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/sim/costs.h"
#include "sim/cli/exit_status.h"
#include "sim/cli/files.h"
#include "sim/host/bench.h"
#include "sim/host/passes.h"
#include "sim/outputs/font_sheet.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"
#include "sim/windows/windows.h"

namespace {

struct Options {
    std::string script;
    std::string font_sheet;
    bool interactive = false;
    std::string speed;
    std::string eeprom; // file behind the settings EEPROM
    std::string vcd;    // the trace of pins and bench
    std::string vcd_signals;
    std::string web; // [ADDR:]PORT of the web page
    bool every_pass = false;
    std::string seed;  // what the bench leaves to chance
    std::string costs; // entries replacing the board's calibrated costs
};

struct OptionHelp {
    const char* name;
    const char* value; // "" for a switch
    const char* what;
};

const OptionHelp kOptions[] = {
    {"--script", "FILE", "run a script in virtual time ('-' reads standard input)"},
    {"--eeprom", "FILE", "the EEPROM's contents, kept in FILE between runs"},
    {"--vcd", "FILE", "pins and bench as a Value Change Dump (with --script)"},
    {"--vcd-signals", "LIST", "the trace's blocks or signals, joined by commas"},
    {"--interactive", "", "the unit in the terminal, in real time (the default)"},
    {"--speed", "N", "the interactive mode N times faster than real time (0.01-1000)"},
    {"--web", "[[ADDR:]PORT]", "the unit in a web browser (127.0.0.1:8080; PORT 0: any free)"},
    {"--seed", "N", "the fate of a write cycle a power cut spoils (with --script)"},
    {"--every-pass", "", "no idle skip: every pass of the main loop runs"},
    {"--costs", "NAME=CYCLES,...", "the board's calibrated costs with entries replaced"},
    {"--font-sheet", "FILE", "write a PNG of both fonts"},
    {"--help", "", "this text"},
};

void usage(std::FILE* to) {
    std::fprintf(
        to, "usage: psu-sim --script FILE [--eeprom FILE] [--vcd FILE] [--vcd-signals LIST]\n"
            "                             [--seed N] [--every-pass] [--costs NAME=CYCLES,...]\n"
            "       psu-sim [--interactive] [--speed N] [--eeprom FILE] [--every-pass]\n"
            "       psu-sim --web [[ADDR:]PORT] [--speed N] [--eeprom FILE] [--every-pass]\n"
            "       psu-sim --font-sheet FILE\n");
}

void help() {
    usage(stdout);
    std::printf("\nOptions:\n");
    for (const auto& o : kOptions) {
        std::string left = std::string(o.name) + (*o.value ? " " : "") + o.value;
        std::printf("  %-22s %s\n", left.c_str(), o.what);
    }
    std::printf("\nScript commands, one a line ('#' starts a comment):\n");
    sim::register_core_commands();
    for (const auto& c : sim::command_usages())
        std::printf("  %-38s %s\n", c.synopsis.c_str(), c.what.c_str());
    std::printf("\nKeys of the unit in scripts: %s\n", sim::name_list(sim::key_names()).c_str());
    std::printf(
        "\nKeys in the interactive mode:\n"
        "  Up, Down                the unit's Up and Down\n"
        "  PgUp or Right           Step-up        PgDn or Left   Step-down\n"
        "  Enter                   Enter          o or space     Output\n"
        "  0                       load open      1-6            2, 5, 10, 20, 100 ohm, 1 kohm\n"
        "  + -                     next E24 load up or down\n"
        "  t T                     heatsink 5 C warmer or cooler; m back to the model\n"
        "  s                       save line low for 0.2 s; S holds it low or high\n"
        "  p                       power cycle; i holds Enter as the power comes\n"
        "  c                       a picture of the LCD (PNG) in the current folder\n"
        "  Tab                     the panel: the bench's readouts, or the screen's legend and "
        "text\n"
        "  q                       quit\n"
        "\nExit status of a script: 0; 1 when an expect or a wait until did not hold;\n"
        "2 for a malformed script or option, or a run that could not go on.\n");
}

// "unknown option" with the nearest option's name.
void unknown_option(const std::string& a) {
    std::vector<std::string> names;
    for (const auto& o : kOptions) names.push_back(o.name);
    std::string near = sim::nearest_name(a, names);
    std::fprintf(stderr, "psu-sim: unknown option '%s'%s; the options are %s\n", a.c_str(),
                 near.empty() ? "" : (" (did you mean '" + near + "'?)").c_str(),
                 sim::name_list(names).c_str());
    if (!a.empty() && a[0] != '-')
        std::fprintf(stderr, "psu-sim: a script runs with --script %s\n", a.c_str());
}

int option_error(const char* option, const std::string& what) {
    std::fprintf(stderr, "psu-sim: %s: %s\n", option, what.c_str());
    return 2;
}

bool parse_options(int argc, char** argv, Options& opt) {
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        auto value = [&](std::string& into) {
            if (k + 1 >= argc) {
                std::fprintf(stderr, "psu-sim: %s: expected a value after it\n", a.c_str());
                return false;
            }
            into = argv[++k];
            return true;
        };
        if (a == "--script") {
            if (!value(opt.script)) return false;
        } else if (a == "--font-sheet") {
            if (!value(opt.font_sheet)) return false;
        } else if (a == "--interactive") {
            opt.interactive = true;
        } else if (a == "--speed") {
            if (!value(opt.speed)) return false;
        } else if (a == "--eeprom") {
            if (!value(opt.eeprom)) return false;
        } else if (a == "--vcd") {
            if (!value(opt.vcd)) return false;
        } else if (a == "--vcd-signals") {
            if (!value(opt.vcd_signals)) return false;
        } else if (a == "--web") {
            // the port may be left out: --web alone serves on 127.0.0.1:8080
            bool given = k + 1 < argc && argv[k + 1][0] != '-';
            opt.web = given ? argv[++k] : "8080";
        } else if (a == "--every-pass") {
            opt.every_pass = true;
        } else if (a == "--seed") {
            if (!value(opt.seed)) return false;
        } else if (a == "--costs") {
            if (!value(opt.costs)) return false;
        } else if (a == "--help" || a == "-h") {
            help();
            std::exit(0);
        } else {
            unknown_option(a);
            return false;
        }
    }
    return true;
}

// The unit in real time: the terminal front end, or the web page.
int run_interactive_mode(const Options& opt) {
    return sim::run_real_time({opt.speed, opt.eeprom, opt.web});
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_options(argc, argv, opt)) {
        usage(stderr);
        return 2;
    }
    std::string cost_error;
    if (!opt.costs.empty() && !sim::set_costs(opt.costs, cost_error)) {
        std::fprintf(stderr, "psu-sim: %s\n", cost_error.c_str());
        return 2;
    }
    if (!opt.font_sheet.empty()) {
        std::string reason;
        if (sim::write_font_sheet(opt.font_sheet, reason)) return sim::kExitOk;
        std::fprintf(stderr, "psu-sim: --font-sheet: cannot write %s: %s\n", opt.font_sheet.c_str(),
                     reason.c_str());
        return sim::kExitOutputFailed;
    }
    if (!opt.script.empty() && (opt.interactive || !opt.speed.empty() || !opt.web.empty())) {
        std::fprintf(stderr, "psu-sim: %s: not for a script (--script runs in virtual time)\n",
                     opt.interactive    ? "--interactive"
                     : !opt.web.empty() ? "--web"
                                        : "--speed");
        return 2;
    }
    if (opt.interactive && !opt.web.empty()) {
        std::fprintf(stderr, "psu-sim: --web: runs instead of --interactive, not with it\n");
        return 2;
    }
    if (opt.script.empty() && !opt.vcd.empty()) {
        std::fprintf(stderr, "psu-sim: --vcd: only with --script\n");
        return 2;
    }
    sim::set_every_pass(opt.every_pass);
    if (opt.script.empty()) return run_interactive_mode(opt);
    std::vector<sim::Step> steps;
    std::string error;
    if (!sim::vcd_options(opt.vcd, opt.vcd_signals, error)) {
        std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
        return sim::kExitBadInput;
    }
    if (!sim::bench_files_distinct({{opt.script, "the script"}}, opt.eeprom, opt.vcd, error))
        return option_error("--vcd", error);
    std::string script_text;
    if (opt.script != "-" && !sim::read_input_file(opt.script, 64u << 20, script_text, error))
        return option_error("--script", error);
    if (!sim::parse_script_file(opt.script, steps, error)) {
        std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
        return sim::kExitBadInput;
    }
    if (!opt.seed.empty() && !sim::set_bench_seed(opt.seed, error))
        return option_error("--seed", error);
    // one call: no file is created unless every one of them can be
    int refused = sim::kExitBadInput;
    if (!sim::open_bench_files(opt.eeprom, opt.vcd, error, &refused)) {
        std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
        return refused;
    }
    int status = sim::run_script(steps);
    if (!sim::vcd_close() && status == 0) status = 3;
    return status;
}
