// The EEPROM's file and the bus trace, from psu-sim runs and on the bench.
#include "tests/fixtures/storage_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "output/setpoints.h"
#include "storage/settings.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder of its own for each test.
class Files : public StorageTest {
protected:
    // The process id and test name keep tests that run at the same time out of each other's files.
    // A folder left behind under the same name is removed first, so each test starts empty.
    void SetUp() override {
        StorageTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("psu-storage-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        StorageTest::TearDown(); // closes the EEPROM's file
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs psu-sim on a script with the given options; returns its exit
    // status and what it printed.
    int psu_sim(const std::string& script, const std::string& options, std::string& out) {
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the command starts.
        std::ofstream(path("run.psu")) << script;
        // Output and errors go to separate files: callers parse the first as state and look for
        // messages in err.txt. Both are overwritten by each run.
        std::string command = std::string(PSU_SIM) + " --script " + path("run.psu") + " " +
                              options + " >" + path("out.txt") + " 2>" + path("err.txt");
        int status = std::system(command.c_str());
        out = read_text("out.txt");
        // std::system returns a wait status, not the exit code. A run ended by a signal gives -1,
        // which matches no status the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Binary mode keeps the bytes as they are, for images as well as text. A file that cannot be
    // opened reads as an empty string.
    std::string read_text(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    fs::path dir_;
};

// The record a first save from a blank device writes after five Step-up
// presses: 5.00 V, the other fields at their initial values, count 1.
const std::vector<int> kFirstSave = {16,   12,   16,   1,    0,    2,    1,    0,   0xFF, 0xFF,
                                     0xF4, 0x01, 0xE8, 0x03, 0xE8, 3,    0,    0,   0xFF, 0xFF,
                                     50,   0,    0,    0,    0,    0xFF, 0xFF, 0xFF};

// Decodes the bus from a Value Change Dump: "S", "Sr", "P" and bytes with
// their ninth bit, as the device model's monitor writes them.
struct Trace {
    std::vector<std::string> words;
    std::vector<uint64_t> times;
    // Turns false at the first time stamp that is not later than the one before, equal stamps
    // included, and stays so.
    bool ordered = true;
};

// Follows the two wires line by line, keeping their last levels. A change of SDA is judged against
// the current SCL, and each rising SCL edge samples the current SDA, so the order of lines under
// one time stamp matters.
Trace decode_vcd(const std::string& text) {
    Trace t;
    std::istringstream in(text);
    std::string line;
    // An idle bus has both wires high, so opening values of 1 produce no word.
    bool scl = true, sda = true, busy = false;
    int bits = 0;
    unsigned value = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            uint64_t ns = std::stoull(line.substr(1));
            if (!t.times.empty() && ns <= t.times.back()) t.ordered = false;
            t.times.push_back(ns);
            continue;
        }
        // Value changes are a level and a one-character identifier, such as 1" for SDA high.
        // Header lines and other levels are passed over.
        if (line.size() != 2 || (line[0] != '0' && line[0] != '1')) continue;
        bool level = line[0] == '1';
        if (line[1] == '"') {
            // Data may change only while SCL is low. A change while it is high is a condition on
            // the bus: falling is a start, or a repeated start if the bus is already busy, and
            // rising is a stop.
            if (scl && level != sda) {
                t.words.push_back(!level ? (busy ? "Sr" : "S") : "P");
                busy = !level;
                // The clock pulse that leads into a repeated start or a stop has already been
                // sampled as a bit; without this reset it would shift the next byte.
                bits = 0;
                value = 0;
            }
            sda = level;
        } else if (line[1] == '!') {
            if (level && !scl && busy) {
                // Bits come most significant first, with the acknowledge as the ninth. For A0
                // acknowledged, value ends as 0x140: shifted right by one it is A0, and its low
                // bit 0 gives 'a', so the word is "A0a".
                value = (value << 1) | (sda ? 1 : 0);
                if (++bits == 9) {
                    char word[8];
                    std::snprintf(word, sizeof word, "%02X%c", (value >> 1) & 0xFF,
                                  (value & 1) ? 'n' : 'a');
                    t.words.push_back(word);
                    bits = 0;
                    value = 0;
                }
            }
            scl = level;
        }
    }
    return t;
}

} // namespace

TEST_F(Files, RecordSavedByOneRunIsRestoredByTheNext) {
    // Both runs get the same option; the image file is all that passes from one process to the
    // next.
    std::string out, eeprom = " --eeprom " + path("eeprom.bin");
    ASSERT_EQ(psu_sim("wait 200ms\ntap stepup 5\ntap output\nwait 1s\n", eeprom, out), 0)
        << read_text("err.txt");
    std::string image = read_text("eeprom.bin");
    ASSERT_EQ(image.size(), 4096u) << "created full size";
    // The cast to uint8_t matters where char is signed: 0xFF would otherwise compare as -1.
    for (int k = 0; k < RECORD_SIZE; ++k)
        EXPECT_EQ(uint8_t(image[size_t(k)]), kFirstSave[size_t(k)]) << k;
    // Everything behind the record must still be erased.
    EXPECT_EQ(image.find_first_not_of('\xFF', RECORD_SIZE), std::string::npos);
    ASSERT_EQ(psu_sim("wait 100ms\nprint state\nprint eeprom 0 4\n", eeprom, out), 0);
    auto s = last_state(out);
    // Bytes 10 and 11 hold the voltage low byte first: F4 01 is 0x01F4, or 500 hundredths of a
    // volt.
    EXPECT_EQ(state_int(s, "Uset"), 500);
    EXPECT_EQ(state_int(s, "Iset"), 1000);
    EXPECT_EQ(state_int(s, "PowOn"), 2);
    // Restoring a valid record must not write it back.
    EXPECT_EQ(state_int(s, "eeprom_writes"), 0);
    EXPECT_NE(out.find("0000: 10 0C 10 01\n"), std::string::npos) << out;
}

TEST_F(Files, EveryCompletedWriteCycleIsInTheFileAtOnce) {
    ASSERT_TRUE(sim::eeprom_attach_file(path("eeprom.bin")).ok());
    // 777 is 0x0309, so the two bytes differ: 09 goes to address 10 and 03 to address 11.
    Uset = 777;
    unsigned char before = uint8_t(read_text("eeprom.bin")[10]);
    save_const(); // ends 3 ms after the write cycle
    EXPECT_EQ(before, 0xFF);
    EXPECT_EQ(uint8_t(read_text("eeprom.bin")[10]), 777 & 0xFF) << "no close or flush needed";
    // and it comes back as the device's memory
    sim::reset_bench();
    ASSERT_TRUE(sim::eeprom_attach_file(path("eeprom.bin")).ok());
    EXPECT_EQ(sim::eeprom_peek(11), 777 >> 8);
}

TEST_F(Files, AFileThatIsNoEepromImageIsRefused) {
    std::ofstream(path("short.bin")) << "not an image";
    std::string out;
    EXPECT_EQ(psu_sim("wait 10ms\n", "--eeprom " + path("short.bin"), out), 2);
    EXPECT_NE(read_text("err.txt").find("not an EEPROM image of 4096 bytes"), std::string::npos);
    EXPECT_EQ(read_text("short.bin"), "not an image") << "left as it was";
}

TEST_F(Files, TraceOfTheBusDecodesToTheLoadAndTheSave) {
    std::string out;
    ASSERT_EQ(psu_sim("wait 50ms\nsaveline low\nwait 20ms\nprint state\n",
                      "--vcd " + path("bus.vcd") + " --vcd-signals eeprom", out),
              0)
        << read_text("err.txt");
    EXPECT_EQ(state_int(last_state(out), "i2c_errors"), 0);
    std::string vcd = read_text("bus.vcd");
    EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 ! scl $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 \" sda $end"), std::string::npos);
    Trace t = decode_vcd(vcd);
    EXPECT_TRUE(t.ordered);
    ASSERT_FALSE(t.times.empty());
    // 50 ms + 20 ms: the dump is stamped up to the end of the run, not just to the last edge.
    EXPECT_EQ(t.times.back(), 70000000u) << "nanoseconds to the end of the run";
    std::string words;
    for (const auto& w : t.words) words += w + " ";
    // the load: 28 random reads of a blank device
    std::string load;
    for (int k = 0; k < RECORD_SIZE; ++k) {
        char read[48];
        // Each read sends the two address bytes in a write, then restarts in read mode; the master
        // ends the single FF byte with a not-acknowledge.
        std::snprintf(read, sizeof read, "S A0a 00a %02Xa Sr A1a FFn P ", k);
        load += read;
    }
    EXPECT_EQ(words.substr(0, load.size()), load);
    // the save: the record of a blank device's first start
    std::string save = "S A0a 00a 00a ";
    std::vector<int> record = kFirstSave;
    // No Step-up press here, so the voltage differs from kFirstSave.
    record[10] = record[11] = 0; // 0.00 V
    for (int b : record) {
        char word[8];
        std::snprintf(word, sizeof word, "%02Xa ", b);
        save += word;
    }
    // Compares to the end of the trace: one write carries all the bytes, and nothing else may
    // follow on the bus.
    EXPECT_EQ(words.substr(load.size()), save + "P ");
}

TEST_F(Files, EepromCommandsRefuseWhatTheDeviceDoesNotHave) {
    // Address 4096 is one past the last byte, and 4090 with 7 bytes would end at 4097. The others
    // have a zero count, a prefix without digits, an unknown word and a surplus word.
    for (const char* line : {"print eeprom 4096\n", "print eeprom 4090 7\n", "print eeprom 0 0\n",
                             "print eeprom 0x\n", "eeprom broken\n", "eeprom missing now\n"}) {
        std::string out, error;
        EXPECT_EQ(sim::run_script_text(line, out, &error), 2) << line;
        EXPECT_NE(error.find("line 1: "), std::string::npos) << error;
    }
    // 0xFFA is 4090, so a print without a count stops at the device's end after 6 bytes, where an
    // explicit count too large is refused.
    EXPECT_EQ(run_script_ok("print eeprom 0xFFA\nprint eeprom 4095 1\n"),
              "0FFA: FF FF FF FF FF FF\n0FFF: FF\n");
}
