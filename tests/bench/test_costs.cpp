// The substitute board's cost table: what --costs accepts, and that the
// board charges each kind from it.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/sim/cost_table.h"
#include "board/sim/costs.h"
#include "sim/host/clock.h"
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

TEST_F(Costs, EachFrameIsChargedByItsKind) {
    std::string error;
    ASSERT_TRUE(sim::set_costs("frame=100,repeat=7,command=1000", error)) << error;
    // a data frame, the same again (a fill), another, a command
    EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x3C); }), 100u);
    EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x3C); }), 7u);
    EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x00); }), 100u);
    EXPECT_EQ(cycles_of([] { spi_send9(0xB0); }), 1000u);
    // a command between two equal columns does not break the fill
    EXPECT_EQ(cycles_of([] { spi_send9(0x100 | 0x00); }), 7u);
}

TEST_F(Costs, ALaterEntryOfTheSameKindWins) {
    std::string error;
    ASSERT_TRUE(sim::set_costs("op=5,op=9", error)) << error;
    EXPECT_EQ(cycles_of([] { set_uref(100); }), 9u);
}
