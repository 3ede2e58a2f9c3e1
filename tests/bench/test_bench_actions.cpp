// The bench's actions, defined once: a bad value gets the same message from
// a script line, the page's control and the unit's call that the terminal's
// keys make; and the one send policy says what each window may send.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/host/bench.h"
#include "sim/script/bench_actions.h"
#include "sim/script/runner.h"
#include "sim/unit/unit.h"
#include "sim/windows/web/web_state.h"

namespace {

// Feeds the parser a single line that it must refuse and returns the message without its line
// number, so that it can be compared with the page's, which carries none. The checks are EXPECT
// because gtest's ASSERT macros need a function returning void.
std::string script_refusal(const std::string& line) {
    std::vector<sim::Step> steps;
    std::string error;
    std::istringstream script(line + "\n");
    EXPECT_FALSE(sim::parse_script(script, steps, error)) << line;
    const std::string numbered = "line 1: ";
    // rfind from position 0 can match only at the very start, so this is a "begins with" test. The
    // cut below takes off the 8 characters of the prefix; on a message shorter than that, substr
    // throws std::out_of_range.
    EXPECT_EQ(error.rfind(numbered, 0), 0u) << error;
    return error.substr(numbered.size());
}

// Only parses: no unit takes part, so a refusal seen here was made before anything could be queued
// or applied.
std::string page_refusal(const std::string& control) {
    sim::WebCommand command;
    std::string error;
    EXPECT_FALSE(sim::parse_web_command(control, command, error)) << control;
    return error;
}

// Sends each bad value by up to three routes, as script text, as page text and as a direct call,
// and holds all of them to one literal message. The bench is reset on both sides because its state
// lives outside this test's own objects.
TEST(BenchActions, ABadValueGetsOneMessageFromEveryWindow) {
    sim::reset_bench();
    sim::Unit unit(sim::UnitOptions{});
    using Call = std::function<sim::Status(sim::Unit&)>;
    struct Case {
        // Null where a script has no such command; that route is then skipped.
        const char* script; // a script's line, and a monitor's (tests/gdb/same_refusals.py)
        const char* page;   // the page's control
        Call call;          // the unit's call, as a window's own control makes it
        // Points into one of the strings below, which therefore have to outlive the loop.
        const char* message;
    };
    const std::string temp = "temp: expected a heatsink temperature in degrees Celsius from -50 "
                             "to 150 or 'model'; the number may carry the unit C, with a prefix "
                             "u, m, k or M (10C)";
    const std::string load = "load: expected a resistance in ohms above 0 or 'open'; the number "
                             "may carry the unit ohm, with a prefix u, m, k or M (10ohm)";
    const std::string speed = "speed: expected a number from 0.01 to 1000";
    // The values sit just past the limits: 150.5 and -51 against -50 to 150, 1001 against 1000. A
    // load of 0 is refused because the range is "above 0", and -4.7k reaches the call as -4700.
    for (const Case& c : {
             Case{"temp 150.5", "temp 150.5", [](sim::Unit& u) { return u.force_heatsink(150.5); },
                  temp.c_str()},
             Case{"temp -51", "temp -51", [](sim::Unit& u) { return u.force_heatsink(-51); },
                  temp.c_str()},
             Case{"load 0", "load 0", [](sim::Unit& u) { return u.set_load(0); }, load.c_str()},
             Case{"load -4.7k", "load -4.7k", [](sim::Unit& u) { return u.set_load(-4700); },
                  load.c_str()},
             Case{nullptr, "speed 0", [](sim::Unit& u) { return u.set_speed(0); }, speed.c_str()},
             Case{nullptr, "speed 1001", [](sim::Unit& u) { return u.set_speed(1001); },
                  speed.c_str()},
         }) {
        if (c.script) {
            EXPECT_EQ(script_refusal(c.script), c.message);
        }
        EXPECT_EQ(page_refusal(c.page), c.message);
        // The call takes a number, not text, so this refusal comes from the unit's own range check
        // and not from a parser.
        sim::Status called = c.call(unit);
        EXPECT_EQ(called.code, sim::kExitBadInput) << c.message;
        EXPECT_EQ(called.message, c.message);
    }
    // The session keeps accepted calls as script lines, so a refused temperature must leave none.
    EXPECT_TRUE(unit.session_script().find("temp") == std::string::npos) << "nothing was done";
    sim::reset_bench();
}

// The two windows press keys by different commands, so the messages differ up to the bracket; the
// explanation of the bad name must be the same text in both.
TEST(BenchActions, ABadKeyIsToldAlikeByTheScriptAndThePage) {
    const std::string about = " ('sideways' is not a key. The keys are up, stepup, enter, "
                              "stepdown, down or output)";
    EXPECT_EQ(script_refusal("tap sideways"),
              "tap: expected a key name and an optional count of presses from 1 to 2147483647, "
              "then an optional settled" +
                  about);
    EXPECT_EQ(page_refusal("key down sideways"), "key: expected down or up and a key name" + about);
}

TEST(BenchActions, TheUnitsCallsAreKeptAsTheirScriptLines) {
    sim::reset_bench();
    sim::Unit unit(sim::UnitOptions{});
    EXPECT_TRUE(unit.force_heatsink(148).ok());
    // Exactly 150 is accepted: the upper limit belongs to the range.
    EXPECT_TRUE(unit.force_heatsink(150).ok());
    EXPECT_TRUE(unit.set_load(4.7).ok());
    unit.set_load_open();
    unit.heatsink_model();
    unit.set_save_line(false);
    std::string session = unit.session_script();
    // One search for the joined text demands that the lines are adjacent and in call order. The
    // second temp does not replace the first, and 4.7 is written back as 4.7.
    EXPECT_NE(session.find("temp 148\ntemp 150\nload 4.7\nload open\ntemp model\nsaveline low\n"),
              std::string::npos)
        << session;
    sim::reset_bench();
}

TEST(BenchActions, OnePolicySaysWhatEachWindowMaySend) {
    using S = sim::Sender;
    // The flags are filled by position: script, page, monitor, terminal. "wait", for instance, is
    // refused to the terminal alone.
    struct Case {
        const char* command;
        bool script, page, monitor, terminal;
    };
    for (Case c :
         {Case{"load", true, true, true, true}, Case{"temp", true, true, true, true},
          Case{"saveline", true, true, true, true}, Case{"power", true, true, false, true},
          Case{"png", true, false, false, false}, Case{"wait", true, true, true, false},
          Case{"key", false, true, false, true}, Case{"speed", false, true, false, false},
          Case{"time", false, true, false, false}, Case{"capture", false, true, false, false}}) {
        std::string why;
        EXPECT_EQ(sim::may_send(c.command, S::Script, why), c.script) << c.command;
        EXPECT_EQ(sim::may_send(c.command, S::Page, why), c.page) << c.command;
        EXPECT_EQ(sim::may_send(c.command, S::Monitor, why), c.monitor) << c.command;
        EXPECT_EQ(sim::may_send(c.command, S::Terminal, why), c.terminal) << c.command;
    }
    std::string why;
    EXPECT_FALSE(sim::may_send("png", S::Monitor, why));
    EXPECT_EQ(why, "png writes a file: not from the debugger");
    EXPECT_FALSE(sim::may_send("power", S::Monitor, why));
    EXPECT_EQ(why, "the power is the script's: 'monitor reset' resets the chip");
    // the page's console sends the script language, but writes no file
    EXPECT_EQ(page_refusal("png x.png"), "png writes a file: not from the page");
    EXPECT_EQ(page_refusal("trace x.vcd"), "trace writes a file: not from the page");
}

// A page may be on another machine and a monitor's client anyone on this
// one: neither names a file of the unit's machine, to write or to read.
TEST(BenchActions, NoWindowButTheScriptNamesAFile) {
    using S = sim::Sender;
    struct Case {
        // Split into words because the command's name is not always enough: for expect the second
        // word decides.
        std::vector<std::string> line;
        const char* why; // "png writes a file" for "...: not from the page"
    };
    for (const Case& c :
         {Case{{"png", "x.png"}, "png writes a file"},
          Case{{"trace", "x.vcd"}, "trace writes a file"},
          Case{{"snapshot", "x.snap"}, "snapshot writes a file"},
          Case{{"restore", "x.snap"}, "restore reads a file"},
          Case{{"expect", "screen", "/etc/passwd"}, "expect screen reads a file"}}) {
        std::string why;
        EXPECT_TRUE(sim::may_send(c.line, S::Script, why)) << c.why;
        // Control is a further sender, with the script's right to name files.
        EXPECT_TRUE(sim::may_send(c.line, S::Control, why)) << c.why;
        EXPECT_FALSE(sim::may_send(c.line, S::Page, why));
        EXPECT_EQ(why, std::string(c.why) + ": not from the page");
        EXPECT_FALSE(sim::may_send(c.line, S::Monitor, why));
        EXPECT_EQ(why, std::string(c.why) + ": not from the debugger");
        std::string line;
        // Joins the words with single spaces, giving "expect screen /etc/passwd", to show that the
        // page's parser applies the same policy.
        for (const std::string& word : c.line) line += (line.empty() ? "" : " ") + word;
        EXPECT_EQ(page_refusal(line), std::string(c.why) + ": not from the page");
    }
    // the rest of expect stays the page's and the monitor's
    std::string why;
    // The same command without "screen" compares a value and reads no file.
    const std::vector<std::string> expect_value{"expect", "Uset=500"};
    EXPECT_TRUE(sim::may_send(expect_value, S::Page, why));
    EXPECT_TRUE(sim::may_send(expect_value, S::Monitor, why));
}

// The arguments are the separator, the last separator, and the suffixes for ohms and kilohms. The
// ohm suffix appears once, after 100, the last preset below a thousand; 1000 is written as 1 with
// the kilohm suffix.
TEST(BenchActions, ThePresetsSaidAsEachPlaceSaysThem) {
    EXPECT_EQ(sim::load_presets_text(", ", ", ", " ohm", " kohm"), "2, 5, 10, 20, 100 ohm, 1 kohm");
    EXPECT_EQ(sim::load_presets_text(", ", " or ", " \u03a9", " k\u03a9"),
              "2, 5, 10, 20, 100 \u03a9 or 1 k\u03a9");
    EXPECT_EQ(sim::load_presets_text("/", "/", "", "k"), "2/5/10/20/100/1k");
}

// The page's own controls (its presets, the limits of its number fields)
// offer what the table takes.
TEST(BenchActions, ThePagesControlsOfferTheTablesValues) {
    std::ifstream in(std::string(PSU_SOURCE_DIR) + "/sim/windows/web/page.html");
    // The extra parentheses keep this from being parsed as a function declaration. A page that
    // cannot be opened gives an empty string, and the ASSERT below ends the test.
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    // [^] matches newlines too, which a dot does not, and the lazy *? stops at the first closing
    // tag.
    ASSERT_TRUE(std::regex_search(page, m, std::regex("<select id=\"load-preset\"[^]*?</select>")));
    std::string select = m.str();
    std::vector<double> offered;
    // Only bare options holding a number match; one with a word or an attribute is passed over.
    std::regex option("<option>([0-9.]+)</option>");
    for (auto it = std::sregex_iterator(select.begin(), select.end(), option);
         it != std::sregex_iterator(); ++it)
        offered.push_back(std::stod((*it)[1]));
    // Compares count and order as well as values.
    EXPECT_EQ(offered,
              std::vector<double>(std::begin(sim::kLoadPresets), std::end(sim::kLoadPresets)));
    // The pattern fixes the order of the attributes: id, type, min, max. A failed ASSERT leaves
    // only this lambda, so the next field is still checked.
    auto limits = [&page](const char* id, const sim::Quantity& q) {
        std::smatch field;
        std::regex input(std::string("id=\"") + id +
                         "\" type=\"number\" min=\"([-0-9.]+)\" max=\"([-0-9.]+)\"");
        ASSERT_TRUE(std::regex_search(page, field, input)) << id;
        EXPECT_EQ(std::stod(field[1]), q.low) << id;
        EXPECT_EQ(std::stod(field[2]), q.high) << id;
    };
    limits("heatsink-value", sim::kHeatsink);
    limits("speed-value", sim::kSpeed);
}

} // namespace
