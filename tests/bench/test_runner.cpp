// The scenario runner's script language and its power switch.
#include "tests/fixtures/bench_fixture.h"

#include <chrono>

#include "output/setpoints.h"
#include "sim/script/runner.h"

using Runner = BenchTest;

TEST_F(Runner, MalformedLinesStopBeforeAnythingRuns) {
    struct Case {
        const char* script;
        const char* message;
    };
    for (Case c : {Case{"wait 1s\nwait soon\n", "line 2: wait: expected a duration"},
                   Case{"hold up+sideways\n", "line 1: hold: expected none or key names"},
                   Case{"# comment\n\nadc 3 100\n", "line 3: adc: expected a channel"},
                   Case{"adc 0 4096\n", "line 1: adc: expected"},
                   Case{"print state now\n", "line 1: print state: expected nothing"},
                   Case{"jump\n", "line 1: expected a command, got 'jump'"},
                   Case{"tap up 0\n", "line 1: tap: expected"},
                   Case{"power maybe\n", "line 1: power: expected on or off"},
                   Case{"load -3\n", "line 1: load: expected a resistance"},
                   Case{"load 10V\n", "line 1: load: expected a resistance"},
                   Case{"temp hot\n", "line 1: temp: expected a heatsink temperature"},
                   Case{"tap up 3000000000\n", "line 1: tap: expected a key name and an optional"},
                   Case{"wait 354745078341s\n", "line 1: wait: expected a duration"},
                   Case{"wait 88686269585s\ntap up 2\n", "line 2: the script would run past"},
                   Case{"wait 1s\npress up 88686269585s\n", "line 2: the script would run past"}}) {
        std::string out, error;
        // Status 2 means the script was refused as input; an `expect` that fails during a run
        // gives 1.
        EXPECT_EQ(sim::run_script_text(c.script, out, &error), 2) << c.script;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // The bench is not reset between cases, so one script that moved the clock would fail this
        // check for the cases after it too.
        EXPECT_EQ(sim::now(), 0u) << "nothing runs half-parsed";
    }
}

TEST_F(Runner, DurationsAndState) {
    auto s =
        last_state(run_script_ok("wait 1.5s # a comment\nwait 250ms\nwait 40us\nprint state\n"));
    // 1,500,000 + 250,000 + 40 us: the waits add up exactly, and neither the comment nor the print
    // takes virtual time.
    EXPECT_EQ(state_int(s, "time_us"), 1750040);
}

TEST_F(Runner, HoldStaysUntilTheNextHold) {
    auto s = last_state(run_script_ok("hold stepup+stepdown\nwait 150ms\nprint state\nhold none\n"
                                      "wait 100ms\nprint state\n"));
    EXPECT_EQ(state_int(s, "key"), 0);
    // last_state gives only the final print, so the value while the keys are down needs a script
    // that ends before any release.
    s = last_state(run_script_ok("hold stepup+stepdown\nwait 150ms\nprint state\n"));
    EXPECT_EQ(state_int(s, "key"), 10);
}

TEST_F(Runner, TapIsReadExactlyOnce) {
    // The second after the taps gives a press that was held too long or read twice time to show up
    // as a fourth beep.
    auto s = last_state(run_script_ok("wait 150ms\ntap up 3\nwait 1s\nprint state\n"));
    EXPECT_EQ(state_int(s, "beeps"), 3); // three clicks, one per registered press
}

TEST_F(Runner, EachPressOfATapHasItsOwnTimeLimit) {
    // 51 presses take more than 10 s on a healthy unit
    auto s = last_state(run_script_ok("wait 300ms\ntap up 51\nprint state\n"));
    // The run has to last longer than 10 s, or it would not tell a limit for each press from one
    // limit for the whole tap.
    EXPECT_GT(state_int(s, "time_us"), 10000000);
    EXPECT_GE(state_int(s, "Uset"), 50) << "every press taken";
}

TEST_F(Runner, PressHoldsForItsDuration) {
    // Unlike a tap, a press outlasts the first reading of the key and repeats, hence several beeps
    // from one press.
    auto s = last_state(run_script_ok("wait 150ms\npress down 450ms\nwait 1s\nprint state\n"));
    EXPECT_GE(state_int(s, "beeps"), 4);
    EXPECT_LE(state_int(s, "beeps"), 5);
}

TEST_F(Runner, PowerCycleRestoresEveryGlobal) {
    // The state checked is the one 50 ms after power-on, at 2 s + 1 s + 50 ms = 3,050,000 us: the
    // clock runs on while the power is off. Umes and ptr are back at 0, but Iset must hold 1000,
    // so wiping all globals to zero would not pass.
    auto s = last_state(run_script_ok("adc 0 3000\nwait 2s\npower off\nwait 1s\nprint state\npower "
                                      "on\nwait 50ms\nprint state\n"));
    EXPECT_EQ(state_int(s, "Umes"), 0);
    EXPECT_EQ(state_int(s, "ptr"), 0);
    EXPECT_EQ(state_int(s, "ticks"), 19); // no tick while the power was off
    EXPECT_EQ(state_int(s, "time_us"), 3050000);
    EXPECT_EQ(state_int(s, "Iset"), 1000);
}

TEST_F(Runner, LongestPassShowsTheTickWorkAndItsWaits) {
    std::string out = run_script_ok("wait 1s\nprint passes\nwait 1s\nprint passes\ntap output\n"
                                    "wait 1s\nprint passes\n");
    std::vector<long long> longest;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        longest.push_back(std::stoll(line.substr(line.find('=') + 1)));
    // One line for each `print passes`; the indexing below depends on it.
    ASSERT_EQ(longest.size(), 3u);
    // The first stretch contains the start-up, so it only has to be above zero; the idle bound is
    // put on the second.
    long long idle_first = longest[0], idle = longest[1], toggle = longest[2];
    EXPECT_GT(idle_first, 0);
    // Passes are counted in cycles, 84 to the microsecond: 100 ms + 0.4 s = 500,000 us, or
    // 42,000,000 cycles. The idle bound of 100,000 cycles is about 1.2 ms.
    EXPECT_LT(idle, 100000); // the voltage screen's drawing, far inside a tick
    // the toggle's 100 ms beep and 0.4 s wait lie in one pass
    EXPECT_GT(toggle, 500000ll * 84);
}

TEST_F(Runner, BenchValuesTakeTheirUnitsPrefix) {
    // at the lowest output voltage (0.16 V) 4.7 ohm draws 34 mA, 4.7 kohm nothing
    auto current = [](const std::string& load) {
        // `tap output` is a toggle, so every load starts from a fresh bench to be measured with
        // the output on.
        sim::reset_bench();
        return state_int(last_state(run_script_ok("load " + load +
                                                  "\nwait 1s\ntap output\nwait 500ms\n"
                                                  "print state\n")),
                         "iout_ma");
    };
    long long small = current("4.7"), large = current("4700");
    // If both loads read the same current, the comparisons below would pass even with the prefixes
    // ignored. With them apart, a "4.7k" read as 4.7 gives the small load's current and fails.
    ASSERT_NE(small, large);
    for (const char* same : {"4.7k", "4.7kohm", "4.7k\u03a9", "0.0047M"})
        EXPECT_EQ(current(same), large) << same;
    for (const char* same : {"4700m", "4.7ohm", "4700000u"})
        EXPECT_EQ(current(same), small) << same;
}

// Here the message must match to the last character, where the malformed-line cases above look
// only for a part of it. A change to the wording, the units or the list of prefixes in a message
// has to be repeated in this table.
TEST_F(Runner, ABadValueGetsItsWholeMessage) {
    struct Case {
        const char* script;
        const char* message;
    };
    for (Case c : {Case{"wait until Uset=5 max soon\n",
                        "line 1: wait until: expected max and a duration such as 250ms, 2s or "
                        "40us"},
                   Case{"load 5x\n", "line 1: load: expected a resistance in ohms above 0 or "
                                     "'open'; the number may carry the unit ohm, with a prefix u, "
                                     "m, k or M (10ohm)"},
                   // hexadecimal is for bytes and their addresses (print eeprom), not values
                   Case{"expect Uset=0x1F4\n",
                        "line 1: expect: expected a number for Uset, in its counts of 0.01 V or in "
                        "V with an optional prefix u, m, k or M (2.5V, 300mV), got '0x1F4'"},
                   Case{"temp 0x20\n", "line 1: temp: expected a heatsink temperature in degrees "
                                       "Celsius from -50 to 150 or 'model'; the number may carry "
                                       "the unit C, with a prefix u, m, k or M (10C)"},
                   Case{"load 1,5\n", "line 1: load: expected a resistance in ohms above 0 or "
                                      "'open'; the number may carry the unit ohm, with a prefix u, "
                                      "m, k or M (10ohm)"}}) {
        std::string out, error;
        EXPECT_EQ(sim::run_script_text(c.script, out, &error), 2) << c.script;
        EXPECT_EQ(error, c.message) << c.script;
    }
}

TEST_F(Runner, ALongNumberIsRefusedInTimeLinearInItsLength) {
    // 16 MB of digits against 1 MB, each reader: a quadratic reader took
    // hours at 16 MB, 256 times its time at 1 MB; a linear one takes 16
    // times. The bound leaves room for a loaded machine and the sanitizers,
    // whose build is several times slower than the shipped one (which
    // refuses each in well under a second).
    struct Case {
        std::string before, after;
        const char* message;
    };
    // Returns the real seconds one refusal took, on the host's steady clock, since virtual time
    // does not move while a script is parsed.
    auto refuse = [](const std::string& script, const char* message) {
        auto start = std::chrono::steady_clock::now();
        std::string out, error;
        EXPECT_EQ(sim::run_script_text(script, out, &error), 2);
        // rfind from position 0 compares only the start of the error, without searching through a
        // text that may quote megabytes of input; substr keeps a failure report short for the same
        // reason.
        EXPECT_EQ(error.rfind(message, 0), 0u) << error.substr(0, 200);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::string mega(1000000, '1'), digits(16000000, '1');
    // The digits come before whatever spoils the value, such as the `x` after the load, so a
    // reader has to get through them all before it can refuse.
    for (const Case& c : {Case{"load ", "x\n", "line 1: load: expected a resistance"},
                          Case{"temp 1.", "e\n", "line 1: temp: expected a heatsink temperature"},
                          Case{"expect Uset=", "x\n", "line 1: expect: expected a number for Uset"},
                          Case{"wait ", "s\n", "line 1: wait: expected a duration"},
                          Case{"adc 0 ", "\n", "line 1: adc: expected a channel"},
                          Case{"hold ", "\n", "line 1: hold: expected none or key names"},
                          Case{"", "\n", "line 1: expected a command"}}) {
        double small = refuse(c.before + mega + c.after, c.message);
        double large = refuse(c.before + digits + c.after, c.message);
        // The factor 64 lies between the 16 of linear growth and the 256 of quadratic growth. With
        // 0.02 s at 1 MB the bound is 1.78 s: linear takes about 0.32 s, quadratic about 5.1 s.
        // The added 0.5 s keeps timing noise from deciding when the small run is close to zero.
        EXPECT_LT(large, 64 * small + 0.5)
            << c.before << "...: 1 MB " << small << " s, 16 MB " << large << " s";
        // A fixed cap as well, because the bound above grows with the small run: 1 s there would
        // allow 64.5 s here.
        EXPECT_LT(large, 10.0) << c.before;
    }
}
