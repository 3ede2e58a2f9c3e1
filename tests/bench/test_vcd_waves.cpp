// The trace's timer pins: the generator's wave from TIM16's registers as the
// chip holds them, new settings from the end of the running period.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/signals.h"
#include "sim/outputs/vcd.h"

namespace {

using sim::chip;
using Change = std::pair<uint64_t, char>; // cycle, level

class GenTrace : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset_bench();
        std::string error;
        ASSERT_TRUE(sim::vcd_select("gen", error)) << error;
        ASSERT_TRUE(sim::vcd_open(path_, error)) << error;
        chip.tim16_ready = true;
        chip.gen_moe = true;
        timer(50); // a period of 100 cycles from time 0
    }
    void TearDown() override {
        sim::vcd_close();
        sim::vcd_select_all();
        std::remove(path_.c_str());
        sim::reset_bench();
    }

    void at(uint64_t cycle) { sim::charge(cycle - sim::now()); }
    void timer(uint16_t ccr) {
        chip.gen_psc = 0;
        chip.gen_arr = 99;
        chip.gen_ccr = ccr;
        sim::pins_changed.raise();
    }
    void routed(bool on) {
        chip.pa6_af = on ? 5 : 0;
        sim::pins_changed.raise();
    }

    // The wire's changes after the opening values, in cycles.
    std::vector<Change> changes() {
        sim::vcd_close();
        std::ifstream in(path_);
        std::string line;
        std::vector<Change> found;
        uint64_t ns = 0;
        bool opened = false;
        while (std::getline(in, line)) {
            if (line == "$end") opened = true;
            if (!opened || line.empty()) continue;
            if (line[0] == '#')
                ns = std::stoull(line.substr(1));
            else if (line.size() == 2)
                found.push_back({cycle_at(ns), line[0]});
        }
        return found;
    }

private:
    static uint64_t cycle_at(uint64_t ns) {
        for (uint64_t c = ns * sim::kCyclesPerSecond / 1000000000;; ++c)
            if (sim::cycles_to_ns(c) == ns) return c;
    }
    std::string path_ = "/tmp/psu-vcd-waves-" + std::to_string(::getpid()) + ".vcd";
};

TEST_F(GenTrace, EdgesFollowTheCounterAndNewSettingsWaitForThePeriodsEnd) {
    at(1000);
    routed(true); // mid-way through the count: the level of the phase
    at(1320);
    timer(20); // preloaded: the period running ends with the old compare
    at(1510);
    routed(false);
    at(1600);
    timer(0); // while not routed: takes effect unseen at 1700
    at(2000);
    routed(true);
    at(2400);
    timer(200); // at or past the period: a steady high from 2500
    at(3000);
    std::vector<Change> expected = {{1000, '1'}, {1050, '0'}, {1100, '1'}, {1150, '0'}, {1200, '1'},
                                    {1250, '0'}, {1300, '1'}, {1350, '0'}, {1400, '1'}, {1420, '0'},
                                    {1500, '1'}, {1510, 'z'}, {2000, '0'}, {2500, '1'}};
    EXPECT_EQ(changes(), expected);
}

TEST_F(GenTrace, AStoppedTimerHoldsItsLevelAndARestartBeginsAPeriod) {
    at(1000);
    routed(true);
    at(1030);
    chip.tim16_ready = false;
    sim::pins_changed.raise();
    at(1500);
    chip.tim16_ready = true;
    sim::pins_changed.raise();
    at(1600);
    std::vector<Change> expected = {{1000, '1'}, {1550, '0'}, {1600, '1'}};
    EXPECT_EQ(changes(), expected);
}

} // namespace
