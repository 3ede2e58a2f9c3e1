#include "core/main_loop.h"

#include "core/keys.h"
#include "core/tick.h"
#include "measure/sampling.h"
#include "screens/screens.h"
#include "storage/settings.h"

namespace {

// The work of one tick. Each screen step reads `reg` when it runs, so a step
// that changes the screen changes which later steps run in the same tick.
void tick_work() {
    Dsec_fl = 0;
    key_scan();
    // menu keys (reg 0)
    // duty screen tick (reg 5)
    // voltage screen keys and reference (reg 1)
    // current screen keys and reference (reg 2)
    sampling_step();
    // measurement screen drawing (reg 1, 2) or menu drawing (reg 0)
    // protection screen tick (reg 3)
    // frequency screen tick (reg 4)
    // status line
}

void second_work() {
    sec_fl = 0;
    // charge counter
    // mAh text (reg 1, 2)
    // thermal control
}

} // namespace

void main_loop_pass() {
    // trip check
    save_line_check();
    if (Dsec_fl) tick_work();
    if (sec_fl) second_work();
}
