#include "board/sim/pass_skip.h"

#include "sim/cpu.h"
#include "sim/passes.h"

namespace sim {

void board_pass_start() {
    pass_started();
    if (every_pass() || !loop_owned()) return;
    bool quiet = !board_pass_busy && firmware_globals_kept();
    skip_passes(repeatable_passes(quiet));
    if (!quiet) keep_firmware_globals();
    board_pass_busy = false;
}

} // namespace sim
