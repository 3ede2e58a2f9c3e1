// psu-emu: the chip image itself, under CPU emulation, on the same bench as
// psu-sim and driven by the same scripts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emu/gdb/server.h"
#include "emu/image_items.h"
#include "emu/machine.h"
#include "sim/cli/exit_status.h"
#include "sim/cli/listen_address.h"
#include "sim/cli/options.h"
#include "sim/cli/program.h"
#include "sim/host/clock.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"
#include "sim/unit/unit.h"

#ifndef PSU_CHIP_ELF
#define PSU_CHIP_ELF "build/chip/psu.elf"
#endif

namespace {

// psu-emu's own options, beside the shared ones.
struct OwnOptions {
    std::string elf = PSU_CHIP_ELF;
    std::string gdb; // [ADDR:]PORT of the debugger's server
    bool figures = false;
};

std::vector<sim::Option> option_table(sim::CommonOptions& common, OwnOptions& own) {
    std::vector<sim::Option> table = sim::common_options(common);
    for (sim::Option& option : table)
        if (std::string(option.name) == "--any-address") option.alias = "--gdb-any-address";
    table.push_back(
        sim::value_option("--elf", "FILE", "the chip image (default " PSU_CHIP_ELF ")", own.elf));
    table.push_back(sim::value_option(
        "--gdb", "[ADDR:]PORT", "a gdb server; the core waits for it before it starts", own.gdb));
    table.push_back(sim::switch_option(
        "--figures", "instructions and speed on standard error (with --script)", own.figures));
    return table;
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: psu-emu --script FILE [--eeprom FILE] [--vcd FILE] [--vcd-signals LIST]\n"
                 "                             [--vcd-window FROM[:TO]] [--seed N] [--every-pass]\n"
                 "                             [--figures]\n"
                 "       psu-emu [--interactive] [--speed N] [--eeprom FILE] [--every-pass]\n"
                 "       psu-emu --web [[ADDR:]PORT] [--any-address] [--speed N] [--eeprom FILE]\n"
                 "                             [--every-pass]\n"
                 "       with each: [--elf FILE] [--gdb [ADDR:]PORT] [--any-address]\n");
}

void help(const std::vector<sim::Option>& table) {
    usage(stdout);
    std::printf("\nOptions:\n");
    sim::print_options(table);
    std::printf("\nThe script commands and the keys are psu-sim's (psu-sim --help).\n");
    sim::print_exit_statuses();
}

// The gdb server; in real time the unit's windows show where the debugger
// holds the firmware and go on taking input meanwhile.
sim::Status start_debugger(const sim::ListenAddress& where, bool real_time) {
    std::string error;
    if (!emu::gdb_start(where, error)) return sim::bad_input(error);
    if (!real_time) {
        emu::gdb_set_kill([] {
            sim::report().flush();
            sim::vcd_close();
            std::fprintf(stderr, "psu-emu: killed from the debugger\n");
            std::exit(sim::kExitBadInput);
        });
        return {};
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
    return {};
}

// What the core executed apart from what it counted without running.
void print_figures(double wall) {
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

// A run in which the firmware faulted ends with a status of its own, unless
// it could not go on or lost an output.
int with_faults(int status) {
    bool ran = status == sim::kExitOk || status == sim::kExitExpectFailed;
    return ran && emu::machine_faults() > 0 ? sim::kExitFirmwareFault : status;
}

sim::Status load_image(const OwnOptions& own, bool every_pass) {
    std::string error;
    if (!emu::machine_load(own.elf, error) || !emu::register_emu_items(error))
        return sim::bad_input(error);
    emu::machine_skip_idle(!every_pass);
    return {};
}

} // namespace

int main(int argc, char** argv) {
    sim::set_program_name("psu-emu");
    sim::CommonOptions common;
    OwnOptions own;
    std::vector<sim::Option> table = option_table(common, own);
    if (auto ended = sim::take_command_line(argc, argv, table, usage, help)) return *ended;
    sim::ListenAddress gdb;
    bool debugged = !own.gdb.empty();
    if (debugged) {
        sim::Status refused = sim::listen_address("--gdb", own.gdb, common.any_address, gdb);
        if (!refused.ok()) return sim::tell(refused);
    }
    auto start = std::chrono::steady_clock::now();
    sim::ProgramSteps steps;
    steps.inputs = {{own.elf, "the chip image"}};
    steps.prepare = [&] { return load_image(own, common.every_pass); };
    steps.before_run = [&](bool real_time) {
        start = std::chrono::steady_clock::now();
        return debugged ? start_debugger(gdb, real_time) : sim::Status{};
    };
    steps.after_run = [&](int status) {
        status = with_faults(status); // the debugger is told the status the run ends with
        if (debugged) emu::gdb_finish(status);
        auto wall = std::chrono::steady_clock::now() - start;
        if (own.figures) print_figures(std::chrono::duration<double>(wall).count());
        return status;
    };
    return sim::run_program(common, steps);
}
