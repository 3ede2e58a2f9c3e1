// psu-sim: the firmware on the substitute board, driven by a script in
// virtual time, or interactively in a terminal or a web browser in real time.
#include <cstdio>
#include <string>

#include "board/sim/costs.h"
#include "sim/cli/options.h"
#include "sim/cli/program.h"
#include "sim/ground/status.h"
#include "sim/host/passes.h"
#include "sim/outputs/font_sheet.h"
#include "sim/script/runner.h"

namespace {

// psu-sim's own options, beside the shared ones.
struct OwnOptions {
    std::string font_sheet;
    std::string costs; // entries replacing the board's calibrated costs
};

// Each option carries a reference to the field it fills, so `common` and `own` have to outlive the
// table. They are filled only when take_command_line() goes through it.
std::vector<sim::Option> option_table(sim::CommonOptions& common, OwnOptions& own) {
    std::vector<sim::Option> table = sim::common_options(common);
    table.push_back(sim::value_option("--costs", "NAME=CYCLES,...",
                                      "the board's calibrated costs with entries replaced",
                                      own.costs));
    table.push_back(
        sim::value_option("--font-sheet", "FILE", "write a PNG of both fonts", own.font_sheet));
    return table;
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: psu-sim --script FILE [--eeprom FILE] [--vcd FILE] [--vcd-signals LIST]\n"
                 "                             [--vcd-window FROM[:TO]] [--seed N] [--every-pass]\n"
                 "                             [--costs NAME=CYCLES,...]\n"
                 "       psu-sim [--interactive] [--speed N] [--eeprom FILE] [--every-pass]\n"
                 "                             [--record FILE]\n"
                 "       psu-sim --web [[ADDR:]PORT] [--any-address] [--speed N] [--eeprom FILE]\n"
                 "                             [--every-pass]\n"
                 "       psu-sim --font-sheet FILE\n");
}

// A sheet that cannot be written ends the program with kExitOutputFailed, its reason told on
// standard error.
int font_sheet(const std::string& path) {
    std::string reason;
    if (sim::write_font_sheet(path, reason)) return sim::kExitOk;
    return sim::tell(
        sim::failure(sim::kExitOutputFailed, "--font-sheet: cannot write " + path + ": " + reason));
}

} // namespace

int main(int argc, char** argv) {
    sim::CommonOptions common;
    OwnOptions own;
    std::vector<sim::Option> table = option_table(common, own);
    // A status in `ended` means the command line has already settled the run, so main returns it
    // before any option is acted on.
    if (auto ended = sim::take_command_line(argc, argv, table, usage)) return *ended;
    std::string cost_error;
    // Comes before the font sheet, so a bad --costs ends with kExitBadInput even beside
    // --font-sheet. An empty text leaves the calibrated costs alone.
    if (!own.costs.empty() && !sim::set_costs(own.costs, cost_error))
        return sim::tell(sim::bad_input(cost_error));
    // The sheet needs no unit: the program ends here, without run_program() or its checks.
    if (!own.font_sheet.empty()) return font_sheet(own.font_sheet);
    sim::ProgramSteps steps;
    // Captures by reference, which holds because `common` lives in main until run_program()
    // returns. `inputs` stays empty, as this program reads none of its own beside the script.
    steps.prepare = [&] {
        sim::set_every_pass(common.every_pass);
        return sim::Status{};
    };
    return sim::run_program(common, steps);
}
