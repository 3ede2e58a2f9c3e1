// Prints the virtual time of the settings record's bus work: the load at
// start-up, a save, a save that has to wait for a write cycle, and what a
// missing EEPROM costs at a load and at a save.
#include <cstdio>
#include <functional>

#include "board/board.h"
#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/models/eeprom.h"
#include "storage/i2c.h"
#include "storage/settings.h"

namespace {

// The fault tone: three beeps of 100 ms and three pauses of 100000 units,
// leaving out the few cycles of switching the beeper.
constexpr uint64_t kToneCycles = 3 * (100000 + 100000) * 84;

void fresh_bench() {
    sim::reset_bench();
    init_gpio();
    init_tim1();
}

uint64_t timed(const std::function<void()>& fn) {
    uint64_t t0 = sim::now();
    fn();
    return sim::now() - t0;
}

void report(const char* what, uint64_t cycles) {
    std::printf("%-58s %9llu cycles  %8.3f ms\n", what, (unsigned long long)cycles,
                double(cycles) * 1000.0 / double(sim::kCyclesPerSecond));
}

} // namespace

int main() {
    fresh_bench();
    report("load: 28 random reads", timed(load_const));
    report("restore", timed(restore_record));
    uint64_t save = timed(save_const);
    report("save: the record write and its 5 ms wait (8.1 ms on the chip)", save);
    report("  of which the bus transfer", save - 5000 * 84);
    // a write cycle that has only just begun when the next save comes
    i2c_send_start();
    i2c_send_wr(0xA0);
    i2c_send_wr(0x01);
    i2c_send_wr(0x00);
    i2c_send_wr(0x55);
    i2c_send_stop();
    report("save while the EEPROM is in a write cycle (polling)", timed(save_const));

    fresh_bench();
    sim::eeprom_set_present(false);
    uint64_t load = timed(load_const);
    report("load from a missing EEPROM, without the fault tone", load - kToneCycles);
    uint64_t failed = timed(save_const);
    report("save to a missing EEPROM, without the fault tone", failed - kToneCycles);
    report("the fault tone", kToneCycles);
    fresh_bench();
    sim::eeprom_set_stuck_low(true);
    report("save with the data line stuck low, without the fault tone",
           timed(save_const) - kToneCycles);
    return 0;
}
