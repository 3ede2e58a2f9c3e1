#include "sim/models/generator_pin.h"

#include "board/board.h"
#include "sim/host/chip.h"

namespace sim {
namespace {

constexpr uint8_t kAfTim16 = 5;

int64_t period_counts() {
    return int64_t(chip.gen_arr) + 1;
}

// Counts of a period with the output high: high while the count is below
// the compare value.
int64_t high_counts() {
    int64_t ccr = chip.gen_ccr;
    return ccr < period_counts() ? ccr : period_counts();
}

} // namespace

bool gen_pin_driven() {
    return chip.pa6_af == kAfTim16 && chip.gen_moe;
}

int64_t gen_pin_tenths_hz() {
    if (!gen_pin_driven()) return 0;
    int64_t high = high_counts();
    if (high == 0 || high == period_counts()) return 0;
    int64_t counts = (int64_t(chip.gen_psc) + 1) * period_counts();
    return int64_t(CORE_CLOCK_HZ) * 10 / counts;
}

int gen_pin_high_pct() {
    if (!gen_pin_driven()) return 0;
    int64_t period = period_counts();
    return int((high_counts() * 100 + period / 2) / period);
}

} // namespace sim
