// psu-emu: the chip image itself, under CPU emulation, on the same bench as
// psu-sim and driven by the same scripts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "emu/gdb/server.h"
#include "emu/gdb/watch_clients.h"
#include "emu/image_items.h"
#include "emu/machine.h"
#include "emu/register_log.h"
#include "sim/cli/options.h"
#include "sim/cli/program.h"
#include "sim/ground/listen_address.h"
#include "sim/ground/status.h"
#include "sim/host/clock.h"
#include "sim/host/snapshot.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"
#include "sim/script/session_record.h"
#include "sim/unit/unit.h"

#ifndef PSU_CHIP_ELF
// Has to stay a string literal, as the help text of --elf is joined with it at compile time. The
// default is a relative path, so it is found only from the directory that holds build/.
#define PSU_CHIP_ELF "build/chip/psu.elf"
#endif

namespace {

// The chip image beside an installed psu-emu (PREFIX/share/psu/psu.elf), or
// else the one of the build it came from.
std::string default_chip_image() {
    std::error_code failed;
    // The link leads to the running program whatever the working directory or the name it was
    // started by. The error_code forms are used so that a failure falls through to the build's
    // image instead of throwing.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        // Two steps up from the program: PREFIX/bin/psu-emu gives PREFIX/bin, then PREFIX.
        std::filesystem::path installed = program.parent_path().parent_path() / "share/psu/psu.elf";
        if (std::filesystem::is_regular_file(installed, failed)) return installed.string();
    }
    return PSU_CHIP_ELF;
}

// psu-emu's own options, beside the shared ones.
struct OwnOptions {
    std::string elf = default_chip_image();
    std::string gdb; // [ADDR:]PORT of the debugger's server, or - for standard input and output
    bool gdb_watch = false; // the gdb port also takes clients that only read
    bool figures = false;
    std::string register_log, log_blocks; // the image's register accesses, and which
};

// The options write into common and own while the command line is read, so both must outlive the
// table.
std::vector<sim::Option> option_table(sim::CommonOptions& common, OwnOptions& own) {
    std::vector<sim::Option> table = sim::common_options(common);
    // One switch under two names: main() passes the same any_address to the check of the gdb port,
    // so either spelling opens up both.
    for (sim::Option& option : table)
        if (std::string(option.name) == "--any-address") option.alias = "--gdb-any-address";
    table.push_back(
        sim::value_option("--elf", "FILE", "the chip image (default " PSU_CHIP_ELF ")", own.elf));
    table.push_back(sim::value_option(
        "--gdb", "[ADDR:]PORT",
        "a gdb server (-: on standard input and output); the core waits for it before it starts",
        own.gdb));
    table.push_back(sim::switch_option(
        "--gdb-watch",
        "the gdb port also takes clients that watch (an IDE's live watch): they read memory "
        "and registers while the core runs, and change nothing",
        own.gdb_watch));
    table.push_back(sim::switch_option(
        "--figures", "instructions and speed on standard error (with --script)", own.figures));
    table.push_back(sim::value_option("--log-registers", "FILE",
                                      "each register access of the image, with its function",
                                      own.register_log));
    table.push_back(sim::value_option("--log-blocks", "LIST",
                                      "the register log's blocks only (rcc,tim3,spi1,adc,...)",
                                      own.log_blocks));
    return table;
}

void usage(std::FILE* to) {
    std::fprintf(
        to, "usage: psu-emu --script FILE [--eeprom FILE] [--vcd FILE] [--vcd-signals LIST]\n"
            "                             [--vcd-window FROM[:TO]] [--seed N] [--every-pass]\n"
            "                             [--figures] [--log-registers FILE [--log-blocks LIST]]\n"
            "       psu-emu [--interactive] [--speed N] [--eeprom FILE] [--every-pass]\n"
            "                             [--record FILE]\n"
            "       psu-emu --web [[ADDR:]PORT] [--any-address] [--speed N] [--eeprom FILE]\n"
            "                             [--every-pass]\n"
            "       with each: [--elf FILE] [--gdb [ADDR:]PORT|- [--gdb-watch]] [--any-address]\n");
}

// The gdb server; in real time the unit's windows show where the debugger
// holds the firmware and go on taking input meanwhile.
sim::Status start_debugger(const sim::ListenAddress& where, bool piped, bool watch,
                           bool real_time) {
    std::string error;
    // Settled before the server starts. Standard input and output carry a single debugger, so
    // watching clients are never allowed there, even if a caller asks for both.
    emu::watch_clients_allow(watch && !piped);
    if (!(piped ? emu::gdb_start_piped(error) : emu::gdb_start(where, error)))
        return sim::bad_input(error);
    if (!real_time) {
        // std::exit() does not return to main(), so after_run is not reached from here. Whatever
        // must survive a kill is finished by hand first: the report flushed, the session record
        // completed, the VCD file closed. A lost record is told, but the exit status stays the
        // same.
        emu::gdb_set_kill([] {
            sim::report().flush();
            if (sim::Status lost = sim::finish_session_record(); !lost.ok()) sim::tell(lost);
            sim::vcd_close();
            std::fprintf(stderr, "psu-emu: killed from the debugger\n");
            std::exit(sim::kExitBadInput);
        });
        return {};
    }
    // Each hook asks for the running unit anew and copes with there being none, since the debugger
    // can hold the core when no unit runs.
    emu::gdb_set_window({[](const std::string& function) {
                             if (sim::Unit* unit = sim::running_unit()) unit->halted(function);
                         },
                         [](std::chrono::milliseconds slice) {
                             // stopping() is asked after the slice is served, because the input
                             // taken in that slice may be what ends the unit. Without a unit the
                             // answer is false as well.
                             sim::Unit* unit = sim::running_unit();
                             if (unit) unit->serve_halted(slice);
                             return unit && !unit->stopping();
                         },
                         [] {
                             if (sim::Unit* unit = sim::running_unit()) unit->resumed();
                         }});
    // In real time a kill only asks the unit to quit; the process is not ended from inside the
    // hook as it is in a scripted run.
    emu::gdb_set_kill([] {
        if (sim::Unit* unit = sim::running_unit()) unit->quit();
    });
    return {};
}

// What the core executed apart from what it counted without running.
void print_figures(double wall) {
    // Converted before dividing, so parts of a second are kept. 3 virtual seconds run in 1.5 wall
    // seconds print as 2.00 virtual s per wall s.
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
    // Only a finished run, with its expectations met or not, gives way to the fault status; other
    // statuses pass unchanged. A second call changes nothing more, which matters because main()
    // uses this both as unit_ended and in after_run.
    bool ran = status == sim::kExitOk || status == sim::kExitExpectFailed;
    return ran && emu::machine_faults() > 0 ? sim::kExitFirmwareFault : status;
}

// `log registers on|off`: the register log paused and taken up again, from
// a script or the debugger's monitor.
void add_log_command() {
    sim::add_command("log registers",
                     [](const sim::Args& args, sim::Step& step, std::string& expected) {
                         // Set before the check, so a refused command already carries the text of
                         // what was expected.
                         expected = "on or off (with --log-registers FILE)";
                         if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
                             return false;
                         bool on = args[0] == "on";
                         // The action is only stored here and runs with its step, so it takes its
                         // own copy of the flag.
                         step.act = [on] {
                             if (!emu::register_log_switch(on))
                                 sim::report() << "log registers: no log (--log-registers FILE)\n";
                         };
                         return true;
                     });
}

sim::Status load_image(const OwnOptions& own, bool every_pass) {
    std::string error;
    // The items are registered only once the image has loaded; either failure leaves its text in
    // error.
    if (!emu::machine_load(own.elf, error) || !emu::register_emu_items(error))
        return sim::bad_input(error);
    add_log_command();
    // Called without --log-registers too, with an empty name. The kind of failure is told by the
    // message's first words: one that begins with --log-blocks is the user's mistake, any other an
    // output that failed. Rewording those messages would change the exit status.
    if (!emu::register_log_open(own.register_log, own.log_blocks, error))
        return error.rfind("--log-blocks", 0) == 0 ? sim::bad_input(error)
                                                   : sim::failure(sim::kExitOutputFailed, error);
    emu::machine_skip_idle(!every_pass);
    return {};
}

} // namespace

int main(int argc, char** argv) {
    sim::set_program_name("psu-emu");
    sim::set_snapshot_host("psu-emu");
    sim::CommonOptions common;
    OwnOptions own;
    std::vector<sim::Option> table = option_table(common, own);
    if (auto ended = sim::take_command_line(argc, argv, table, usage)) return *ended;
    if (own.gdb_watch && (own.gdb.empty() || own.gdb == "-"))
        return sim::tell(sim::bad_input("--gdb-watch needs --gdb on a port"));
    sim::ListenAddress gdb;
    bool debugged = !own.gdb.empty();
    bool piped = own.gdb == "-";
    // a debugger's monitor may ask for the session's last minutes
    if (debugged) sim::want_session_recording();
    // With - there is no address to check, and gdb stays as constructed; start_debugger() does not
    // use it then.
    if (debugged && !piped) {
        // the gdb server also listens on IPv6's loopback: [::1]:PORT
        const std::string ipv6_loopback = "[::1]:";
        bool ipv6 = own.gdb.rfind(ipv6_loopback, 0) == 0;
        // The shared check is given the IPv4 loopback with the same port in place of [::1], and
        // the host is put back once it has passed. The port thus goes through the same rules
        // either way.
        std::string address = ipv6 ? "127.0.0.1:" + own.gdb.substr(ipv6_loopback.size()) : own.gdb;
        sim::Status refused = sim::listen_address("--gdb", address, common.any_address, gdb);
        if (!refused.ok()) return sim::tell(refused);
        if (ipv6) gdb.host = "::1";
    }
    auto start = std::chrono::steady_clock::now();
    sim::ProgramSteps steps;
    steps.inputs = {{own.elf, "the chip image"}};
    steps.prepare = [&] { return load_image(own, common.every_pass); };
    steps.before_run = [&](bool real_time) {
        // Taken again so that the wall time of --figures leaves out loading the image. It still
        // includes starting the debugger's server.
        start = std::chrono::steady_clock::now();
        return debugged ? start_debugger(gdb, piped, own.gdb_watch, real_time) : sim::Status{};
    };
    steps.unit_ended = with_faults;
    steps.after_run = [&](int status) {
        status = with_faults(status); // the debugger is told the status the run ends with
        if (debugged) emu::gdb_finish(status);
        auto wall = std::chrono::steady_clock::now() - start;
        if (own.figures) print_figures(std::chrono::duration<double>(wall).count());
        // The close comes first in the condition so that the log is closed whatever the status.
        // Its failure replaces only a success and does not hide an earlier error.
        if (!emu::register_log_close() && status == sim::kExitOk) status = sim::kExitOutputFailed;
        return status;
    };
    return sim::run_program(common, steps);
}
