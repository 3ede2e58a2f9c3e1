// psu-sim: the firmware on the substitute board, driven by a script in
// virtual time.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/font_sheet.h"
#include "sim/scenario.h"

namespace {

struct Options {
    std::string script;
    std::string font_sheet;
};

void usage() {
    std::fprintf(stderr, "usage: psu-sim --script FILE   (FILE '-' reads standard input)\n"
                         "       psu-sim --font-sheet FILE   (a PNG of both fonts)\n");
}

bool parse_options(int argc, char** argv, Options& opt) {
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        auto value = [&](std::string& into) {
            if (k + 1 >= argc) return false;
            into = argv[++k];
            return true;
        };
        if (a == "--script") {
            if (!value(opt.script)) return false;
        } else if (a == "--font-sheet") {
            if (!value(opt.font_sheet)) return false;
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            std::fprintf(stderr, "psu-sim: unknown option '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

int run_script_file(const std::string& path) {
    std::vector<sim::Step> steps;
    std::string error;
    bool ok;
    if (path == "-") {
        ok = sim::parse_script(std::cin, steps, error);
    } else {
        std::ifstream in(path);
        if (!in) {
            std::fprintf(stderr, "psu-sim: cannot open %s\n", path.c_str());
            return 2;
        }
        ok = sim::parse_script(in, steps, error);
    }
    if (!ok) {
        std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
        return 2;
    }
    return sim::run_script(steps);
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_options(argc, argv, opt)) {
        usage();
        return 2;
    }
    if (!opt.font_sheet.empty()) {
        if (sim::write_font_sheet(opt.font_sheet)) return 0;
        std::fprintf(stderr, "psu-sim: cannot write %s\n", opt.font_sheet.c_str());
        return 2;
    }
    if (opt.script.empty()) {
        usage();
        return 2;
    }
    return run_script_file(opt.script);
}
