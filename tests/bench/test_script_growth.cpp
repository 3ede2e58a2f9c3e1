// The checks that hold throughout a stretch of time, tolerances in percent,
// print of chosen items, a record written with named settings, and the
// item that tells a save or a write cycle is under way.
#include <string>

#include "sim/script/runner.h"
#include "tests/fixtures/bench_fixture.h"

using ScriptGrowth = BenchTest;

namespace {

// 5.00 V into 10 ohm, output on (the Output key saves: each run starts
// from the record it writes first).
const char* const kFiveVolts = "eeprom record Uset=5V\nload 10\nwait 300ms\ntap output\nwait 2s\n";

} // namespace

// The virtual time the check took, from the time_us lines printed around it.
double seconds_between_prints(const std::string& out) {
    size_t first = out.find("time_us="), second = out.find("time_us=", first + 1);
    if (second == std::string::npos) return -1;
    return (std::stod(out.substr(second + 8)) - std::stod(out.substr(first + 8))) / 1e6;
}

TEST_F(ScriptGrowth, ExpectForHoldsThroughoutAndFailsAtTheFirstMomentItDoesNot) {
    ScriptRun held = run_capturing(std::string(kFiveVolts) +
                                   "print time_us\nexpect Uset=5V for 3s\nprint time_us\n");
    EXPECT_EQ(held.status, 0) << held.error;
    EXPECT_DOUBLE_EQ(seconds_between_prints(held.out), 3.0) << held.out;
    // Up lands 10 mV higher as its press is read: failing then, not at the end
    ScriptRun broken = run_capturing(
        std::string(kFiveVolts) + "tap up\nprint time_us\nexpect Uset=500 for 2s\nprint time_us\n");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.error.find("line 8: expected Uset=500 for 2s, found Uset=501 after 0.00"),
              std::string::npos)
        << broken.error;
    EXPECT_LT(seconds_between_prints(broken.out), 0.01) << broken.out;
    EXPECT_EQ(run_capturing("expect Uset=500 for ever\n").status, 2);
}

TEST_F(ScriptGrowth, ToleranceInPercent) {
    struct Case {
        const char* check;
        int status;
    };
    for (Case c :
         {Case{"expect vout_mv=5V~1%", 0}, Case{"expect vout_mv~5V 1%", 0},
          Case{"expect Uset=505~1%", 0}, Case{"expect Uset=506~0.1%", 1},
          Case{"expect Uset=5V~", 2}, Case{"expect Uset=5V~1", 2}, Case{"expect Uset~5V -1%", 2}}) {
        ScriptRun r = run_capturing(std::string(kFiveVolts) + c.check + "\n");
        EXPECT_EQ(r.status, c.status) << c.check << r.error;
    }
}

TEST_F(ScriptGrowth, PrintItemsAsPrintStateGivesThem) {
    ScriptRun r = run_capturing(std::string(kFiveVolts) + "print Uset out_switch\n");
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_NE(r.out.find("Uset=500\nout_switch=1\n"), std::string::npos) << r.out;
    ScriptRun wrong = run_capturing("print Uste\n");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.error.find("did you mean 'Uset'?"), std::string::npos) << wrong.error;
}

TEST_F(ScriptGrowth, EepromRecordWritesNamedSettings) {
    ScriptRun r =
        run_capturing("eeprom record Uset=5V Iset=100mA Fset=1kHz duty=30 PowOn=7\n"
                      "wait 300ms\nprint Uset Iset Fset duty PowOn\nprint eeprom 10 11\n");
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_NE(r.out.find("Uset=500\nIset=100\nFset=1000\nduty=30\nPowOn=8\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("000A: F4 01 64 00 E8 03 00 00 FF FF 1E"), std::string::npos) << r.out;
    struct Case {
        const char* line;
        const char* message;
    };
    for (Case c : {Case{"eeprom record Uste=5V", "(did you mean 'Uset'?)"},
                   Case{"eeprom record", "the fields PowOn, Uset, Iset, Fset, duty or Cmem"},
                   Case{"eeprom record duty=256", "duty: a whole count that 1 bytes hold"},
                   Case{"eeprom record Uset=5", ""}}) { // 5 counts: 50 mV, a value it holds
        ScriptRun bad = run_capturing(std::string(c.line) + "\n");
        EXPECT_EQ(bad.status, *c.message ? 2 : 0) << c.line << bad.error;
        EXPECT_NE(bad.error.find(c.message), std::string::npos) << bad.error;
    }
}

// The bytes a session's image of the EEPROM puts in by hand, before the
// firmware's start-up reads them.
TEST_F(ScriptGrowth, EepromBytesPutInByHand) {
    ScriptRun r = run_capturing("eeprom bytes 0x00A F401\nwait 300ms\nprint Uset\n"
                                "eeprom bytes 4094 0102\nprint eeprom 4092 4\n");
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_NE(r.out.find("Uset=500\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0FFC: FF FF 01 02"), std::string::npos) << r.out;
    for (const char* line : {"eeprom bytes 4095 0102", "eeprom bytes 0 F", "eeprom bytes 0 G1",
                             "eeprom bytes 0 +1", "eeprom bytes 4096 00", "eeprom bytes 0"}) {
        ScriptRun bad = run_capturing(std::string(line) + "\n");
        EXPECT_EQ(bad.status, 2) << line;
        EXPECT_NE(bad.error.find("an address 0-4095 and bytes as hex digits"), std::string::npos)
            << line << ": " << bad.error;
    }
}

TEST_F(ScriptGrowth, BusyFromTheSavesTransferToTheEndOfItsWriteCycle) {
    ScriptRun r = run_capturing("wait 1s\nexpect eeprom_busy=0\nsaveline low\n"
                                "wait until eeprom_busy=1 max 10ms\nexpect eeprom_writes=0\n"
                                "wait until eeprom_busy=0 max 20ms\nexpect eeprom_writes=1\n"
                                "expect eeprom_busy=0 for 1s\n");
    EXPECT_EQ(r.status, 0) << r.error;
}
