// Both runners with bad arguments and failing files: every case ends with
// its exit status and a message that names the program, the file and the
// reason, and no run that lost its output exits 0.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/ground/status.h"
#include "sim/models/eeprom.h"
#include "sim/models/eeprom_file.h"

namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    const char* path;
};

std::vector<Program> programs() {
    std::vector<Program> list = {{"psu-sim", PSU_SIM}};
#ifdef PSU_EMU
    list.push_back({"psu-emu", PSU_EMU});
#endif
    return list;
}

// A save of the record after three Step-up presses, and a print after it.
const char* kSave = "wait 200ms\ntap stepup 3\ntap output\nwait 1s\nprint state\n";

class Errors : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("psu-errors-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write("save.psu", kSave);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir() const { return dir_.string(); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // "{dir}" in a text is the test's scratch folder.
    std::string expand(std::string text) const {
        for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir());
        return text;
    }

    // Runs the program with the arguments (through the shell, for
    // redirections), its files limited to `file_limit` bytes if not 0.
    // Returns its exit status, or -1 if it did not exit.
    int run(const Program& p, const std::string& args, rlim_t file_limit = 0) {
        // a redirection among the arguments comes later and wins
        std::string command = std::string(p.path) + " >" + path("out.txt") + " 2>" +
                              path("err.txt") + " " + expand(args);
        pid_t child = ::fork();
        if (child == 0) {
            if (file_limit) {
                std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
                rlimit limit{file_limit, file_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The program's message: its own name, then the text.
    void expect_message(const Program& p, const std::string& text) const {
        std::string err = read("err.txt");
        // on a line of its own, after the name (and the option, if any)
        size_t at = err.find(expand(text));
        size_t line = at == std::string::npos ? 0 : err.rfind('\n', at) + 1;
        EXPECT_NE(at, std::string::npos) << p.name << " said: " << err;
        EXPECT_EQ(err.compare(line, std::string(p.name).size() + 2, std::string(p.name) + ": "), 0)
            << p.name << " said: " << err;
        for (const Program& other : programs())
            if (std::string(other.name) != p.name) {
                EXPECT_EQ(err.find(other.name), std::string::npos) << err;
            }
    }

private:
    fs::path dir_;
};

// An EEPROM image with a mark in it, to see that it stays as it was.
std::string marked_image() {
    std::string image(4096, '\xFF');
    image.replace(100, 4, "keep");
    return image;
}

struct Case {
    const char* what;
    const char* args;
    int status;
    const char* message;
    const char* not_created; // a file in the scratch folder that must not appear
};

// Everything refused before the run: nothing runs, nothing is created.
const Case kRefused[] = {
    {"a directory as the script", "--script {dir}", sim::kExitBadInput,
     "cannot read {dir}: Is a directory", nullptr},
    {"standard input a directory", "--script - <{dir}", sim::kExitBadInput,
     "cannot read standard input: Is a directory", nullptr},
    {"a script that cannot be read", "--script /proc/self/mem", sim::kExitBadInput,
     "cannot read /proc/self/mem: Input/output error", nullptr},
    {"no such script", "--script {dir}/none.psu --eeprom {dir}/new.bin", sim::kExitBadInput,
     "cannot read {dir}/none.psu: No such file or directory", "new.bin"},
    {"a binary file as the script", "--script {dir}/binary.psu", sim::kExitBadInput,
     "{dir}/binary.psu: not a script (it holds a NUL byte)", nullptr},
    {"a malformed script", "--script {dir}/bad.psu --eeprom {dir}/new.bin", sim::kExitBadInput,
     "line 2: expected a command, got 'bogus'", "new.bin"},
    {"a picture that cannot be created", "--script {dir}/png.psu --eeprom {dir}/new.bin",
     sim::kExitBadInput,
     "line 2: png: expected the name of a PNG file that can be written "
     "({dir}/no/a.png: No such file or directory)",
     "new.bin"},
    {"an unknown option", "--script {dir}/save.psu --bogus", sim::kExitBadInput,
     "unknown option '--bogus'", nullptr},
    {"a device as the EEPROM file", "--script {dir}/save.psu --eeprom /dev/full",
     sim::kExitBadInput, "/dev/full: not a regular file, which the EEPROM file must be", nullptr},
    {"a directory as the EEPROM file", "--script {dir}/save.psu --eeprom {dir}", sim::kExitBadInput,
     "cannot read {dir}: Is a directory", nullptr},
    {"an EEPROM file that cannot be read", "--script {dir}/save.psu --eeprom /proc/self/mem",
     sim::kExitBadInput, "cannot read /proc/self/mem: Input/output error", nullptr},
    {"an EEPROM file of the wrong size", "--script {dir}/save.psu --eeprom {dir}/short.bin",
     sim::kExitBadInput, "{dir}/short.bin: not an EEPROM image of 4096 bytes", nullptr},
    {"an EEPROM file in no folder", "--script {dir}/save.psu --eeprom {dir}/no/e.bin",
     sim::kExitOutputFailed, "cannot write {dir}/no/e.bin: No such file or directory", nullptr},
    {"the trace over the script", "--script {dir}/save.psu --vcd {dir}/save.psu",
     sim::kExitBadInput, "{dir}/save.psu: the trace would be written over the script", nullptr},
    {"the trace over the EEPROM file",
     "--script {dir}/save.psu --eeprom {dir}/new.bin --vcd {dir}/./new.bin", sim::kExitBadInput,
     "{dir}/./new.bin: the trace would be written over the EEPROM file", "new.bin"},
    {"a trace that cannot be created",
     "--script {dir}/save.psu --eeprom {dir}/new.bin --vcd {dir}/no/x.vcd", sim::kExitOutputFailed,
     "cannot write the trace {dir}/no/x.vcd: No such file or directory", "new.bin"},
};

TEST_F(Errors, WhatIsRefusedBeforeTheRunRunsNothingAndCreatesNothing) {
    write("binary.psu", std::string("wait 1s\n\0\x7f", 10));
    write("bad.psu", "wait 10ms\nbogus\n");
    write("png.psu", "wait 10ms\npng " + path("no/a.png") + "\n");
    write("short.bin", "not an image");
    for (const Program& p : programs())
        for (const Case& c : kRefused) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.what);
            EXPECT_EQ(run(p, c.args), c.status);
            expect_message(p, c.message);
            EXPECT_EQ(read("out.txt"), "") << "nothing ran";
            if (c.not_created) {
                EXPECT_FALSE(fs::exists(path(c.not_created)));
            }
            EXPECT_EQ(read("short.bin"), "not an image");
            EXPECT_EQ(read("save.psu"), kSave);
            fs::remove(path("new.bin")); // each case on its own
        }
}

// Outputs that fail while the unit runs: the run stops at once (the print
// after the failure never comes) and the EEPROM's file is as it was.
TEST_F(Errors, AnOutputThatFailsInTheRunStopsItWithItsOwnStatus) {
    write("png.psu", "wait 10ms\npng /dev/full\nprint state\n");
    write("print.psu", "wait 10ms\nprint state\n");
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        write("e.bin", marked_image());
        // a file limit of half an image: the record's store cannot be written
        EXPECT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/e.bin", 2048),
                  sim::kExitOutputFailed);
        expect_message(p, "cannot write {dir}/e.bin: File too large");
        EXPECT_EQ(read("out.txt"), "");
        EXPECT_EQ(read("e.bin"), marked_image()) << "the file as before the run";
        for (const auto& entry : fs::directory_iterator(dir()))
            EXPECT_NE(entry.path().extension(), ".tmp") << "left beside it: " << entry.path();

        EXPECT_EQ(run(p, "--script {dir}/png.psu --eeprom {dir}/e.bin"), sim::kExitOutputFailed);
        expect_message(p, "line 2: png: cannot write /dev/full: No space left on device");
        EXPECT_EQ(read("out.txt"), "");

        EXPECT_EQ(run(p, "--script {dir}/print.psu >/dev/full"), sim::kExitOutputFailed);
        expect_message(p, "cannot write standard output: No space left on device");

        EXPECT_EQ(run(p, "--script {dir}/save.psu --vcd /dev/full"), sim::kExitOutputFailed);
        expect_message(p, "cannot write the trace /dev/full: No space left on device");
        EXPECT_EQ(read("out.txt"), "");
    }
}

// A tap on a unit switched off: the message says the unit is off.
TEST_F(Errors, AStepThatFailsInTheRunNamesTheProgram) {
    for (const char* tap : {"tap up", "tap up settled", "tap output 3 settled"}) {
        write("tap.psu", std::string("power off\n") + tap + "\nprint state\n");
        for (const Program& p : programs()) {
            SCOPED_TRACE(std::string(p.name) + " " + tap);
            EXPECT_EQ(run(p, "--script {dir}/tap.psu"), sim::kExitBadInput);
            expect_message(p, "line 2: tap: the unit is switched off (power off): nothing reads "
                              "the keys until a power on");
            EXPECT_EQ(read("out.txt"), "");
        }
    }
}

TEST_F(Errors, TheSavedRecordReachesTheFileWhole) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        write("e.bin", marked_image());
        ASSERT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/e.bin"), sim::kExitOk)
            << read("err.txt");
        std::string image = read("e.bin");
        ASSERT_EQ(image.size(), 4096u);
        EXPECT_EQ(image.substr(100, 4), "keep");
        EXPECT_EQ(uint8_t(image[10]) | uint8_t(image[11]) << 8, 300) << "3.00 V stored";
    }
}

#ifdef PSU_EMU
TEST_F(Errors, AChipImageThatIsNoneIsRefused) {
    const Case cases[] = {
        {"the trace over it", "--elf {dir}/image.elf --vcd {dir}/image.elf", sim::kExitBadInput,
         "{dir}/image.elf: the trace would be written over the chip image", nullptr},
        {"a directory", "--elf {dir}", sim::kExitBadInput, "cannot read {dir}: Is a directory",
         nullptr},
        {"unreadable", "--elf /proc/self/mem", sim::kExitBadInput,
         "cannot read /proc/self/mem: Input/output error", nullptr},
        {"no such file", "--elf {dir}/none.elf", sim::kExitBadInput,
         "cannot read {dir}/none.elf: No such file or directory", nullptr},
        {"not an executable", "--elf {dir}/save.psu", sim::kExitBadInput,
         "{dir}/save.psu is not a 32-bit little-endian ARM executable", nullptr},
    };
    Program emu{"psu-emu", PSU_EMU};
    write("image.elf", "not an image");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(emu, std::string("--script {dir}/save.psu --eeprom {dir}/new.bin ") + c.args),
                  c.status);
        expect_message(emu, c.message);
        EXPECT_FALSE(fs::exists(path("new.bin")));
        EXPECT_EQ(read("image.elf"), "not an image");
    }
}
#endif

// The options both programs share, each case run against both: the same
// status, and the same first line of the message once the program's name is
// taken out (an unknown option's list of options aside, since each program
// has its own).
struct SharedCase {
    const char* args;
    int status;
    const char* message; // on the first line of standard error, after the name
    bool usage;          // the usage follows it on standard error
};

const SharedCase kShared[] = {
    {"--frobnicate", sim::kExitBadInput, "unknown option '--frobnicate'", true},
    {"--scrpt {dir}/save.psu", sim::kExitBadInput,
     "unknown option '--scrpt' (did you mean '--script'?)", true},
    {"--vcd-signal bench", sim::kExitBadInput,
     "unknown option '--vcd-signal' (did you mean '--vcd-signals'?)", true},
    {"--every-pas", sim::kExitBadInput,
     "unknown option '--every-pas' (did you mean '--every-pass'?)", true},
    {"save.psu", sim::kExitBadInput, "unknown option 'save.psu'", true},
    {"--script", sim::kExitBadInput, "--script: expected a value after it (FILE)", true},
    {"--script {dir}/save.psu --eeprom", sim::kExitBadInput,
     "--eeprom: expected a value after it (FILE)", true},
    {"--script {dir}/save.psu --vcd", sim::kExitBadInput, "--vcd: expected a value after it (FILE)",
     true},
    {"--script {dir}/save.psu --vcd-signals", sim::kExitBadInput,
     "--vcd-signals: expected a value after it (LIST)", true},
    {"--script {dir}/save.psu --seed", sim::kExitBadInput, "--seed: expected a value after it (N)",
     true},
    {"--speed", sim::kExitBadInput, "--speed: expected a value after it (N)", true},
    {"--script ''", sim::kExitBadInput, "--script: expected a value after it (FILE)", true},
    {"--vcd {dir}/x.vcd", sim::kExitBadInput, "--vcd: only with --script", false},
    {"--interactive --vcd {dir}/x.vcd", sim::kExitBadInput, "--vcd: only with --script", false},
    {"--script {dir}/save.psu --speed 2", sim::kExitBadInput,
     "--speed: not for a script (--script runs in virtual time)", false},
    {"--script {dir}/save.psu --interactive", sim::kExitBadInput,
     "--interactive: not for a script (--script runs in virtual time)", false},
    {"--script {dir}/save.psu --web", sim::kExitBadInput,
     "--web: not for a script (--script runs in virtual time)", false},
    {"--interactive --web 0", sim::kExitBadInput,
     "--web: runs instead of --interactive, not with it", false},
    {"--web 0.0.0.0:0", sim::kExitBadInput,
     "--web 0.0.0.0:0: 0.0.0.0 is not a loopback address; anyone who can reach it can drive "
     "the unit: add --any-address to listen there all the same",
     false},
    {"--web localhost:http", sim::kExitBadInput,
     "--web: expected [ADDRESS:]PORT, an IPv4 address or localhost and a port from 0 to 65535, "
     "got 'localhost:http'",
     false},
    {"--speed fast", sim::kExitBadInput, "--speed: expected a number from 0.01 to 1000", false},
    {"--script {dir}/save.psu --seed -1", sim::kExitBadInput,
     "--seed: expected a whole number from 0 to 18446744073709551615", false},
    {"--script {dir}/save.psu --vcd-signals bench", sim::kExitBadInput, "--vcd-signals needs --vcd",
     false},
};

// The first line of standard error with the program's name made neutral,
// cut before the list of the options.
std::string message_shape(std::string err, const std::string& name) {
    err = err.substr(0, err.find('\n'));
    err = err.substr(0, err.find("; the options are"));
    if (err.compare(0, name.size(), name) == 0) err.replace(0, name.size(), "PROGRAM");
    return err;
}

TEST_F(Errors, TheSharedOptionsAreRefusedAlikeByBothPrograms) {
    for (const SharedCase& c : kShared) {
        std::string first_shape;
        for (const Program& p : programs()) {
            SCOPED_TRACE(std::string(p.name) + " " + c.args);
            EXPECT_EQ(run(p, std::string(c.args) + " </dev/null"), c.status);
            expect_message(p, c.message);
            std::string err = read("err.txt");
            EXPECT_EQ(err.find("usage: " + std::string(p.name)) != std::string::npos, c.usage)
                << err;
            EXPECT_EQ(read("out.txt"), "") << "nothing ran";
            EXPECT_FALSE(fs::exists(path("x.vcd")));
            std::string shape = message_shape(err, p.name);
            if (first_shape.empty()) first_shape = shape;
            EXPECT_EQ(shape, first_shape);
        }
    }
}

TEST_F(Errors, AWordThatIsNoOptionPointsToScript) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(run(p, "demo.psu"), sim::kExitBadInput);
        expect_message(p, "a script runs with --script demo.psu");
    }
}

TEST_F(Errors, HelpGoesToStandardOutputWithStatusZero) {
    for (const Program& p : programs())
        for (const char* asked : {"--help", "-h", "--script {dir}/save.psu --help"}) {
            SCOPED_TRACE(std::string(p.name) + " " + asked);
            EXPECT_EQ(run(p, asked), sim::kExitOk);
            EXPECT_EQ(read("err.txt"), "");
            std::string out = read("out.txt");
            EXPECT_EQ(out.rfind("usage: " + std::string(p.name), 0), 0u) << out;
            for (const char* option :
                 {"--script FILE", "--eeprom FILE", "--vcd FILE", "--vcd-signals LIST", "--seed N",
                  "--every-pass", "--interactive", "--speed N", "--web [[ADDR:]PORT]",
                  "--any-address", "--help"})
                EXPECT_NE(out.find("  " + std::string(option) + " "), std::string::npos) << option;
            EXPECT_NE(out.find("4 when the firmware faulted"), std::string::npos);
        }
}

// What they print is an output like any other: one that cannot be written
// is an output failure, never a run that went through.
TEST_F(Errors, HelpAndVersionThatCannotBeWrittenAreOutputFailures) {
    for (const Program& p : programs())
        for (const char* asked : {"--help", "-h", "--help items", "--version"}) {
            SCOPED_TRACE(std::string(p.name) + " " + asked);
            EXPECT_EQ(run(p, std::string(asked) + " >/dev/full"), sim::kExitOutputFailed);
            expect_message(p, "cannot write standard output: No space left on device");
        }
}

TEST_F(Errors, PsuSimsOwnOptions) {
    Program sim{"psu-sim", PSU_SIM};
    EXPECT_EQ(run(sim, "--eeprom {dir}/new.bin </dev/null"), sim::kExitBadInput);
    expect_message(sim, "the interactive mode needs a terminal");
    EXPECT_FALSE(fs::exists(path("new.bin"))) << "the unit never ran";
    EXPECT_EQ(run(sim, "--font-sheet /dev/full"), sim::kExitOutputFailed);
    expect_message(sim, "cannot write /dev/full: No space left on device");
    EXPECT_EQ(run(sim, "--font-sheet {dir}"), sim::kExitOutputFailed);
    expect_message(sim, "cannot write {dir}: Is a directory");
    EXPECT_EQ(run(sim, "--script {dir}/save.psu --gdb-any-address"), sim::kExitBadInput)
        << "no debugger here";
    expect_message(sim, "unknown option '--gdb-any-address'");
}

// A script that fails its check, from a pipe, /dev/stdin or a FIFO: read
// once, it runs and fails; read twice, the second read found nothing (an
// empty script, status 0) or waited for a writer that never came.
TEST_F(Errors, AScriptFromAPipeOrAFifoIsReadOnceAndRuns) {
    write("fails.psu", "wait 100ms\nexpect Uset=999\n");
    ASSERT_EQ(::mkfifo(path("script.fifo").c_str(), 0600), 0);
    // a late writer frees a reader that opens the FIFO a second time
    const std::string fifo_writer = "& run=$!; cat {dir}/fails.psu >{dir}/script.fifo; "
                                    "(timeout 3 sh -c ': >{dir}/script.fifo' &); wait $run";
    const char* inputs[] = {"--script - <{dir}/fails.psu", "--script /dev/stdin <{dir}/fails.psu",
                            "--script /dev/stdin", "--script {dir}/script.fifo"};
    for (const Program& p : programs())
        for (const std::string input : inputs) {
            SCOPED_TRACE(std::string(p.name) + " " + input);
            std::string args = input;
            if (input == "--script /dev/stdin")
                args += " <<'END'\nwait 100ms\nexpect Uset=999\nEND";
            if (input.find("fifo") != std::string::npos) args += " " + fifo_writer;
            EXPECT_EQ(run(p, args), sim::kExitExpectFailed);
            expect_message(p, "line 2: expected Uset=999, found Uset=");
        }
}

// A screen to expect is a file of a screen's size: a device without end or
// a FIFO is refused when the script is read, without reading on or waiting.
TEST_F(Errors, AScreenToExpectIsARegularFileOfAScreensSize) {
    ASSERT_EQ(::mkfifo(path("screen.fifo").c_str(), 0600), 0);
    write("long.txt", std::string(100000, '.'));
    for (const char* screen : {"/dev/zero", "{dir}/screen.fifo", "{dir}/long.txt"}) {
        write("screen.psu", expand(std::string("wait 10ms\nexpect screen ") + screen + "\n"));
        for (const Program& p : programs()) {
            SCOPED_TRACE(std::string(p.name) + " " + screen);
            EXPECT_EQ(run(p, "--script {dir}/screen.psu"), sim::kExitBadInput);
            expect_message(p, "line 2: expect screen: expected a file of 72 lines");
        }
    }
}

// The EEPROM file through links: a symbolic link, dangling while the file
// is not there yet, and a hard link stay links to the file the unit saved.
TEST_F(Errors, TheEepromFileIsSavedThroughItsLinks) {
    fs::create_directories(path("real"));
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        fs::remove_all(path("real"));
        fs::create_directories(path("real"));
        fs::remove(path("dangling.bin"));
        fs::create_symlink("real/e.bin", path("dangling.bin"));
        ASSERT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/dangling.bin"), sim::kExitOk)
            << read("err.txt");
        EXPECT_TRUE(fs::is_symlink(path("dangling.bin")));
        std::string saved = read("real/e.bin");
        ASSERT_EQ(saved.size(), 4096u);
        EXPECT_EQ(uint8_t(saved[10]) | uint8_t(saved[11]) << 8, 300) << "3.00 V stored";

        write("hard.bin", marked_image());
        fs::remove(path("other-name.bin"));
        fs::create_hard_link(path("hard.bin"), path("other-name.bin"));
        ASSERT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/hard.bin"), sim::kExitOk)
            << read("err.txt");
        EXPECT_EQ(fs::hard_link_count(path("hard.bin")), 2u);
        EXPECT_EQ(read("other-name.bin"), read("hard.bin"));
        EXPECT_EQ(read("other-name.bin").substr(100, 4), "keep");
        EXPECT_EQ(uint8_t(read("other-name.bin")[10]), 300 & 0xFF);
    }
}

// One unit per EEPROM file: while one holds it (here the test itself, on a
// file not there yet), a second is refused with the file and the holder
// named and nothing written; when it lets go, the next one runs. An image
// a killed run left beside the file is removed by the next holder.
TEST_F(Errors, OneUnitRunsOnAnEepromFileAtATime) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        fs::remove(path("e.bin"));
        const char* name = sim::program_name();
        sim::set_program_name("a test");
        sim::Status held = sim::eeprom_attach_file(path("e.bin"));
        ASSERT_TRUE(held.ok()) << held.message;
        sim::set_program_name(name);
        std::string blank = read("e.bin");
        EXPECT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/e.bin"), sim::kExitBadInput);
        expect_message(p, "{dir}/e.bin: in use by a test (process " + std::to_string(::getpid()) +
                              ")");
        EXPECT_EQ(read("out.txt"), "") << "nothing ran";
        EXPECT_EQ(read("e.bin"), blank) << "the holder's file as it was";
        sim::eeprom_file_close();

        write(".e.bin.999999999.tmp", "a killed run's image");
        ASSERT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/e.bin"), sim::kExitOk)
            << read("err.txt");
        EXPECT_EQ(uint8_t(read("e.bin")[10]), 300 & 0xFF);
        for (const auto& entry : fs::directory_iterator(dir()))
            EXPECT_EQ(entry.path().filename().string().find(".e.bin."), std::string::npos)
                << "left beside it: " << entry.path();
    }
}

// Two hard links of one file are one file: while a unit runs on one name,
// a unit on the other is refused with the holder named, and the file stays
// as the first left it. A unit started after the first has ended runs.
TEST_F(Errors, TwoHardLinksOfOneFileAreOneUnitsFile) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        write("hard.bin", marked_image());
        fs::remove(path("link.bin"));
        fs::create_hard_link(path("hard.bin"), path("link.bin"));
        // the first unit, in the web mode, runs until it is stopped
        std::string second = std::string(p.path) +
                             " --script {dir}/save.psu --eeprom {dir}/link.bin >{dir}/out2.txt "
                             "2>{dir}/err2.txt; echo $? >{dir}/status2.txt";
        std::string both = "--web 0 --eeprom {dir}/hard.bin & for k in $(seq 200); do "
                           "grep -q http {dir}/out.txt && break; sleep 0.05; done; " +
                           second + "; kill $!; wait $!";
        run(p, both);
        std::string first_out = read("out.txt");
        ASSERT_NE(first_out.find("http://127.0.0.1:"), std::string::npos) << read("err.txt");
        EXPECT_EQ(read("status2.txt"), std::to_string(sim::kExitBadInput) + "\n");
        std::string err = read("err2.txt");
        EXPECT_EQ(err.rfind(std::string(p.name) + ": ", 0), 0u) << err;
        EXPECT_NE(
            err.find(expand("{dir}/link.bin: in use by " + std::string(p.name) + " (process ")),
            std::string::npos)
            << err;
        EXPECT_NE(err.find("); one unit runs on an EEPROM file at a time"), std::string::npos)
            << err;
        EXPECT_EQ(read("out2.txt"), "") << "nothing ran";
        EXPECT_EQ(read("link.bin"), marked_image()) << "the first unit's file as it was";

        ASSERT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/link.bin"), sim::kExitOk)
            << read("err.txt");
        EXPECT_EQ(uint8_t(read("hard.bin")[10]), 300 & 0xFF) << "saved through the other name";
        EXPECT_EQ(fs::hard_link_count(path("hard.bin")), 2u);
    }
}

// A unit's lock on a file outlives every store that replaces the file's
// image, and goes with the unit: a unit killed holding it leaves nothing
// that keeps the next one out.
TEST_F(Errors, TheLockOnTheFileFollowsItsStoresAndGoesWithItsHolder) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        fs::remove(path("e.bin"));
        fs::remove(path("other.bin"));
        // the first puts its blank image in place (renamed over the name),
        // then a hard link is made to the file it holds: a unit on it is refused
        std::string second = std::string(p.path) +
                             " --script {dir}/save.psu --eeprom {dir}/other.bin >/dev/null "
                             "2>{dir}/err2.txt; echo $? >{dir}/status2.txt";
        std::string both =
            "--web 0 --eeprom {dir}/e.bin & for k in $(seq 200); do grep -q http {dir}/out.txt "
            "&& break; sleep 0.05; done; ln {dir}/e.bin {dir}/other.bin; " +
            second + "; kill -9 $!; wait $!";
        run(p, both);
        EXPECT_EQ(read("status2.txt"), std::to_string(sim::kExitBadInput) + "\n")
            << read("err2.txt");
        EXPECT_NE(read("err2.txt").find("in use by"), std::string::npos) << read("err2.txt");
        // killed: the next unit on either name runs
        ASSERT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/other.bin"), sim::kExitOk)
            << read("err.txt");
        ASSERT_EQ(run(p, "--script {dir}/save.psu --eeprom {dir}/e.bin"), sim::kExitOk)
            << read("err.txt");
    }
}

// Two runs started together on a file not there yet: whichever saves, its
// save is what the file keeps (the other saves after it or is refused),
// never the blank image of a run that had not saved.
TEST_F(Errors, TwoRunsOnANewEepromFileKeepTheSave) {
    for (const Program& p : programs())
        for (int trial = 0; trial < 5; ++trial) {
            SCOPED_TRACE(std::string(p.name) + " trial " + std::to_string(trial));
            fs::remove(path("e.bin"));
            std::string both = "--script {dir}/save.psu --eeprom {dir}/e.bin & " +
                               std::string(p.path) + " --script {dir}/save.psu --eeprom " +
                               "{dir}/e.bin >/dev/null 2>&1; wait $!";
            run(p, both);
            std::string image = read("e.bin");
            ASSERT_EQ(image.size(), 4096u);
            int stored = uint8_t(image[10]) | uint8_t(image[11]) << 8;
            EXPECT_TRUE(stored == 300 || stored == 600) << "one save or both in turn: " << stored;
        }
}
#ifdef PSU_EMU
TEST_F(Errors, PsuEmusOwnOptions) {
    Program emu{"psu-emu", PSU_EMU};
    EXPECT_EQ(run(emu, "--script {dir}/save.psu --gdb"), sim::kExitBadInput);
    expect_message(emu, "--gdb: expected a value after it ([ADDR:]PORT)");
    for (const char* any : {"--any-address", "--gdb-any-address"}) {
        EXPECT_EQ(run(emu, "--script {dir}/save.psu --gdb 0.0.0.0:0"), sim::kExitBadInput);
        expect_message(emu, "--gdb 0.0.0.0:0: 0.0.0.0 is not a loopback address; anyone who can "
                            "reach it can drive the unit: add --any-address");
        // asked for: a warning, and the server waits for its debugger
        std::string waits = "for k in $(seq 200); do grep -q 'waiting for gdb' " + path("err.txt") +
                            " && break; sleep 0.05; done; kill $!";
        EXPECT_EQ(
            run(emu, std::string("--script {dir}/save.psu --gdb 0.0.0.0:0 ") + any + " & " + waits),
            0);
        expect_message(emu, "warning: --gdb listens on 0.0.0.0:");
        expect_message(emu, "not only on this machine: anyone who can reach it can drive the unit");
        expect_message(emu, "waiting for gdb on 0.0.0.0:");
    }
}
#endif

} // namespace
