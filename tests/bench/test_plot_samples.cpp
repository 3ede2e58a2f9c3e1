// The plots' samples on the unit's own time: taken at the virtual instant a
// plotted value changes, however short the change, and regularly between;
// bounded, with what went counted.
#include <gtest/gtest.h>

#include "board/board.h"
#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/windows/web/plot_samples.h"

namespace {

class PlotSamples : public ::testing::Test {
protected:
    void SetUp() override { sim::reset_bench(); }
    void TearDown() override { sim::reset_bench(); }
    static void wait_us(uint64_t us) { sim::g_now += sim::us_to_cycles(us); }
};

// [t, V, A, degC, fan, switch, Hz, %, beep] -> the time and one column
std::pair<std::string, std::string> time_and(const std::string& json, int column) {
    std::vector<std::string> fields;
    std::string field;
    for (char ch : json.substr(1, json.size() - 2)) {
        if (ch == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    fields.push_back(field);
    return {fields.at(0), fields.at(size_t(column))};
}

// A restore pulse of a microsecond and a beep: each edge at its microsecond,
// and nothing for a change of the pins that changes nothing plotted.
TEST_F(PlotSamples, EveryEdgeAtItsInstant) {
    wait_us(2000000);
    sim::PlotSampler sampler;
    struct Edge {
        uint64_t after_us;
        void (*act)();
        int column;
        const char* value;
    };
    const Edge edges[] = {
        {5, [] { set_out_switch(1); }, 5, "1"}, {1, [] { set_out_switch(0); }, 5, "0"},
        {70, [] { beeper(1); }, 8, "1"},        {0, [] { beeper(1); }, 8, ""},
        {1600000, [] { beeper(0); }, 8, "0"},   {0, [] { set_out_switch(0); }, 5, ""},
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const Edge& e : edges) {
        wait_us(e.after_us);
        uint64_t at = sim::now_us();
        e.act();
        if (*e.value) {
            char t[32];
            std::snprintf(t, sizeof t, "%llu.%06llu", (unsigned long long)(at / 1000000),
                          (unsigned long long)(at % 1000000));
            expected.push_back({t, e.value});
        }
    }
    std::vector<std::string> taken = sampler.take();
    ASSERT_EQ(taken.size(), expected.size() + 1) << "and the state as the sampler began";
    for (size_t k = 0; k < expected.size(); ++k) {
        int column = edges[k].column;
        EXPECT_EQ(time_and(taken[k + 1], column), expected[k]) << taken[k + 1];
    }
    EXPECT_TRUE(sampler.take().empty()) << "a take empties";
    EXPECT_EQ(sampler.lost(), 0u);
}

// Regular samples come at most once per kRegularSampleUs of virtual time, at
// whatever pacing step is the first after it.
TEST_F(PlotSamples, RegularSamplesSpacedInVirtualTime) {
    sim::PlotSampler sampler;
    sampler.regular(); // the first
    for (uint64_t us : {1000u, 50000u, 99000u}) {
        wait_us(us - sim::now_us() % sim::kRegularSampleUs);
        sampler.regular();
    }
    EXPECT_EQ(sampler.take().size(), 1u);
    wait_us(sim::kRegularSampleUs);
    sampler.regular();
    sampler.regular();
    wait_us(3 * sim::kRegularSampleUs); // a long pacing step: one sample for it
    sampler.regular();
    EXPECT_EQ(sampler.take().size(), 2u);
}

// Samples not taken are bounded: the oldest go, and are counted.
TEST_F(PlotSamples, PendingBoundedAndCounted) {
    sim::PlotSampler sampler;
    const size_t extra = 10;
    int last = 0;
    for (size_t k = 0; k < sim::kPendingSamplesMax + extra; ++k) {
        wait_us(1);
        set_out_switch(last = !last);
    }
    std::vector<std::string> taken = sampler.take();
    ASSERT_EQ(taken.size(), sim::kPendingSamplesMax);
    EXPECT_EQ(sampler.lost(), extra + 1) << "the state as it began went first";
    EXPECT_EQ(time_and(taken.back(), 5).second, std::to_string(last)) << "the newest are kept";
}

// The sampler hears the pins only while it lives.
TEST_F(PlotSamples, HearsOnlyWhileItLives) {
    { sim::PlotSampler gone; }
    set_out_switch(1);
    sim::PlotSampler sampler;
    set_out_switch(0);
    wait_us(1);
    set_out_switch(1);
    EXPECT_EQ(sampler.take().size(), 3u) << "the state as it began, and two edges";
}

} // namespace
