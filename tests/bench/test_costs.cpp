// The substitute board's cost table: what --costs accepts, and that the
// board charges each kind from it.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/sim/cost_table.h"
#include "board/sim/costs.h"
#include "sim/host/clock.h"
#include "sim/models/lcd_controller.h"
#include "tests/fixtures/bench_fixture.h"

namespace {

class Costs : public BenchTest {
protected:
    void TearDown() override {
        for (int k = 0; k < sim::kCostKinds; ++k) sim::cost_cycles[k] = sim::kCalibratedCosts[k];
        BenchTest::TearDown();
    }
};

uint64_t cycles_of(void (*work)()) {
    uint64_t t0 = sim::now();
    work();
    return sim::now() - t0;
}

} // namespace

TEST_F(Costs, MalformedListsAreRefusedWithTheirItem) {
    for (const char* list : {"", "frame", "frame=", "=5", "frames=5", "frame=-1", "frame=1x",
                             "frame=1234567890", "frame=5,", "frame=5,,op=1", "frame= 5"}) {
        std::string error;
        EXPECT_FALSE(sim::set_costs(list, error)) << list;
        EXPECT_NE(error.find("--costs"), std::string::npos) << list;
    }
    EXPECT_EQ(sim::cost_cycles[sim::kCostFrame], sim::kCalibratedCosts[sim::kCostFrame]);
}

// The frames take a short path while nothing observes the link; a watch and
// the frame log each send them the whole way (the log last: once asked for,
// it stays on). Every way charges the same, and a watch sees every frame.
TEST_F(Costs, EachFrameIsChargedByItsKindWhoeverObservesTheLink) {
    std::string error;
    ASSERT_TRUE(sim::set_costs("frame=100,repeat=7,command=1000", error)) << error;
    static int watched;
    for (const char* observer : {"nothing", "a watch", "the frame log"}) {
        SCOPED_TRACE(observer);
        sim::reset_bench();
        watched = 0;
        if (observer == std::string("a watch")) sim::set_watch([] { ++watched; });
        if (observer == std::string("the frame log")) sim::lcd_log_frames();
        // a data frame, the same again (a fill), another, a command
        EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x3C); }), 100u);
        EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x3C); }), 7u);
        EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x00); }), 100u);
        EXPECT_EQ(cycles_of([] { spi_send9(0xB0); }), 1000u);
        // a command between two equal columns does not break the fill
        EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x00); }), 7u);
        sim::set_watch(nullptr);
        EXPECT_EQ(watched, observer == std::string("a watch") ? 5 : 0);
        EXPECT_EQ(sim::lcd_byte(0, 1), 0x3C);
        EXPECT_EQ(sim::lcd_status().column, 4) << "a page command keeps the column";
    }
}

TEST_F(Costs, ALaterEntryOfTheSameKindWins) {
    std::string error;
    ASSERT_TRUE(sim::set_costs("op=5,op=9", error)) << error;
    EXPECT_EQ(cycles_of([] { set_uref(100); }), 9u);
}
