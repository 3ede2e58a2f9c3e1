#include "board/sim/pass_skip.h"

#include "sim/chip.h"
#include "sim/cpu.h"
#include "sim/passes.h"

namespace sim {
namespace {

Inputs kept_inputs;

bool same_inputs(const Inputs& a, const Inputs& b) {
    return a.keys_held == b.keys_held && a.save_line == b.save_line &&
           a.adc_forced[0] == b.adc_forced[0] && a.adc_forced[1] == b.adc_forced[1] &&
           a.adc_forced[2] == b.adc_forced[2];
}

} // namespace

void board_pass_start() {
    pass_started();
    if (every_pass() || !loop_owned()) return;
    // The inputs are compared too: a bench event changes them, but so may
    // whoever drives the bench between two calls of the loop.
    bool quiet = !board_pass_busy && same_inputs(inputs, kept_inputs) && firmware_globals_kept();
    skip_passes(repeatable_passes(quiet));
    if (!quiet) {
        keep_firmware_globals();
        kept_inputs = inputs;
    }
    board_pass_busy = false;
}

} // namespace sim
