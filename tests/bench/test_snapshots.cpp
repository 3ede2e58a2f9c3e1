// Snapshots: the unit goes back to where one was taken, clock and screen and
// EEPROM with it, and a file that is not this program's own snapshot is
// refused with its reason.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/host/snapshot.h"
#include "sim/outputs/vcd.h"
#include "tests/fixtures/bench_fixture.h"

namespace {

class SnapshotTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        folder_ = std::filesystem::temp_directory_path() /
                  ("psu-snapshots-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        sim::set_snapshot_host("psu-sim");
        std::filesystem::remove_all(folder_);
        BenchTest::TearDown();
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    std::filesystem::path folder_;
};

// What a script printed after each of its `print state` + `print screen`
// pairs, the time included.
std::vector<std::string> blocks(const std::string& out, const std::string& mark) {
    std::vector<std::string> parts;
    size_t at = 0;
    while ((at = out.find(mark, at)) != std::string::npos) {
        size_t next = out.find(mark, at + 1);
        parts.push_back(out.substr(at, next - at));
        at = next;
    }
    return parts;
}

TEST_F(SnapshotTest, RestoreGoesBackToTheSnapshotsInstantAndRepeatsWhatFollows) {
    // A save's write cycle is under way at the snapshot: its end comes again
    // after the restore, and so does the save's count.
    std::string then = "tap up 3\nload 10\ntap output\nwait 1500ms\nprint state\nprint screen\n";
    std::string out = run_script_ok("wait 65ms\ntap stepup 2\nwait 200ms\nsaveline low\nwait 2ms\n"
                                    "snapshot " +
                                    path("a.snap") + "\n" + then + "restore " + path("a.snap") +
                                    "\n" + then + "print eeprom\n");
    auto runs = blocks(out.substr(0, out.rfind("0000:")), "time_us=");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(SnapshotTest, TheSwitchComesBackWithTheState) {
    // taken with the power off, restored into a running unit: it is off; and
    // the other way round it runs on from the snapshot's screen
    std::string off = path("off.snap"), on = path("on.snap");
    std::string out = run_script_ok(
        "wait 500ms\nsnapshot " + on + "\npower off\nwait 10ms\nsnapshot " + off +
        "\npower on\nwait 500ms\nrestore " + off + "\nprint state\nwait 1s\nprint state\nrestore " +
        on + "\nwait 1s\nprint state\nprint screen\n");
    auto states = all_states(out);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(state_int(states[0], "time_us"), 510000);
    EXPECT_EQ(states[0]["ticks"], states[1]["ticks"]) << "restored off, nothing runs";
    EXPECT_EQ(state_int(states[2], "time_us"), 1500000);
    sim::reset_bench();
    std::string fresh = run_script_ok("wait 1500ms\nprint state\nprint screen\n");
    EXPECT_EQ(out.substr(out.rfind("time_us=")), fresh) << "the same as a run never cut";
}

TEST_F(SnapshotTest, AFileThatIsNotThisProgramsSnapshotIsRefused) {
    run_script_ok("wait 100ms\nsnapshot " + path("good.snap") + "\n");
    std::string good = read("good.snap");
    ASSERT_GT(good.size(), 100u);

    sim::set_snapshot_host("psu-emu");
    std::string emu = sim::snapshot_bytes();
    sim::set_snapshot_host("psu-sim");

    // The build id as a snapshot holds it, another build's in its place,
    // and the check made again: only the build differs.
    std::string other_build = good;
    std::string id = sim::snapshot_build_id();
    size_t at = other_build.find(id);
    ASSERT_NE(at, std::string::npos);
    other_build[at] = other_build[at] == '0' ? '1' : '0';
    auto recheck = [](std::string bytes) {
        uint64_t h = 1469598103934665603ull;
        for (size_t k = 0; k + 8 < bytes.size(); ++k) {
            h ^= uint8_t(bytes[k]);
            h *= 1099511628211ull;
        }
        std::memcpy(bytes.data() + bytes.size() - 8, &h, 8);
        return bytes;
    };
    other_build = recheck(other_build);
    std::string other_format = good;
    other_format[13] = char(other_format[13] + 1);
    other_format = recheck(other_format);
    std::string damaged = good;
    damaged[good.size() / 2] ^= 0x20;

    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"emu", emu, "a snapshot of psu-emu, not of psu-sim"},
        {"build", other_build, "a snapshot of another build"},
        {"format", other_format, "a snapshot of format 2, this program reads 1"},
        {"cut-header", good.substr(0, 20), "cut short"},
        {"cut-half", good.substr(0, good.size() / 2), "cut short or damaged"},
        {"cut-last-byte", good.substr(0, good.size() - 1), "cut short or damaged"},
        {"damaged", damaged, "cut short or damaged"},
        {"empty", "", "not a snapshot"},
        {"script", "wait 1s\n", "not a snapshot"},
    };
    for (const auto& c : cases) {
        write(c.name, c.bytes);
        sim::Status read = sim::read_snapshot(path(c.name));
        EXPECT_EQ(read.code, sim::kExitBadInput) << c.name;
        EXPECT_NE(read.message.find(c.says), std::string::npos) << c.name << ": " << read.message;
    }
    // in a script, the step fails and nothing after it runs
    std::string out, error;
    EXPECT_EQ(sim::run_script_text("restore " + path("build") + "\nprint state\n", out, &error),
              sim::kExitBadInput);
    EXPECT_EQ(out, "");
}

TEST_F(SnapshotTest, ARestoredStateIsTheSnapshotWhole) {
    // in the middle of a save, with the generator on: every part in use
    run_script_ok("wait 300ms\ntap enter\ntap down 2\ntap enter\nwait 100ms\ntap output\n"
                  "saveline low\nwait 3ms\nsnapshot " +
                  path("a.snap") + "\nwait 2s\nrestore " + path("a.snap") + "\nsnapshot " +
                  path("b.snap") + "\n");
    EXPECT_TRUE(read("a.snap") == read("b.snap"));
}

TEST_F(SnapshotTest, ARestoreTakesTheTraceBackToTheSnapshot) {
    // the trace of a run that went back and did the same again is the trace
    // of the run that did it once
    std::string before =
                    "wait 100ms\ntap up\nsaveline low\nwait 2ms\nsnapshot " + path("a.snap") + "\n",
                again = "load 10\ntap output\nwait 300ms\n";
    auto traced = [&](const std::string& name, const std::string& script) {
        sim::reset_bench();
        std::string error;
        EXPECT_TRUE(sim::vcd_open(path(name), error)) << error;
        run_script_ok(script);
        EXPECT_TRUE(sim::vcd_close());
        return read(name);
    };
    std::string once = traced("once.vcd", before + again);
    std::string twice =
        traced("twice.vcd", before + again + "restore " + path("a.snap") + "\n" + again);
    EXPECT_GT(once.size(), 1000u);
    EXPECT_TRUE(once == twice);

    // a trace that is not the snapshot's, or a snapshot without one
    std::string other;
    ASSERT_TRUE(sim::vcd_open(path("other.vcd"), other));
    sim::Status refused = sim::read_snapshot(path("a.snap"));
    EXPECT_NE(refused.message.find("the snapshot's trace is " + path("twice.vcd")),
              std::string::npos)
        << refused.message;
    EXPECT_TRUE(sim::vcd_close());
    run_script_ok("snapshot " + path("untraced.snap") + "\n");
    ASSERT_TRUE(sim::vcd_open(path("other.vcd"), other));
    refused = sim::read_snapshot(path("untraced.snap"));
    EXPECT_NE(refused.message.find("taken without a trace"), std::string::npos) << refused.message;
    EXPECT_TRUE(sim::vcd_close());
}

} // namespace
