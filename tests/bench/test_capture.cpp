// A capture for the logic analyser: the trace's own parts writing a stretch
// of virtual time into memory, from now or around a trigger, and the page's
// words for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/ground/values.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/signals.h"
#include "sim/outputs/capture.h"
#include "sim/outputs/trace_signals.h"
#include "sim/outputs/vcd.h"
#include "sim/windows/web/web_state.h"

namespace {

using sim::chip;

uint64_t cycle_at(uint64_t ns) {
    for (uint64_t c = ns * sim::kCyclesPerSecond / 1000000000;; ++c)
        if (sim::cycles_to_ns(c) == ns) return c;
}

// What a dump holds: its first and last time stamps, and one wire's changes
// after its opening values, in cycles.
struct Dump {
    uint64_t first = 0, last = 0;
    std::vector<std::pair<uint64_t, char>> changes;
};

Dump read_dump(const std::string& text, const std::string& wire) {
    std::istringstream in(text);
    std::string line, code;
    Dump d;
    bool values = false, stamped = false, opening = false;
    uint64_t at = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w[6];
        for (auto& word : w) words >> word;
        if (w[0] == "$var" && w[4] == wire) code = w[3];
        if (line == "$enddefinitions $end") values = true;
        if (!values) continue;
        if (line == "$dumpvars") opening = true;
        if (line == "$end") opening = false;
        if (!line.empty() && line[0] == '#') {
            at = cycle_at(std::stoull(line.substr(1)));
            if (!stamped) d.first = at;
            stamped = true;
            d.last = at;
        } else if (!opening && line.size() >= 2 && line.substr(1) == code) {
            d.changes.push_back({at, line[0]});
        }
    }
    return d;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset_bench();
        chip.tim16_ready = true;
        chip.gen_moe = true;
        chip.gen_psc = 0;
        chip.gen_arr = 99; // a period of 100 cycles from time 0
        chip.gen_ccr = 25;
        chip.pa6_af = 5;
        sim::pins_changed.raise();
    }
    void TearDown() override {
        sim::capture_stop();
        sim::vcd_close();
        sim::vcd_select_all();
        sim::reset_bench();
    }
    static void at(uint64_t cycle) {
        sim::charge(cycle - sim::now());
        sim::capture_poll();
    }
    static sim::CaptureRequest asked(const std::string& words) {
        sim::WebCommand c;
        std::string error;
        EXPECT_TRUE(sim::parse_web_command("capture " + words, c, error)) << error;
        return c.capture;
    }
    static uint64_t cycles(const char* duration) {
        uint64_t c = 0;
        EXPECT_TRUE(sim::parse_duration(duration, c));
        return c;
    }
};

// The same stretch, captured and written by --vcd-window, byte for byte;
// before it, the header of the signals a capture holds.
TEST_F(Capture, IsTheTracesWindowOfTheSameStretch) {
    if (sim::capture_status().number == 0) { // the first of this process
        EXPECT_EQ(sim::capture_text().rfind("$version psu bench trace $end\n", 0), 0u);
        EXPECT_NE(sim::capture_text().find("$var wire 1 * gen $end\n$upscope $end\n"),
                  std::string::npos);
        EXPECT_EQ(sim::capture_text().find("uref_pwm"), std::string::npos);
        EXPECT_TRUE(sim::capture_text().ends_with("$enddefinitions $end\n"));
    }
    at(cycles("100us"));
    ASSERT_TRUE(sim::capture_start(asked("100us")).ok());
    EXPECT_EQ(sim::capture_status().state, sim::CaptureState::Recording);
    at(cycles("300us"));
    ASSERT_EQ(sim::capture_status().state, sim::CaptureState::Done);
    std::string captured = sim::capture_text();

    TearDown();
    SetUp();
    std::string path = "/tmp/psu-capture-" + std::to_string(::getpid()) + ".vcd", error;
    ASSERT_TRUE(sim::vcd_options(path, "", "100us:200us", error)) << error;
    ASSERT_TRUE(sim::vcd_open(path, error)) << error;
    at(cycles("300us"));
    ASSERT_TRUE(sim::vcd_close());
    ASSERT_TRUE(sim::vcd_options("", "", "", error));
    std::ifstream file(path);
    std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    EXPECT_EQ(captured, written);
    Dump d = read_dump(captured, "gen");
    EXPECT_EQ(d.first, cycles("100us"));
    EXPECT_EQ(d.last, cycles("200us"));
    EXPECT_EQ(d.changes.size(), 2 * 52u) << "a rise and a fall in each of 52 periods";
    EXPECT_EQ(sim::capture_status().bytes, captured.size());
}

// The stretch is a tenth before the first edge that goes the asked way
// (not before the arming) and nine tenths after it; later edges trigger
// nothing.
TEST_F(Capture, AnEdgeTriggerPutsTheFirstSuchEdgeAtTheFirstDivision) {
    for (const char* edge : {"rise", "fall"}) {
        SCOPED_TRACE(edge);
        SetUp();
        chip.gen_arr = 999; // a period of 1000 cycles
        chip.gen_ccr = 250;
        sim::pins_changed.raise();
        at(1037);
        sim::CaptureRequest r = asked("0.0001 gen " + std::string(edge)); // 5200 cycles
        ASSERT_EQ(r.span, 5200u);
        ASSERT_TRUE(sim::capture_start(r).ok());
        at(1040);
        EXPECT_EQ(sim::capture_status().state, sim::CaptureState::Armed);
        at(20000);
        ASSERT_EQ(sim::capture_status().state, sim::CaptureState::Done);
        Dump d = read_dump(sim::capture_text(), "gen");
        char to = edge[0] == 'r' ? '1' : '0';
        std::vector<uint64_t> such;
        for (auto [at, level] : d.changes)
            if (level == to) such.push_back(at);
        ASSERT_GE(such.size(), 4u);
        uint64_t trigger = such[0];
        EXPECT_GT(trigger, 1037u);
        EXPECT_LE(trigger, 1037u + 1000u) << "the first such edge after the arming";
        EXPECT_EQ(d.first, std::max<uint64_t>(1037, trigger - 520));
        EXPECT_EQ(d.last, trigger + 5200 - 520);
        for (size_t k = 1; k < such.size(); ++k) EXPECT_EQ(such[k] - such[k - 1], 1000u);
        EXPECT_GT(such.back() + 1000, d.last) << "drawn out to the end";
        TearDown();
    }
}

// A frame on the LCD link outside a window is kept whole, not drawn out;
// a capture that waits for the link's clock sees its first edge, and the
// generator's edges before it (drawn out after it in time) are all there.
TEST_F(Capture, TheLinksClockTriggersItAtTheFramesFirstRise) {
    at(1000);
    ASSERT_TRUE(sim::capture_start(asked("0.0001 sck rise")).ok());
    at(3000);
    sim::link_frame.raise(0x1A5);
    at(20000);
    ASSERT_EQ(sim::capture_status().state, sim::CaptureState::Done);
    Dump d = read_dump(sim::capture_text(), "sck");
    ASSERT_EQ(d.changes.size(), 18u) << "nine clocks";
    EXPECT_EQ(d.changes[0], std::make_pair(uint64_t(3001), '1'));
    EXPECT_EQ(d.first, 3001u - 520);
    EXPECT_EQ(d.last, 3001u + 5200 - 520);
    Dump gen = read_dump(sim::capture_text(), "gen");
    ASSERT_FALSE(gen.changes.empty());
    EXPECT_LT(gen.changes.front().first, 2600u) << "the periods before the trigger";
    EXPECT_EQ(gen.changes.size(), 2 * 52u) << "a rise and a fall in each of 52 periods";
}

TEST_F(Capture, AMarkerTriggersItAndTheTracesChoiceOfSignalsComesBack) {
    std::string error;
    ASSERT_TRUE(sim::vcd_select("gen", error));
    at(1000);
    ASSERT_TRUE(sim::capture_start(asked("0.0001 key")).ok());
    EXPECT_TRUE(sim::trace::recorded(sim::trace::kSck)) << "a capture records every signal";
    at(4000);
    EXPECT_EQ(sim::capture_status().state, sim::CaptureState::Armed);
    sim::inputs.keys_held = 1;
    sim::pins_changed.raise();
    at(20000);
    ASSERT_EQ(sim::capture_status().state, sim::CaptureState::Done);
    Dump d = read_dump(sim::capture_text(), "key");
    ASSERT_EQ(d.changes.size(), 1u);
    EXPECT_EQ(d.changes[0].first, 4000u);
    EXPECT_EQ(d.first, 4000u - 520);
    EXPECT_FALSE(sim::trace::recorded(sim::trace::kSck));
    EXPECT_TRUE(sim::trace::recorded(sim::trace::kGen));
}

TEST_F(Capture, StopsWhenAskedAndWaitsForATraceFile) {
    ASSERT_TRUE(sim::capture_start(asked("0.01 saveline")).ok());
    at(100000);
    EXPECT_EQ(sim::capture_status().state, sim::CaptureState::Armed);
    sim::capture_stop();
    EXPECT_EQ(sim::capture_status().state, sim::CaptureState::Done);
    EXPECT_EQ(sim::capture_status().note, "stopped before the trigger");
    EXPECT_NE(sim::capture_text().find("$enddefinitions"), std::string::npos);

    std::string path = "/tmp/psu-capture-file-" + std::to_string(::getpid()) + ".vcd", error;
    ASSERT_TRUE(sim::vcd_open(path, error)) << error;
    sim::Status refused = sim::capture_start(asked("0.01"));
    EXPECT_EQ(refused.message, "capture: the trace is being written to " + path +
                                   "; a capture can start once it has ended");
    EXPECT_EQ(sim::capture_status().note, refused.message.substr(9));
    sim::vcd_close();
    std::remove(path.c_str());
}

TEST(CaptureWords, ThePageAsksForALengthAndATrigger) {
    const std::string trigger =
        "capture: expected a trigger after the length: a signal and rise or fall (gen rise), or "
        "a marker (saveline); the signals and markers: " +
        sim::capture_trigger_names();
    const std::string length = "capture: expected a length in seconds of virtual time from "
                               "0.0001 to 2 or 'stop'; the number may carry the unit s, with a "
                               "prefix u, m, k or M (10s)";
    struct Case {
        const char* words;
        const char* error; // null: taken
    };
    for (const Case& c :
         {Case{"capture 20ms", nullptr}, Case{"capture 2ms gen fall", nullptr},
          Case{"capture 0.5 saveline", nullptr}, Case{"capture stop", nullptr},
          Case{"capture 20ms gen", trigger.c_str()},
          Case{"capture 20ms trip rise", trigger.c_str()},
          Case{"capture 20ms vout rise", trigger.c_str()},
          Case{"capture 20ms gen up", trigger.c_str()}, Case{"capture 3s", length.c_str()},
          Case{"capture", length.c_str()}, Case{"capture 50us", length.c_str()}}) {
        sim::WebCommand command;
        std::string error;
        EXPECT_EQ(sim::parse_web_command(c.words, command, error), !c.error) << c.words;
        EXPECT_EQ(error, c.error ? c.error : "") << c.words;
    }
    EXPECT_NE(sim::capture_trigger_names().find("scl, sda"), std::string::npos);
    EXPECT_EQ(sim::capture_trigger_names().find("vout"), std::string::npos);
}

} // namespace
