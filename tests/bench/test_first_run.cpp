// A first run as the README tells it: its picture recipe draws the picture
// it shows, and the flash targets find a tool installed after the configure
// step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "sim/script/runner.h"

namespace {

// Reads in binary, so that two pictures can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The commands in backquotes of the paragraph after the voltage screen's
// picture, up to "in a script".
std::string recipe_script(const std::string& readme, const std::string& png) {
    // Both searches go forward from the picture, so backquotes earlier in the README are not
    // taken. A search that starts from npos finds nothing, so a missing "\n(" also leaves end at
    // npos and the one check below covers both.
    size_t picture = readme.find("](docs/voltage-screen.png)");
    if (picture == std::string::npos) return "";
    size_t start = readme.find("\n(", picture);
    size_t end = readme.find("in a script", start);
    if (start == std::string::npos || end == std::string::npos) return "";
    std::string paragraph = readme.substr(start, end - start);
    std::string script;
    // Group 1 is the text without its backquotes. Each match becomes one line of the script, with
    // FILE in it replaced by the path of the test's own picture.
    std::regex command("`([^`]+)`");
    for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), command), last; it != last;
         ++it)
        script += std::regex_replace((*it)[1].str(), std::regex("FILE"), png) + "\n";
    return script;
}

// Runs a shell command; its standard output and error together.
std::string run_output(const std::string& command, int& status) {
    // The redirection is added at the end of the text, so it applies to the last command in it.
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // This is a wait status, not the bare exit code (exit 1 usually reads as 256), so callers
    // compare it with 0 only. If popen fails, status keeps the caller's value.
    status = pclose(pipe);
    return out;
}

} // namespace

TEST(Readme, ThePictureRecipeDrawsThePicture) {
    std::string dir = testing::TempDir();
    std::string png = dir + "readme-voltage.png", script_path = dir + "readme-recipe.psu";
    std::string script = recipe_script(read_file(PSU_SOURCE_DIR "/README.md"), png);
    // Stops here when the recipe was not found (an empty script) or when FILE was not replaced in
    // its png command.
    ASSERT_NE(script.find("png " + png), std::string::npos) << script;
    // The unnamed stream closes at the end of this statement, so the whole script is on disk
    // before the simulator opens it.
    std::ofstream(script_path) << script;
    std::string run = std::string(PSU_SIM) + " --script " + script_path + " >/dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0) << script;
    EXPECT_EQ(read_file(png), read_file(PSU_SOURCE_DIR "/docs/voltage-screen.png"))
        << "the README's recipe:\n"
        << script << "does not draw docs/voltage-screen.png";
    std::remove(png.c_str());
    std::remove(script_path.c_str());
}

TEST(FlashTargets, LookForTheirToolWhenTheyRun) {
    std::string bin = testing::TempDir() + "flash-bin";
    std::string flash_with = PSU_SOURCE_DIR "/target/flash-with";
    ASSERT_EQ(std::system(("mkdir -p " + bin).c_str()), 0);
    int status = 0;
    // PATH holds the new directory alone, so a tool installed on the host cannot be found either;
    // the shell itself is therefore named by its full path.
    std::string out = run_output("PATH=" + bin + " /bin/sh " + flash_with +
                                     " flash-fake fake-flasher fake-tools write psu.bin",
                                 status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("flash-fake: fake-flasher is not installed (apt-get install fake-tools)"),
              std::string::npos)
        << out;

    // installed afterwards: found, and given the arguments as they were
    std::string tool = bin + "/fake-flasher";
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n";
    ASSERT_EQ(std::system(("chmod +x " + tool).c_str()), 0);
    out = run_output("PATH=" + bin + ":/usr/bin:/bin /bin/sh " + flash_with +
                         " flash-fake fake-flasher fake-tools -c 'program psu.elf verify'",
                     status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "[-c]\n[program psu.elf verify]\n");
    // The tool goes too: left in place, it would be found by the first half of the next run.
    std::system(("rm -rf " + bin).c_str());
}

TEST(Options, HelpListsTheOptionsTheCommandsAndTheKeys) {
    int status = 0;
    std::string help = run_output(std::string(PSU_SIM) + " --help", status);
    EXPECT_EQ(status, 0);
    // Fills this process's own command table; the help text comes from a separate process.
    sim::register_core_commands();
    for (const std::string& command : sim::command_names()) {
        if (command == "eeprom") continue; // only the first word of four commands
        // The two spaces look for the name as an indented entry, not in the middle of a word.
        EXPECT_NE(help.find("  " + command), std::string::npos) << command;
    }
    for (const std::string& key : sim::key_names())
        EXPECT_NE(help.find(key), std::string::npos) << key;
    for (const char* option :
         {"--script", "--eeprom", "--vcd", "--interactive", "--speed", "--font-sheet"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("Keys in the interactive mode"), std::string::npos);
}

TEST(Options, EveryErrorNamesTheOption) {
    struct Case {
        const char* args;
        const char* message;
    };
    for (Case c : {Case{"--scrpt x", "unknown option '--scrpt' (did you mean '--script'?)"},
                   Case{"--script", "--script: expected a value after it"},
                   Case{"--script /no/such.psu", "--script: cannot read /no/such.psu"},
                   Case{"--speed fast", "--speed: expected a number from 0.01 to 1000"},
                   Case{"--script - --speed 2", "--speed: not for a script"},
                   Case{"--vcd bus.vcd", "--vcd: only with --script"},
                   Case{"--script - --vcd /no/such/dir/bus.vcd", "--vcd: cannot write"},
                   Case{"--script - --eeprom /no/such/dir/e.bin",
                        "--eeprom: cannot write /no/such/dir/e.bin"},
                   Case{"demo.psu", "a script runs with --script demo.psu"}}) {
        // Starts at 0, the value that fails the check below, so a command that could not be
        // started is not taken for a refusal.
        int status = 0;
        // Standard input is at its end from the start, so a case with "--script -" cannot wait for
        // the terminal of the test run.
        std::string out = run_output(std::string(PSU_SIM) + " " + c.args + " </dev/null", status);
        EXPECT_NE(status, 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
}
