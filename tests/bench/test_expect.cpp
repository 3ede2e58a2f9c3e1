// The runner's checks (expect, wait until), taps given while the unit starts,
// and the error messages that name what was meant.
#include <cstdio>
#include <fstream>

#include "screens/screens.h"
#include "sim/models/lcd_controller.h"
#include "sim/outputs/lcd_text.h"
#include "sim/script/item_meanings.h"
#include "sim/script/runner.h"
#include "tests/fixtures/bench_fixture.h"

using Expect = BenchTest;

namespace {

// The recipe of the README's picture: 5.00 V into 10 ohm, output on.
const char* const kVoltageRecipe = "load 10\ntap stepup 5\ntap output\nwait 2s\n";

// testing::TempDir() already ends with a path separator, so the name is appended as it is.
std::string temp_file(const std::string& name) {
    return testing::TempDir() + name;
}

} // namespace

// The first run puts checks that must all hold behind the recipe and wants status 0. The second
// puts in five that must all fail and wants status 1 with each message present.
TEST_F(Expect, ChecksOfStateItems) {
    // Spaces around the operator are optional, and = and == mean the same. With ~ comes a value,
    // then a tolerance: vout_mv~5000 20 accepts 4980 to 5020.
    const char* const holding[] = {
        "expect Uset=500",        "expect Uset = 500",   "expect Uset==500",     "expect Uset!=400",
        "expect vout_mv~5000 20", "expect vout_mv>4900", "expect vout_mv<=5000",
        "expect heatsink_c>25", // a text item with a decimal
        "expect gen_hz=0",      // "0.0" equals 0 as a number
    };
    std::string script = kVoltageRecipe;
    for (const char* check : holding) script += std::string(check) + "\n";
    ScriptRun r = run_capturing(script);
    EXPECT_EQ(r.status, 0) << r.error;

    // Each failed check on its own line, found as it is; the run goes on.
    struct Failing {
        const char* check;
        const char* message;
    };
    const Failing failing[] = {
        {"expect Uset=400", "line 5: expected Uset=400, found Uset=500"},
        {"expect vout_mv~4000 20", "line 6: expected vout_mv~4000 (within 20), found vout_mv=49"},
        {"expect reg>1", "line 7: expected reg>1, found reg=1"},
        {"expect oute<1", "line 8: expected oute<1, found oute=1"},
        {"expect gen_hz!=0", "line 9: expected gen_hz!=0, found gen_hz=0.0"},
    };
    // The recipe's taps add to the setpoint already there, 100 counts each. Without the reset the
    // second run would start from Uset=500 and not reach the 500 that the messages quote.
    sim::reset_bench();
    script = kVoltageRecipe;
    for (const Failing& f : failing) script += std::string(f.check) + "\n";
    r = run_capturing(script);
    EXPECT_EQ(r.status, 1);
    for (const Failing& f : failing)
        EXPECT_NE(r.error.find(f.message), std::string::npos) << f.check << "\n" << r.error;
}

TEST_F(Expect, AFailedCheckLetsTheRunGoOnAndEndsWithOne) {
    ScriptRun r = run_capturing("wait 300ms\nexpect Uset=1\nexpect Iset=2\nwait 1s\nprint state\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("line 2: expected Uset=1"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("line 3: expected Iset=2"), std::string::npos) << r.error;
    // 300 ms and 1 s add up to 1300000 us: the wait after the failed checks still ran, and the
    // checks themselves took no simulated time.
    EXPECT_EQ(state_int(last_state(r.out), "time_us"), 1300000);
}

// Status 2 means the script was refused, where status 1 means it ran and a check failed. The
// screen file is also looked at before the run, so a missing one counts as a malformed script.
TEST_F(Expect, MalformedChecksStopTheRunWithTwo) {
    struct Case {
        const char* script;
        const char* message;
    };
    for (Case c : {Case{"expect Usett=5\n", "line 2: expect: expected a state item, got 'Usett' "
                                            "(did you mean 'Uset'?)"},
                   Case{"expect Uset\n", "line 2: expect: expected ITEM=VALUE"},
                   Case{"expect Uset>high\n", "expected a number for Uset"},
                   Case{"expect Uset~500\n", "expected a tolerance"},
                   Case{"expect Uset=500 5\n", "expected ITEM=VALUE"},
                   Case{"wait until Uset=5 max soon\n", "wait until: expected max and a duration"},
                   Case{"wait until Uset\n", "wait until: expected ITEM=VALUE"},
                   Case{"expect screen /no/such/file\n", "expect screen: expected a file of 72"},
                   Case{"expect text нет кавычек\n", "expect text: expected a text in double"},
                   Case{"expect text \"x\" page 9\n", "expect text: expected"},
                   Case{"expect text \"x\" line 2\n", "expect text: expected"},
                   Case{"expect text \"€\"\n", "a text the display can show"}}) {
        ScriptRun r = run_capturing(std::string("wait 1s\n") + c.script);
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.script << r.error;
        EXPECT_EQ(sim::now(), 0u) << "nothing runs half-parsed";
    }
}

TEST_F(Expect, WaitUntilEndsWhenItHoldsOrReportsTheTimeout) {
    // the fan comes on at the first second's thermal check after the heatsink is hot
    ScriptRun r = run_capturing("temp 90\nwait until therm_out=1 max 5s\nprint state\n");
    EXPECT_EQ(r.status, 0) << r.error;
    auto s = last_state(r.out);
    EXPECT_EQ(state_int(s, "therm_out"), 1);
    // The limit was 5 s, so a time below 2 s shows that the condition ended the wait and not the
    // timeout.
    EXPECT_LT(state_int(s, "time_us"), 2000000);

    sim::reset_bench();
    // Nothing here changes Uset, so the wait runs out. That counts as a failed check and not as a
    // stop: print state still runs, at 200 ms + 300 ms = 500000 us.
    r = run_capturing("wait 200ms\nwait until Uset=900 max 300ms\nprint state\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("line 2: waited 300ms for Uset=900, still Uset=0"), std::string::npos)
        << r.error;
    EXPECT_EQ(state_int(last_state(r.out), "time_us"), 500000);
}

TEST_F(Expect, WaitUntilChangesAndTapSettled) {
    // a tap ends as the key is read, before the screen acts; settled, once it has
    ScriptRun r = run_capturing("wait 1s\ntap output\nprint state\n");
    // The state is printed right after the tap, so the output is still off here; the same script
    // with settled finds it on.
    EXPECT_EQ(state_int(last_state(r.out), "oute"), 0);
    sim::reset_bench();
    r = run_capturing("wait 1s\ntap output settled\nprint state\n");
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(state_int(last_state(r.out), "oute"), 1);

    // the switch changes as the key acts: the wait ends at that moment, on no grid
    sim::reset_bench();
    r = run_capturing("wait 1s\ntap output\nwait until out_switch changes max 1s\nprint state\n"
                      "wait until Uset changes max 300ms\n");
    // The status comes from the last wait, which times out on purpose because no key touches Uset.
    // The state read below was printed before it, at the end of the first wait.
    EXPECT_EQ(r.status, 1);
    auto s = last_state(r.out);
    EXPECT_EQ(state_int(s, "out_switch"), 1);
    // A wait that looked only once per millisecond would end on a multiple of 1000 us; a remainder
    // shows that it ended between such steps.
    EXPECT_NE(state_int(s, "time_us") % 1000, 0);
    EXPECT_NE(r.error.find("line 5: waited 300ms for Uset to change, still 0"), std::string::npos)
        << r.error;
}

// A value may carry its item's unit and a prefix, and is converted to the item's own counts: Uset
// counts 0.01 V, so 5 V would be 500. A wrong unit, or a unit on an item that has none, such as
// reg, is refused.
TEST_F(Expect, ValuesWithTheItemsUnitsAndRefusedBeforeTheRun) {
    // the frequency screen at 1000 Hz, the generator on
    ScriptRun r = run_capturing("wait 1s\ntap enter\ntap down 3\ntap enter\ntap output\n"
                                "wait 500ms\nexpect gen_hz=1kHz\nexpect Fset=1kHz\n"
                                "expect Fout=1000Hz\nexpect Uset=0V\nexpect time_us>1.5s\n"
                                "wait until gen_hz>=999.9Hz max 1ms\n");
    EXPECT_EQ(r.status, 0) << r.error;
    struct Case {
        const char* script;
        const char* message;
    };
    for (Case c : {Case{"expect Uset=abc\n", "expected a number for Uset, in its counts of 0.01 V"},
                   Case{"expect Uset=5A\n", "or in V with an optional prefix"},
                   Case{"expect reg=1V\n", "expected a number for reg, got '1V'"},
                   Case{"wait until gen_hz=1kV\n", "expected a number for gen_hz"},
                   Case{"expect vout_mv~5V\n", "expected a tolerance"}}) {
        // The clock check below needs a bench at time 0, and the good run above has moved the
        // clock.
        sim::reset_bench();
        ScriptRun bad = run_capturing(c.script);
        EXPECT_EQ(bad.status, 2) << c.script;
        EXPECT_NE(bad.error.find(c.message), std::string::npos) << c.script << bad.error;
        EXPECT_EQ(sim::now(), 0u) << "refused before the run";
    }
}

// Guards the list of state items: a new item without a meaning, or with one of ten bytes or fewer,
// fails here under its own name.
TEST_F(Expect, EveryItemHasItsMeaning) {
    sim::register_core_commands();
    for (const auto& name : sim::state_item_names()) {
        const sim::ItemMeaning* m = sim::item_meaning(name);
        // ASSERT, because the next line reads through the pointer.
        ASSERT_NE(m, nullptr) << name;
        EXPECT_GT(std::string(m->meaning).size(), 10u) << name;
    }
}

TEST_F(Expect, TextOnTheScreenInTheFirmwaresFont) {
    // The recipe leaves 4.99 V across 10 ohm, which gives the 0.499 A looked for below, while the
    // setpoint reads 5.00.
    run_script_ok(kVoltageRecipe);
    struct Case {
        const char* text;
        int page; // -1: any
        bool drawn;
    };
    // clang-format off
    for (Case c : {Case{"напр", 0, true},    // inverted: the keys set it
                   Case{"НАПР", -1, true},   // as the display shows it
                   Case{"ток", 2, true},
                   Case{"ом", 6, true},
                   Case{"5.00", 1, true},    // the setpoint, small font
                   Case{"499", 2, true},     // big digits of the current
                   Case{"4.99", 0, true},    // with the point drawn small below
                   Case{"0.499", 2, true},
                   Case{"4.99", 2, false},
                   Case{"напр", 2, false},
                   Case{"триггер", -1, false}}) {
        // clang-format on
        std::vector<int> rows;
        std::string bad;
        // The text is first turned into glyph rows, which are then searched for in the display's
        // contents. A text that has no glyphs ends the test, as the search would mean nothing.
        ASSERT_TRUE(sim::lcd_glyph_rows(c.text, rows, bad)) << bad;
        bool found = false;
        // A page of -1 accepts a match on any page; otherwise only the named page counts. A
        // negative result from the search means not found, which the last three cases expect.
        for (int p = 0; p < sim::kLcdPages; ++p)
            if (c.page < 0 || p == c.page) found = found || sim::lcd_find_text(rows, p) >= 0;
        EXPECT_EQ(found, c.drawn) << c.text << " page " << c.page;
    }
    EXPECT_EQ(sim::lcd_big_digits(0), "4.99");

    sim::reset_bench();
    ScriptRun r = run_capturing(std::string(kVoltageRecipe) +
                                "expect text \"напр\" page 0\nexpect text \"ток\" page 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("line 6: expected the text \"ток\" on page 0, found\n  page 0: \" "
                           "[напр]"),
              std::string::npos)
        << r.error;
}

TEST_F(Expect, TheDecoderReadsTheMenuBack) {
    run_script_ok("wait 200ms\ntap enter\nwait 1s\n");
    // ASSERT, because on any other screen the page texts compared below would fail without telling
    // why.
    ASSERT_EQ(sim::lcd_byte(0, 0), 0) << "the menu has an empty first page";
    EXPECT_EQ(sim::lcd_page_text(1), "[ ] источник напр"); // the cursor is inverted
    EXPECT_EQ(sim::lcd_page_text(3), "  установ защиты");
    EXPECT_EQ(sim::lcd_page_text(5), "  установ скважн");
}

TEST_F(Expect, WholeScreenAgainstADump) {
    std::string dump = temp_file("voltage_screen.txt");
    std::string out = run_script_ok(std::string(kVoltageRecipe) + "print screen\n");
    // The temporary stream closes at the end of this statement, so the dump is complete on disk
    // before the next script reads it.
    std::ofstream(dump) << out;
    sim::reset_bench();
    ScriptRun same = run_capturing(std::string(kVoltageRecipe) + "expect screen " + dump + "\n");
    EXPECT_EQ(same.status, 0) << same.error;

    sim::reset_bench();
    ScriptRun other = run_capturing(std::string(kVoltageRecipe) +
                                    "tap stepup\nwait 1s\nexpect screen " + dump + "\n");
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.error.find("line 7: expected the screen of"), std::string::npos) << other.error;
    EXPECT_NE(other.error.find("pixels differ"), std::string::npos) << other.error;

    // Opening the stream again empties the file first, so only the half remains. A dump that is
    // too short is refused with status 2, unlike a full one that differs, which gives status 1.
    std::ofstream(dump) << out.substr(0, out.size() / 2); // half a screen
    ScriptRun half = run_capturing("expect screen " + dump + "\n");
    EXPECT_EQ(half.status, 2);
    std::remove(dump.c_str());
}

// The recipe taps with no wait before it, so its first taps fall into the start-up. Uset=500 shows
// that none of the five was lost.
TEST_F(Expect, TapsGivenWhileTheUnitStartsReachTheScreens) {
    // The start-up reads the keys once, to look for Enter (the info screen);
    // a tap waits for that read and reaches the voltage screen.
    auto s = last_state(run_script_ok(std::string(kVoltageRecipe) + "print state\n"));
    EXPECT_EQ(state_int(s, "Uset"), 500);
    EXPECT_EQ(state_int(s, "oute"), 1);

    // Enter tapped at power-on opens the menu; held, it opens the info screen.
    sim::reset_bench();
    s = last_state(run_script_ok("tap enter\nwait 1s\nprint state\n"));
    EXPECT_EQ(state_int(s, "reg"), REG_MENU);
    sim::reset_bench();
    // Here the key is still down when the start-up reads it, unlike the tap above, so the info
    // screen appears instead of the menu.
    run_script_ok("hold enter\nwait 500ms\nhold none\n");
    EXPECT_NE(sim::lcd_page_text(1).find("лаб блок питания"), std::string::npos);

    // The same after a power cycle.
    sim::reset_bench();
    // The taps follow power on directly, with no wait between. Both must count: two steps of 100
    // make 200.
    s = last_state(run_script_ok("wait 1s\npower off\nwait 1s\npower on\ntap stepup 2\n"
                                 "wait 1s\nprint state\n"));
    EXPECT_EQ(state_int(s, "Uset"), 200);
}

TEST_F(Expect, ErrorsNameWhatWasMeant) {
    struct Case {
        const char* script;
        const char* message;
    };
    // The messages are fragments, so one error can be checked in parts, as the two "print foo"
    // cases do. A word far from every name, such as "zzzzzz", gets the list of commands with no
    // suggestion.
    for (Case c : {Case{"print foo\n", "print: expected eeprom, frames, lcd, passes, screen, "},
                   Case{"print foo\n", " state or text, got 'foo'"},
                   Case{"print stat\n", "(did you mean 'print state'?)"},
                   Case{"tap stepp\n", "did you mean 'stepup'? The keys are up, stepup, enter, "
                                       "stepdown, down or output"},
                   Case{"press entr\n", "did you mean 'enter'?"},
                   Case{"hold up+dwn\n", "'dwn' is not a key: did you mean 'down'?"},
                   Case{"wiat 1s\n", "got 'wiat' (did you mean 'wait'?); the commands are adc,"},
                   Case{"zzzzzz\n", "got 'zzzzzz'; the commands are"}}) {
        ScriptRun r = run_capturing(c.script);
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.script << r.error;
    }
}

// An empty result means no suggestion. Swapped, doubled and missing letters are matched, but a
// very short word is not: "a" is two letters short of "tap" and still gets nothing, so that an
// error never suggests a name by chance.
TEST(NearestName, OnlyLikelySlips) {
    std::vector<std::string> names = {"wait", "tap", "press", "power", "print"};
    struct Case {
        const char* word;
        const char* nearest;
    };
    for (Case c : {Case{"wiat", "wait"}, Case{"tapp", "tap"}, Case{"pwer", "power"},
                   Case{"prnt", "print"}, Case{"xyz", ""}, Case{"a", ""}, Case{"", ""}})
        EXPECT_EQ(sim::nearest_name(c.word, names), c.nearest) << c.word;
}
