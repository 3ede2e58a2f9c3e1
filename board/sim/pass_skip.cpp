#include "board/sim/pass_skip.h"

#include "sim/host/firmware_process.h"
#include "sim/host/passes.h"

namespace sim {
namespace {

// A copy of the globals costs more than a few passes (all of the firmware's
// data, and in the sanitizer build its red zones): it is taken only where
// the unit looks idle (steady reads only, no bench event) with room for at
// least this many passes before the next event, and compared only there.
constexpr uint64_t kPassesWorthACopy = 16;

bool globals_kept = false; // at the start of the pass that ends now

// The comparison and the skip, apart from the start of the pass: the save
// line's read, which comes in every pass, stays a few instructions when
// every pass is run.
[[gnu::noinline]] void skip_repeating_passes() {
    bool idle = !board_pass_busy && last_pass_eventless() &&
                passes_before_next_event() >= kPassesWorthACopy;
    bool quiet = idle && globals_kept && firmware_globals_kept();
    skip_passes(repeatable_passes(quiet));
    if (!quiet) {
        globals_kept = idle;
        if (idle) keep_firmware_globals();
    }
    board_pass_busy = false;
}

} // namespace

void board_pass_start() {
    pass_started();
    if (every_pass() || !loop_owned()) return;
    skip_repeating_passes();
}

} // namespace sim
