// Power cuts as the EEPROM sees them: a cut is never bus traffic, a transfer
// without its stop stores nothing, a cut write cycle leaves its bytes to
// chance (a seed), and the end of a run is no cut at all.
#include "tests/fixtures/storage_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"
#include "storage/settings.h"

namespace {

// A record as a save from the unit writes it: 3.00 V, count 1.
const std::vector<int> kSaved = {16,   12,   16,   1,    0,    2,    1,    0,   0xFF, 0xFF,
                                 0x2C, 0x01, 0xE8, 0x03, 0xE8, 0x03, 0,    0,   0xFF, 0xFF,
                                 50,   0,    0,    0,    0,    0xFF, 0xFF, 0xFF};

std::vector<int> stored_record() {
    std::vector<int> bytes;
    for (int k = 0; k < RECORD_SIZE; ++k) bytes.push_back(sim::eeprom_peek(k));
    return bytes;
}

// The save that every case cuts: one Step-up from the stored record, then
// the save line falls.
const char* const kSaveScript = "wait 300ms\ntap stepup\nsaveline low\n";

// When, in virtual cycles, the save line fell and the save's transfer began
// and ended, watched every microsecond on an uncut run; and the moments in
// it when the master held the data line low under a high clock (a bit 0),
// where releasing both pins at once makes a stop condition.
struct Window {
    uint64_t line_low = 0, first = 0, last = 0;
    std::vector<uint64_t> data_low_clock_high;
};

Window watch_save() {
    Window w;
    size_t seen = 0;
    std::function<void()> poll = [&] {
        if (sim::inputs.save_line == 0) {
            if (w.line_low == 0) {
                w.line_low = sim::now();
                seen = sim::bus_log().size();
            }
            if (sim::bus_log().size() != seen) {
                if (w.first == 0) w.first = sim::now();
                w.last = sim::now();
                seen = sim::bus_log().size();
            }
            if (sim::scl_line() && sim::chip.sda_output && !sim::chip.sda_latch)
                w.data_low_clock_high.push_back(sim::now());
        }
        sim::schedule(sim::now() + sim::kCyclesPerUs, poll);
    };
    sim::schedule(0, poll);
    std::string out;
    sim::run_script_text(std::string(kSaveScript) + "wait 20ms\n", out);
    return w;
}

std::string us_text(uint64_t cycles) {
    return std::to_string(double(cycles) / double(sim::kCyclesPerUs)) + "us";
}

using PowerCut = StorageTest;

TEST_F(PowerCut, ACutInTheMiddleOfASaveTransferLeavesTheRecordAsItWas) {
    Window w = watch_save();
    ASSERT_GT(w.last, w.first + sim::us_to_cycles(1000)) << "a transfer of some length";
    uint64_t middle = (w.first + w.last) / 2;
    auto bit0 =
        std::lower_bound(w.data_low_clock_high.begin(), w.data_low_clock_high.end(), middle);
    ASSERT_NE(bit0, w.data_low_clock_high.end());
    // cuts a quarter of a microsecond apart around a moment of a bit 0
    for (int k = -4; k <= 4; ++k) {
        uint64_t cut = *bit0 - w.line_low + uint64_t(k * int(sim::kCyclesPerUs) / 4);
        sim::reset_bench();
        poke_record(kSaved);
        sim::clear_bus_log();
        auto out = run_script_ok(std::string(kSaveScript) + "wait " + us_text(cut) +
                                 "\npower off\nwait 100ms\npower on\nwait 300ms\nprint state\n");
        SCOPED_TRACE("cut " + us_text(cut) + " after the save line fell");
        EXPECT_EQ(bus_count("P"), 2 * RECORD_SIZE) << "the loads' stops, none for the cut save";
        EXPECT_EQ(stored_record(), kSaved);
        auto s = last_state(out);
        EXPECT_EQ(state_int(s, "Uset"), 300) << "the stored setpoint comes back";
        EXPECT_EQ(state_int(s, "eeprom_writes"), 0);
        EXPECT_EQ(state_int(s, "eeprom_cut_cycles"), 0);
        EXPECT_EQ(state_int(s, "i2c_errors"), 0);
    }
}

// Microseconds from the save line's fall to the middle of the write cycle
// that follows the save's transfer.
uint64_t write_cycle_middle_us() {
    sim::reset_bench();
    Window w = watch_save();
    sim::reset_bench();
    return (w.last - w.line_low) / sim::kCyclesPerUs + sim::kEepromWriteCycleUs / 2;
}

std::string cut_write_cycle_script(uint64_t cut_us) {
    return std::string(kSaveScript) + "wait " + std::to_string(cut_us) + "us\npower off\n";
}

std::vector<int> record_after_cut_write_cycle(const std::string& seed, uint64_t cut_us) {
    sim::reset_bench();
    poke_record(kSaved);
    std::string error;
    EXPECT_TRUE(sim::set_bench_seed(seed, error)) << error;
    run_script_ok(cut_write_cycle_script(cut_us));
    EXPECT_EQ(sim::eeprom_cut_cycles(), 1u);
    EXPECT_EQ(sim::eeprom_write_cycles(), 0u);
    return stored_record();
}

TEST_F(PowerCut, ACutWriteCycleLeavesEachByteOldNewOrScrambledByTheSeed) {
    // one Step-up from 3.00 V: 4.00 V; the count goes up too
    const std::vector<int> saved_next = [] {
        auto r = kSaved;
        r[6] = 2;
        r[10] = 400 & 0xFF;
        return r;
    }();
    uint64_t cut_us = write_cycle_middle_us();
    std::set<std::vector<int>> outcomes;
    int scrambled = 0;
    for (const char* seed : {"1", "2", "3", "4", "5", "6"}) {
        auto r = record_after_cut_write_cycle(seed, cut_us);
        EXPECT_EQ(r, record_after_cut_write_cycle(seed, cut_us)) << "the seed decides: " << seed;
        EXPECT_EQ(sim::eeprom_peek(RECORD_SIZE), 0xFF) << "only the bytes sent are touched";
        outcomes.insert(r);
        for (size_t k = 0; k < r.size(); ++k)
            if (r[k] != kSaved[k] && r[k] != saved_next[k]) ++scrambled;
    }
    EXPECT_EQ(outcomes.size(), 6u) << "each seed its own bytes";
    EXPECT_GT(scrambled, 0) << "some bytes neither old nor new";
}

// What a seed leaves of the record a cut write cycle was programming (the
// Step-up's record of 4.00 V over the stored 3.00 V): a campaign's seeds and
// its kept cases replay these bytes.
TEST_F(PowerCut, ASeedLeavesTheSameBytesOfACutWriteCycle) {
    struct Case {
        const char* seed;
        std::vector<int> record;
    };
    const Case cases[] = {
        {"1", {92,  12, 16, 201, 0,   2,   1,  0, 255, 255, 44, 1,   93,  3,
               232, 74, 0,  170, 137, 255, 50, 0, 0,   6,   0,  255, 255, 247}},
        {"3", {16,  12, 16, 201, 0, 2,   1,  0, 238, 255, 44,  1,   232, 3,
               232, 3,  0,  0,   6, 255, 27, 0, 0,   0,   191, 219, 255, 164}},
        {"18446744073709551615", {44,  12, 16, 1, 0,   2,  2,  128, 255, 255, 144, 1,   232, 3,
                                  232, 3,  0,  0, 255, 33, 50, 0,   0,   23,  0,   255, 103, 237}},
    };
    uint64_t cut_us = write_cycle_middle_us();
    for (const Case& k : cases)
        EXPECT_EQ(record_after_cut_write_cycle(k.seed, cut_us), k.record) << k.seed;
}

TEST_F(PowerCut, TheUnitComesBackFromACutWriteCycleWithSettingsInRange) {
    uint64_t cut_us = write_cycle_middle_us();
    // seed 3 leaves a charge of -1,090,519,040 mA s in the record
    for (const char* seed : {"3", "11", "12", "13", "14", "15", "16"}) {
        sim::reset_bench();
        poke_record(kSaved);
        std::string error;
        ASSERT_TRUE(sim::set_bench_seed(seed, error));
        auto states = all_states(run_script_ok(cut_write_cycle_script(cut_us) +
                                               "wait 10ms\npower on\nprint state\ntap up\n"
                                               "print state\n"));
        ASSERT_EQ(states.size(), 2u);
        auto& s = states[1];
        EXPECT_LE(state_int(s, "time_us") - state_int(states[0], "time_us"), 1000000)
            << "keys answered within a second of power-on: " << seed;
        EXPECT_LE(state_int(s, "Uset"), 2001) << seed;
        EXPECT_LE(state_int(s, "Iset"), 2001) << seed;
        EXPECT_GE(state_int(s, "Fset"), 1) << seed;
        EXPECT_LE(state_int(s, "Fset"), 500499) << seed;
        EXPECT_LE(state_int(s, "duty"), 100) << seed;
        EXPECT_GE(state_int(s, "Cmem"), 0) << seed;
    }
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PowerCut, AWriteCycleRunningAtTheEndOfARunCompletesIntoTheFile) {
    uint64_t cut_us = write_cycle_middle_us();
    // a name of this process: suites of other checkouts run beside it
    std::string path =
        ::testing::TempDir() + "psu-end-of-run-" + std::to_string(::getpid()) + ".bin";
    std::remove(path.c_str());
    ASSERT_TRUE(sim::eeprom_attach_file(path).ok());
    poke_record(kSaved);
    run_script_ok(std::string(kSaveScript) + "wait " + std::to_string(cut_us) + "us\n");
    EXPECT_EQ(sim::eeprom_write_cycles(), 1u);
    EXPECT_FALSE(sim::eeprom_busy());
    EXPECT_EQ(uint8_t(file_text(path)[10]), 400 & 0xFF) << "the new setpoint is in the file";
    sim::reset_bench(); // closes the file
    std::remove(path.c_str());
}

TEST_F(PowerCut, TheTraceShowsTheCutAsBothLinesFallingTogether) {
    std::string path = ::testing::TempDir() + "psu-cut.vcd";
    std::string error;
    ASSERT_TRUE(sim::vcd_select("eeprom", error)) << error; // scl is !, sda "
    ASSERT_TRUE(sim::vcd_open(path, error)) << error;
    uint64_t start = sim::now(); // the script's time 0
    run_script_ok("wait 100ms\npower off\nwait 1ms\npower on\nwait 100ms\n");
    sim::vcd_close();
    sim::vcd_select_all();
    std::string trace = file_text(path);
    // one time stamp for both lines, down at the cut and up at power-on
    auto stamp = [&](uint64_t ms) {
        // appended piece by piece: gcc 12 at -O3 warns falsely about "#" + string
        std::string line = "#";
        line += std::to_string(sim::cycles_to_ns(start + sim::ms_to_cycles(ms)));
        line += '\n';
        return line;
    };
    EXPECT_NE(trace.find(stamp(100) + "0!\n0\"\n"), std::string::npos) << "the cut";
    EXPECT_NE(trace.find(stamp(101) + "1!\n1\"\n"), std::string::npos) << "power-on";
    std::remove(path.c_str());
}

TEST_F(PowerCut, TheSeedIsTakenAndPrinted) {
    struct Case {
        const char* text;
        bool taken;
    };
    for (Case c :
         {Case{"0", true}, Case{"18446744073709551615", true}, Case{"18446744073709551616", false},
          Case{"-1", false}, Case{"", false}, Case{"12x", false}, Case{" 5", false}}) {
        std::string error;
        EXPECT_EQ(sim::set_bench_seed(c.text, error), c.taken) << "'" << c.text << "'";
        if (c.taken) {
            EXPECT_EQ(run_script_ok("print seed\n"), std::string("seed=") + c.text + "\n");
        }
    }
}

} // namespace
