// psu-sim: the firmware on the substitute board, driven by a script in
// virtual time.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/eeprom.h"
#include "sim/scenario.h"
#include "sim/vcd.h"

namespace {

struct Options {
    std::string script;
    std::string eeprom; // file behind the settings EEPROM
    std::string vcd;    // bus trace
};

void usage() {
    std::fprintf(stderr, "usage: psu-sim --script FILE   (FILE '-' reads standard input)\n"
                         "               [--eeprom FILE] (the EEPROM's contents, kept)\n"
                         "               [--vcd FILE]    (the bus lines as a Value Change Dump)\n");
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
        } else if (a == "--eeprom") {
            if (!value(opt.eeprom)) return false;
        } else if (a == "--vcd") {
            if (!value(opt.vcd)) return false;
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
    if (opt.script.empty()) {
        usage();
        return 2;
    }
    std::string error;
    if (!opt.eeprom.empty() && !sim::eeprom_attach_file(opt.eeprom, error)) {
        std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
        return 2;
    }
    if (!opt.vcd.empty() && !sim::vcd_open(opt.vcd, error)) {
        std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
        return 2;
    }
    int status = run_script_file(opt.script);
    sim::vcd_close();
    return status;
}
