// psu-sim: the firmware on the substitute board, driven by a script in
// virtual time, or interactively in a terminal or a web browser in real time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/bench.h"
#include "sim/font_sheet.h"
#include "sim/passes.h"
#include "sim/scenario.h"
#include "sim/vcd.h"
#include "sim/windows.h"

namespace {

// An empty string stands for an option not given, and main picks the mode by testing for it.
struct Options {
    std::string script;
    std::string font_sheet;
    bool interactive = false;
    std::string speed;
    std::string eeprom; // file behind the settings EEPROM
    std::string vcd;    // bus trace
    std::string web;    // [ADDR:]PORT of the web page
    bool every_pass = false;
    std::string seed; // what the bench leaves to chance
};

void usage() {
    std::fprintf(stderr,
                 "usage: psu-sim --script FILE   (FILE '-' reads standard input)\n"
                 "               [--eeprom FILE] (the EEPROM's contents, kept)\n"
                 "               [--vcd FILE]    (the bus lines as a Value Change Dump)\n"
                 "               [--seed N]      (the fate of a write cycle a cut spoils)\n"
                 "               [--every-pass]  (no idle skip: every pass of the main loop runs)\n"
                 "       psu-sim [--interactive] [--speed N] [--eeprom FILE] [--every-pass]\n"
                 "       psu-sim --web [[ADDR:]PORT] [--speed N] [--eeprom FILE] [--every-pass]\n"
                 "               (the unit in a web browser; 127.0.0.1:8080 by default,\n"
                 "               PORT 0 for any free port)\n"
                 "       psu-sim --font-sheet FILE   (a PNG of both fonts)\n");
}

// Returns false at the first unknown option or missing value, and main then prints the usage and
// exits with 2. When an option is repeated, the last value wins.
bool parse_options(int argc, char** argv, Options& opt) {
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        // Takes the next argument whatever it looks like, so `--script -` passes the dash on as
        // the file name. It advances the loop's own k, which keeps the value from being read as an
        // option in the next round.
        auto value = [&](std::string& into) {
            if (k + 1 >= argc) return false;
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
        } else if (a == "--web") {
            // the port may be left out: --web alone serves on 127.0.0.1:8080
            bool given = k + 1 < argc && argv[k + 1][0] != '-';
            // An argument that starts with '-' is left for the next round: `--web --speed 2`
            // serves on 8080 and then parses the speed, while `--web 9000 --speed 2` consumes 9000
            // here.
            opt.web = given ? argv[++k] : "8080";
        } else if (a == "--every-pass") {
            opt.every_pass = true;
        } else if (a == "--seed") {
            if (!value(opt.seed)) return false;
        } else if (a == "--help" || a == "-h") {
            // Ends the program with status 0 on the spot, so arguments behind it are not looked
            // at.
            usage();
            std::exit(0);
        } else {
            std::fprintf(stderr, "psu-sim: unknown option '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

// The unit in real time: the terminal front end, or the web page.
int run_interactive_mode(const Options& opt) {
    return sim::run_real_time({"psu-sim", opt.speed, opt.eeprom, opt.web});
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_options(argc, argv, opt)) {
        usage();
        return 2;
    }
    // The font sheet needs no bench, so it is written and the program ends before the other
    // options are checked against each other.
    if (!opt.font_sheet.empty()) {
        if (sim::write_font_sheet(opt.font_sheet)) return 0;
        std::fprintf(stderr, "psu-sim: cannot write %s\n", opt.font_sheet.c_str());
        return 2;
    }
    // A script runs in virtual time, so the real-time options are refused with it, before a file
    // is opened.
    if (!opt.script.empty() && (opt.interactive || !opt.speed.empty() || !opt.web.empty())) {
        std::fprintf(stderr, "psu-sim: --interactive, --web and --speed are not for a script\n");
        return 2;
    }
    if (opt.interactive && !opt.web.empty()) {
        std::fprintf(stderr, "psu-sim: --web runs instead of --interactive, not with it\n");
        return 2;
    }
    // Set ahead of the branch below, because it applies to the real-time modes as well as to
    // scripts.
    sim::set_every_pass(opt.every_pass);
    if (opt.script.empty()) return run_interactive_mode(opt);
    std::vector<sim::Step> steps;
    std::string error;
    // The order matters: || stops at the first failure, so a malformed script or a bad seed ends
    // here before open_bench_files is called and an existing trace is replaced. The message in
    // `error` is that of the step that failed.
    if (!sim::parse_script_file(opt.script, steps, error) ||
        (!opt.seed.empty() && !sim::set_bench_seed(opt.seed, error)) ||
        !sim::open_bench_files(opt.eeprom, opt.vcd, error)) {
        std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
        return 2;
    }
    // The status is kept while the trace is closed, so a script that fails at run time still
    // leaves a trace finished at the moment it stopped.
    int status = sim::run_script(steps);
    sim::vcd_close();
    return status;
}
