// The web page's checks without a server: where it listens, which requests
// it takes, the control messages, and what it shows of the settings record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/models/lcd_controller.h"
#include "sim/models/power_stage.h"
#include "sim/outputs/png.h"
#include "sim/windows/web/web_state.h"

namespace {

using sim::ListenAddress;
using K = sim::WebCommand::Kind;

TEST(WebListen, AddressesAndPorts) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // A port alone listens on loopback, and localhost is turned into 127.0.0.1. Port 0 is
    // accepted; binding to it asks the system for a free port. Otherwise the host must be four
    // decimal parts of at most 255: other names, IPv6 and hex parts are refused, as are an empty
    // or signed port and one above 65535.
    for (Case c :
         {Case{"8080", true, "127.0.0.1", 8080}, Case{"0", true, "127.0.0.1", 0},
          Case{"localhost:81", true, "127.0.0.1", 81}, Case{"0.0.0.0:8080", true, "0.0.0.0", 8080},
          Case{"192.168.1.5:65535", true, "192.168.1.5", 65535}, Case{"", false, "", 0},
          Case{"http", false, "", 0}, Case{"127.0.0.1:", false, "", 0},
          Case{"127.0.0.1:65536", false, "", 0}, Case{"127.0.0.1:-1", false, "", 0},
          Case{"127.0.0.1:+80", false, "", 0}, Case{"1.2.3:80", false, "", 0},
          Case{"256.1.1.1:80", false, "", 0}, Case{"1.2.3.4.5:80", false, "", 0},
          Case{"example.com:80", false, "", 0}, Case{"[::1]:80", false, "", 0},
          Case{"0x7f.0.0.1:80", false, "", 0}}) {
        ListenAddress a;
        std::string error;
        ASSERT_EQ(sim::parse_listen(c.text, a, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
        } else {
            // A refusal must come with a message to show the user.
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(WebListen, OnlyLoopbackIsLoopback) {
    ListenAddress a;
    std::string error;
    // The same address object is parsed into three times, so each success must replace the host
    // left by the one before.
    ASSERT_TRUE(sim::parse_listen("8080", a, error));
    EXPECT_TRUE(a.loopback());
    ASSERT_TRUE(sim::parse_listen("0.0.0.0:8080", a, error));
    EXPECT_FALSE(a.loopback());
    EXPECT_TRUE(a.any());
    ASSERT_TRUE(sim::parse_listen("10.0.0.1:8080", a, error));
    EXPECT_FALSE(a.loopback());
}

TEST(WebRequests, HostMustNameThisServer) {
    ListenAddress loop, any, lan;
    // Only the host is set: host_allowed gets the port as its own argument.
    loop.host = "127.0.0.1";
    any.host = "0.0.0.0";
    lan.host = "192.168.1.5";
    struct Case {
        const ListenAddress* at;
        const char* host;
        bool ok;
    };
    for (Case c : {Case{&loop, "127.0.0.1:8080", true}, Case{&loop, "localhost:8080", true},
                   Case{&loop, "127.0.0.1:8081", false}, Case{&loop, "127.0.0.1", false},
                   Case{&loop, "", false}, Case{&loop, "rebound.example:8080", false},
                   Case{&loop, "127.0.0.1.example:8080", false},
                   Case{&any, "192.168.1.5:8080", true}, Case{&any, "localhost:8080", true},
                   Case{&any, "rebound.example:8080", false}, Case{&lan, "192.168.1.5:8080", true},
                   Case{&lan, "localhost:8080", false}, Case{&lan, "127.0.0.1:8080", false}}) {
        EXPECT_EQ(sim::host_allowed(c.host, *c.at, 8080), c.ok) << c.at->host << " " << c.host;
    }
}

TEST(WebRequests, OriginMustBeThePagesOwn) {
    const std::string host = "127.0.0.1:8080";
    EXPECT_TRUE(sim::origin_allowed("http://127.0.0.1:8080", host));
    for (const char* o : {"", "null", "http://evil.example", "https://127.0.0.1:8080",
                          "http://127.0.0.1:8080/", "http://localhost:8080", "http://127.0.0.1"})
        EXPECT_FALSE(sim::origin_allowed(o, host)) << o;
    EXPECT_FALSE(sim::origin_allowed("http://", ""));
}

TEST(WebCommands, WellFormedMessages) {
    struct Case {
        const char* text;
        K kind;
        int code;
        double value;
    };
    // Numbers for the load and the temperature do not appear in value, because they are held by
    // the step in cmd.line. Only speed and time step fill value. The code is the key's bit, as 2
    // for stepup, or the direction +1 or -1 of a load step. Extra spaces and a final newline are
    // accepted. "time pause" is Pause from the page but Console behind the console prefix, while
    // "time run" is Run from both.
    for (Case c :
         {Case{"key down stepup", K::KeyDown, 2, 0}, Case{"key up output", K::KeyUp, 32, 0},
          Case{"  key   down  enter \n", K::KeyDown, 4, 0},
          Case{"keys release", K::KeysRelease, 0, 0}, Case{"load open", K::Line, 0, 0},
          Case{"load 10", K::Line, 0, 0}, Case{"load 0.05", K::Line, 0, 0},
          Case{"load 1e9", K::Line, 0, 0}, Case{"load up", K::LoadStep, 1, 0},
          Case{"load down", K::LoadStep, -1, 0}, Case{"temp model", K::Line, 0, 0},
          Case{"temp -50", K::Line, 0, 0}, Case{"temp 85.5", K::Line, 0, 0},
          Case{"saveline pulse", K::SavePulse, 0, 0}, Case{"saveline low", K::Line, 0, 0},
          Case{"power off", K::Line, 0, 0}, Case{"power on\n", K::Line, 0, 0},
          Case{"power cycle", K::PowerCycle, 0, 0}, Case{"power enter", K::PowerCycleEnter, 0, 0},
          Case{"speed 0.01", K::Speed, 0, 0.01}, Case{"speed 1000", K::Speed, 0, 1000},
          Case{"time pause", K::Pause, 0, 0}, Case{"time run", K::Run, 0, 0},
          Case{"time step 0.1", K::Step, 0, 0.1},
          // the console's lines: the rest of the script language
          Case{"tap enter", K::Console, 0, 0}, Case{"print state", K::Console, 0, 0},
          // sent by the console: a bench line too runs in its turn among its lines,
          // the page's own controls as they are
          Case{"console load 10", K::Console, 0, 0}, Case{"console power off", K::Console, 0, 0},
          Case{"console tap enter", K::Console, 0, 0}, Case{"console load up", K::LoadStep, 1, 0},
          Case{"console key down enter", K::KeyDown, 4, 0},
          Case{"console time pause", K::Console, 0, 0}, Case{"console time run", K::Run, 0, 0}}) {
        // A fresh command for each case keeps a code, value or step of the last one from
        // satisfying the checks.
        sim::WebCommand cmd;
        std::string error;
        ASSERT_TRUE(sim::parse_web_command(c.text, cmd, error)) << c.text << ": " << error;
        EXPECT_EQ(cmd.kind, c.kind) << c.text;
        EXPECT_EQ(cmd.code, c.code) << c.text;
        EXPECT_DOUBLE_EQ(cmd.value, c.value) << c.text;
        // Line and Console commands carry exactly one script step, and the other kinds none: "load
        // 10" has one, "key down stepup" has none.
        EXPECT_EQ(cmd.line.size(), c.kind == K::Line || c.kind == K::Console ? 1u : 0u) << c.text;
    }
}

// The bench's controls from the page are the script's own lines: they do
// what the script's do.
TEST(WebCommands, BenchControlsActAsTheScriptsLines) {
    // The load, the heatsink and the save line belong to the one global bench, so it is reset
    // before the test and again at its end.
    sim::reset_bench();
    // A failed ASSERT returns only from this lambda; the test goes on, and the checks after the
    // call then show that the control had no effect.
    auto act = [](const char* text) {
        sim::WebCommand cmd;
        std::string error;
        ASSERT_TRUE(sim::parse_web_command(text, cmd, error)) << text << ": " << error;
        // The steps are called directly, without running the unit, so their effect must be
        // readable as soon as act returns.
        for (const sim::Step& step : cmd.line) step.act();
    };
    act("load 22");
    // This readout is a copy taken after "load 22"; the later checks ask for a new one after each
    // control.
    sim::PowerReadout r = sim::power_readout();
    EXPECT_FALSE(r.load_open);
    EXPECT_DOUBLE_EQ(r.load_ohms, 22);
    act("temp 85.5");
    EXPECT_TRUE(sim::power_readout().heatsink_forced);
    EXPECT_DOUBLE_EQ(sim::power_readout().heatsink_c, 85.5);
    act("temp model");
    EXPECT_FALSE(sim::power_readout().heatsink_forced);
    act("load open");
    EXPECT_TRUE(sim::power_readout().load_open);
    act("saveline low");
    EXPECT_EQ(sim::inputs.save_line, 0);
    sim::reset_bench();
}

// A bad value is refused with one message wherever it is typed: a script
// line, the page's control, a line typed into the running unit (what a
// debugger's monitor answers).
TEST(WebCommands, BadValuesRefusedAsAScriptRefusesThem) {
    struct Case {
        const char* script; // the script's line
        const char* page;   // the page's control for the same value
        const char* says;   // a part of the message
    };
    // Where script and page use the same line, the whole messages are compared. A key is named by
    // different commands, tap in the script and key down or key up on the page, so there only the
    // part about the key can agree. "dwn" is close enough to a key to get a suggestion, while
    // "sideways" gets the list of keys.
    for (Case c : {Case{"load 0", "load 0", "load: expected a resistance in ohms above 0"},
                   Case{"load -5", "load -5", "load: expected a resistance"},
                   Case{"load nan", "load nan", "load: expected a resistance"},
                   Case{"load 10V", "load 10V", "load: expected a resistance"},
                   Case{"temp 151", "temp 151", "temp: expected a heatsink temperature"},
                   Case{"temp -50.5", "temp -50.5", "from -50 to 150"},
                   Case{"temp hot", "temp hot", "temp: expected a heatsink temperature"},
                   Case{"saveline toggle", "saveline toggle", "saveline: expected high or low"},
                   Case{"tap sideways", "key down sideways",
                        "('sideways' is not a key. The keys are up, stepup, enter, stepdown, "
                        "down or output)"},
                   Case{"tap dwn", "key up dwn", "('dwn' is not a key: did you mean 'down'?"}}) {
        std::vector<sim::Step> steps;
        std::string by_script, by_line, by_page;
        std::istringstream script(std::string(c.script) + "\n");
        ASSERT_FALSE(sim::parse_script(script, steps, by_script)) << c.script;
        ASSERT_FALSE(sim::parse_line(c.script, steps, by_line)) << c.script;
        sim::WebCommand cmd;
        ASSERT_FALSE(sim::parse_web_command(c.page, cmd, by_page)) << c.page;
        EXPECT_EQ(by_script, "line 1: " + by_line);
        EXPECT_NE(by_line.find(c.says), std::string::npos) << by_line;
        if (std::string(c.script) == c.page) {
            EXPECT_EQ(by_page, by_line);
        } else { // a key: the page's own command, the same words about the key
            // The part about the key starts at " ('" in both messages; the words before it name
            // the command and may differ. If a message lacked that mark, substr would throw on
            // npos and the test would fail.
            std::string about_key = by_line.substr(by_line.find(" ('"));
            EXPECT_EQ(by_page.substr(by_page.find(" ('")), about_key) << by_page;
        }
    }
}

// The speed, typed on the page or given as --speed, says the same range.
TEST(WebCommands, ASpeedOutOfRangeSaysTheOptionsRange) {
    sim::WebCommand cmd;
    std::string error;
    // 1001 is just past the upper end; 1000 and 0.01 are accepted as the ends of the range.
    EXPECT_FALSE(sim::parse_web_command("speed 1001", cmd, error));
    EXPECT_EQ(error, "speed: expected a number from 0.01 to 1000");
}

TEST(WebCommands, MalformedMessagesAreRefusedWithWhatWasExpected) {
    // The five characters of "load " come on top of kWebCommandMax digits, so the text is five
    // over the limit.
    std::string too_long = "load " + std::string(sim::kWebCommandMax, '1');
    // The texts are std::string so that one can hold a NUL: "load 10\0" is given its length of 8,
    // since a plain literal would end at the NUL and become the valid "load 10". A tab, a control
    // character and bytes outside ASCII are refused as well. "time step" needs a value above 0 and
    // below 61. "png" is refused here although other script lines, such as tap and print, pass as
    // console lines.
    for (std::string text : {std::string(""),
                             std::string("explode"),
                             std::string("key"),
                             std::string("key down"),
                             std::string("key down sideways"),
                             std::string("key press up"),
                             std::string("key down up extra"),
                             std::string("keys"),
                             std::string("load"),
                             std::string("load 0"),
                             std::string("load -10"),
                             std::string("load nan"),
                             std::string("load inf"),
                             std::string("load 10V"),
                             std::string("temp 151"),
                             std::string("temp hot"),
                             std::string("heatsink 60"),
                             std::string("saveline"),
                             std::string("saveline toggle"),
                             std::string("power"),
                             std::string("power reset"),
                             std::string("speed 0"),
                             std::string("speed 1001"),
                             std::string("speed fast"),
                             std::string("time"),
                             std::string("time step"),
                             std::string("time step 0"),
                             std::string("time step 61"),
                             std::string("time stop"),
                             std::string("load\t10"),
                             std::string("load 1\x01"),
                             std::string("key down \xc3\xa9"),
                             std::string("load 10\0", 8),
                             std::string("png /tmp/x.png"),
                             too_long}) {
        sim::WebCommand cmd;
        std::string error;
        EXPECT_FALSE(sim::parse_web_command(text, cmd, error)) << text;
        // An empty message would leave the page with a refusal and no reason, so every refused
        // text must fill it.
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(WebJson, StringsAreQuotedWithoutBreakingOut) {
    EXPECT_EQ(sim::json_string("plain"), "\"plain\"");
    // A quote or backslash in the text gets a backslash of its own, so it cannot end the JSON
    // string early.
    EXPECT_EQ(sim::json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(sim::json_string("line\nnext\x01"), "\"line\\u000anext\\u0001\"");
    EXPECT_EQ(sim::json_string("\xce\xa9 ok"), "\"\xce\xa9 ok\""); // UTF-8 as it is
}

// Numbers are stored low byte first. E8 03 is 0x03E8, or 1000, and its place decides the meaning:
// 10.00 V at bytes 10-11 in hundredths, 1.000 A at 12-13 in thousandths, 1000 Hz at 14-17.
TEST(WebRecord, FieldsDecodedFromTheBytes) {
    // A record saved at 10.00 V, 1.000 A, 1000 Hz, 50 %, -1 mA s, 3 starts.
    std::vector<uint8_t> b = {16,   12,   16,   1,    0,    2,    3,    0,    0xFF, 0xFF,
                              0xE8, 3,    0xE8, 3,    0xE8, 3,    0,    0x55, 0xFF, 0xFF,
                              50,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto fields = sim::decode_record(b);
    // Fields are looked up by the byte range they state, so these checks do not depend on their
    // order. A range that no field has gives "(none)" and fails the comparison.
    auto value = [&](const std::string& bytes) {
        for (const auto& f : fields)
            if (f.bytes == bytes) return f.value;
        return std::string("(none)");
    };
    EXPECT_EQ(value("0"), "16");
    EXPECT_EQ(value("6-7"), "3");
    EXPECT_EQ(value("10-11"), "10.00 V");
    EXPECT_EQ(value("12-13"), "1.000 A");
    EXPECT_EQ(value("14-17"), "1000 Hz (byte 17 not read)"); // the 0x55 in byte 17 is not read
    EXPECT_EQ(value("20"), "50 %");
    // Four 0xFF bytes are -1 as a signed number and also what blank memory reads as, so the field
    // shows both. In mAh it is -1 / 3600, about -0.0003, which prints as -0.000.
    EXPECT_EQ(value("21-24"), "-1 mA s (-0.000 mAh) (blank)");
    // The hex column still shows byte 17, though the value leaves it out.
    EXPECT_EQ(fields[10].hex, "E8 03 00 55");
    // Every byte belongs to exactly one field.
    int covered = 0;
    // Each byte takes two hex digits, with a space between bytes, so n bytes make 3n - 1
    // characters: "E8 03 00 55" has 11, and (11 + 1) / 3 = 4.
    for (const auto& f : fields) covered += int(f.hex.size() + 1) / 3;
    EXPECT_EQ(covered, 28);

    std::vector<uint8_t> blank(28, 0xFF);
    // Field 8 is the voltage at bytes 10-11. It is read unsigned, so FF FF is 65535 hundredths,
    // not -0.01 V.
    EXPECT_EQ(sim::decode_record(blank)[8].value, "655.35 V (blank)");
    // A record one byte short of 28 yields no fields at all, not a partial decoding.
    EXPECT_TRUE(sim::decode_record(std::vector<uint8_t>(27, 0)).empty());
}

} // namespace

namespace {

TEST(WebPicture, TheDownloadIsThePngTheRunnerWrites) {
    // The pattern has cells three pixels wide and two high: (0, 0) is on, while (3, 0) gives 3 / 3
    // + 0 = 1 and is off.
    auto checker = [](int x, int y) { return (x / 3 + y / 2) % 2 == 0; };
    sim::Image img = sim::lcd_image_of(checker, 6);
    std::vector<uint8_t> bytes = sim::encode_png(img);
    std::string path = ::testing::TempDir() + "web_picture.png";
    std::string why;
    ASSERT_TRUE(sim::write_png(path, img, why)) << why;
    // Binary mode keeps the bytes as written; text mode may translate line ends on some platforms.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, file);
    // The PNG signature takes eight bytes, so a real picture must be longer. This also guards the
    // index below: byte 0 is 0x89 and the letters PNG start at byte 1.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    // An image without pixels gives no bytes, not a file with only a header.
    EXPECT_TRUE(sim::encode_png(sim::Image{}).empty());
    // The live display's picture and the runner's are one drawing.
    EXPECT_EQ(sim::lcd_image_of(sim::lcd_pixel, 4).rgb, sim::lcd_image(4).rgb);
}

} // namespace
