// psu-emu: the chip image itself, under CPU emulation, on the same bench as
// psu-sim and driven by the same scripts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emu/emu_items.h"
#include "emu/gdb/server.h"
#include "emu/machine.h"
#include "sim/cli/exit_status.h"
#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"
#include "sim/unit/unit.h"
#include "sim/windows/windows.h"

#ifndef PSU_CHIP_ELF
#define PSU_CHIP_ELF "build/chip/psu.elf"
#endif

namespace {

struct Options {
    std::string script;
    std::string elf = PSU_CHIP_ELF;
    std::string eeprom; // file behind the settings EEPROM
    std::string vcd;    // the trace of pins and bench
    std::string vcd_signals;
    std::string seed; // what the bench leaves to chance
    bool figures = false;
    bool every_pass = false;
    bool interactive = false;
    std::string speed;
    std::string web; // [ADDR:]PORT of the web page
    std::string gdb; // [ADDR:]PORT of the debugger's server
    bool gdb_any_address = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: psu-emu --script FILE   (FILE '-' reads standard input)\n"
                 "               [--elf FILE]    (the chip image, default %s)\n"
                 "               [--eeprom FILE] (the EEPROM's contents, kept)\n"
                 "               [--vcd FILE]    (pins and bench as a Value Change Dump)\n"
                 "               [--vcd-signals LIST] (the trace's blocks or signals, by comma)\n"
                 "               [--seed N]      (the fate of a write cycle a cut spoils)\n"
                 "               [--figures]     (instructions and speed on standard error)\n"
                 "               [--every-pass]  (no idle skip: every pass of the main loop runs)\n"
                 "       psu-emu [--interactive] [--speed N] [--eeprom FILE] [--elf FILE]\n"
                 "               (the image in the terminal, in real time; the default)\n"
                 "       psu-emu --web [ADDR:]PORT [--speed N] [--eeprom FILE] [--elf FILE]\n"
                 "               (the image in a web browser)\n"
                 "       with each: [--gdb [ADDR:]PORT] (a gdb server, 127.0.0.1 by default: the\n"
                 "               core waits for the debugger before its first instruction)\n"
                 "               [--gdb-any-address] (lets --gdb listen on another address)\n",
                 PSU_CHIP_ELF);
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
        } else if (a == "--elf") {
            if (!value(opt.elf)) return false;
        } else if (a == "--eeprom") {
            if (!value(opt.eeprom)) return false;
        } else if (a == "--vcd") {
            if (!value(opt.vcd)) return false;
        } else if (a == "--vcd-signals") {
            if (!value(opt.vcd_signals)) return false;
        } else if (a == "--seed") {
            if (!value(opt.seed)) return false;
        } else if (a == "--figures") {
            opt.figures = true;
        } else if (a == "--every-pass") {
            opt.every_pass = true;
        } else if (a == "--interactive") {
            opt.interactive = true;
        } else if (a == "--speed") {
            if (!value(opt.speed)) return false;
        } else if (a == "--web") {
            if (!value(opt.web)) return false;
        } else if (a == "--gdb") {
            if (!value(opt.gdb) || opt.gdb.empty()) return false;
        } else if (a == "--gdb-any-address") {
            opt.gdb_any_address = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            std::fprintf(stderr, "psu-emu: unknown option '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

// The unit in real time: the terminal front end as psu-sim's, on the emulated image, or the web
// page.
int run_interactive_mode(const Options& opt) {
    return sim::run_real_time({opt.speed, opt.eeprom, opt.web});
}

// The gdb server; in real time the unit's windows show where the debugger
// holds the firmware and go on taking input meanwhile.
bool start_debugger(const emu::GdbAddress& where, bool real_time, std::string& error) {
    if (!emu::gdb_start(where, error)) return false;
    if (!real_time) {
        emu::gdb_set_kill([] {
            sim::report().flush();
            sim::vcd_close();
            std::fprintf(stderr, "psu-emu: killed from the debugger\n");
            std::exit(2);
        });
        return true;
    }
    emu::gdb_set_window({[](const std::string& function) {
                             if (sim::Unit* unit = sim::running_unit()) unit->halted(function);
                         },
                         [](std::chrono::milliseconds slice) {
                             sim::Unit* unit = sim::running_unit();
                             if (unit) unit->serve_halted(slice);
                             return unit && !unit->stopping();
                         },
                         [] {
                             if (sim::Unit* unit = sim::running_unit()) unit->resumed();
                         }});
    emu::gdb_set_kill([] {
        if (sim::Unit* unit = sim::running_unit()) unit->quit();
    });
    return true;
}

} // namespace

int main(int argc, char** argv) {
    sim::set_program_name("psu-emu");
    Options opt;
    if (!parse_options(argc, argv, opt)) {
        usage();
        return 2;
    }
    std::string error;
    emu::GdbAddress gdb;
    if (!sim::vcd_options(opt.vcd, opt.vcd_signals, error) ||
        (!opt.gdb.empty() && !emu::parse_gdb_address(opt.gdb, opt.gdb_any_address, gdb, error))) {
        std::fprintf(stderr, "psu-emu: %s\n", error.c_str());
        return 2;
    }
    if (!sim::bench_files_distinct({{opt.script, "the script"}, {opt.elf, "the chip image"}},
                                   opt.eeprom, opt.vcd, error) ||
        !emu::machine_load(opt.elf, error) || !emu::register_emu_items(error)) {
        std::fprintf(stderr, "psu-emu: %s\n", error.c_str());
        return 2;
    }
    emu::machine_skip_idle(!opt.every_pass);
    if (!opt.script.empty() && (opt.interactive || !opt.speed.empty() || !opt.web.empty())) {
        std::fprintf(stderr, "psu-emu: --interactive, --web and --speed are not for a script\n");
        return 2;
    }
    if (opt.script.empty()) {
        if (!opt.gdb.empty() && !start_debugger(gdb, true, error)) {
            std::fprintf(stderr, "psu-emu: %s\n", error.c_str());
            return 2;
        }
        int status = run_interactive_mode(opt);
        if (!opt.gdb.empty()) emu::gdb_finish(status);
        return status;
    }
    std::vector<sim::Step> steps;
    int refused = sim::kExitBadInput;
    if (!sim::parse_script_file(opt.script, steps, error) ||
        (!opt.seed.empty() && !sim::set_bench_seed(opt.seed, error)) ||
        !sim::open_bench_files(opt.eeprom, opt.vcd, error, &refused)) {
        std::fprintf(stderr, "psu-emu: %s\n", error.c_str());
        return refused;
    }
    if (!opt.gdb.empty() && !start_debugger(gdb, false, error)) {
        std::fprintf(stderr, "psu-emu: %s\n", error.c_str());
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    int status = sim::run_script(steps);
    if (!opt.gdb.empty()) emu::gdb_finish(status);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sim::vcd_close() && status == 0) status = 3;
    if (opt.figures) {
        // what the core executed apart from what it counted without running
        double virt = double(sim::now()) / double(sim::kCyclesPerSecond);
        double insns = double(emu::machine_instructions());
        double executed = double(emu::machine_executed_instructions());
        std::fprintf(stderr,
                     "psu-emu: %.0f instructions in %.3f virtual s and %.3f wall s, "
                     "%.2f virtual s per wall s: %.0f executed, %.1f million executed "
                     "instructions per wall s; the rest counted without running them "
                     "(%llu idle passes skipped, %llu turns of poll loops counted)\n",
                     insns, virt, wall, virt / wall, executed, executed / wall / 1e6,
                     (unsigned long long)emu::machine_skipped_passes(),
                     (unsigned long long)emu::machine_poll_turns());
    }
    if (status == sim::kExitOk && emu::machine_faults() > 0) status = sim::kExitBadInput;
    return status;
}
