// The substitute board's pin set-up against the EEPROM model on the bus
// lines: the chip's set-up steps, one at a time, so that whatever they do to
// a line shows on the bus as it would on the chip.
#include "tests/fixtures/storage_fixture.h"

#include "board/stm32/pins.h"
#include "sim/host/chip.h"

using BenchPinSetUp = BenchTest;
using sim::chip;

TEST_F(BenchPinSetUp, PowerOnPutsNothingOnTheBusBeforeTheFirstTransfer) {
    init_gpio();
    EXPECT_EQ(bus_text(), "") << "the set-up alone";
    EXPECT_TRUE(sim::scl_line() && sim::sda_line()) << "both lines released";
    EXPECT_TRUE(chip.scl_output && chip.scl_latch && chip.sda_output && chip.sda_latch)
        << "both pins outputs at their high latch, ready for a transfer";

    sim::reset_bench();
    run_script_ok("wait 2ms\n");
    EXPECT_EQ(bus_text().substr(0, 21), "S A0a 00a 00a Sr A1a ")
        << "the settings' read comes first: " << bus_text();
    EXPECT_EQ(sim::eeprom_violations(), 0u);
}

// The set-up's old order, the mode before the latch, on the same pin model:
// each line is pulled low (its latch is low from reset) and let go again,
// the data line while the clock is high.
TEST_F(BenchPinSetUp, TheModeBeforeTheLatchPutsAStartAndAStopOnTheBus) {
    for (unsigned line : {PIN_SCL, PIN_SDA}) {
        sim::PinModel pin{false, line};
        pin.clear_mode();
        pin.open_drain();
        pin.set_mode(PIN_OUTPUT);
        pin.latch(true);
    }
    EXPECT_EQ(bus_text(), "S P");
}
