// The generator end to end in the scenario runner: from power-up through the
// menu to the two generator screens, checked at the pin.
#include "tests/fixtures/bench_fixture.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

using GeneratorEndToEnd = BenchTest;

namespace {

// From power-up: the frequency screen, Step-up to the first setpoint at or
// above 10 kHz (1000 Hz in steps of 100 x KFd: 20 presses to 10300 Hz), the
// generator on, the duty screen, and 25 % (50 down by 25).
const char* const kTenKilohertzAtQuarterDuty = R"(
wait 150ms
tap enter
tap down 3
tap enter
wait 200ms
tap stepup 20
tap output
wait 200ms
print state
tap enter
tap down
tap enter
wait 200ms
tap stepup 25
wait 200ms
print state
tap enter
tap output
wait 200ms
print eeprom
power off
wait 1s
power on
wait 50ms
print state
)";

// The record bytes from the lines of `print eeprom` ("0000: 10 0C ...").
std::vector<int> record_bytes(const std::string& out) {
    std::vector<int> bytes;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 5 || line[4] != ':' || line.find('=') != std::string::npos) continue;
        std::istringstream cells(line.substr(5));
        std::string cell;
        while (cells >> cell) bytes.push_back(std::stoi(cell, nullptr, 16));
    }
    return bytes;
}

std::string tenths_text(long long tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace

TEST_F(GeneratorEndToEnd, TenKilohertzAtQuarterDutyOnThePin) {
    std::string out = run_script_ok(kTenKilohertzAtQuarterDuty);
    auto snaps = all_states(out);
    ASSERT_EQ(snaps.size(), 3u);
    auto& on_frequency_screen = snaps[0];
    EXPECT_EQ(state_int(on_frequency_screen, "reg"), 4);
    EXPECT_EQ(state_int(on_frequency_screen, "Fset"), 10300);
    EXPECT_EQ(state_int(on_frequency_screen, "Fen"), 1);
    EXPECT_EQ(state_int(on_frequency_screen, "gen_high_pct"), 50);

    auto& s = snaps[1];
    EXPECT_EQ(state_int(s, "reg"), 5);
    EXPECT_EQ(state_int(s, "m_ptr"), 5);
    EXPECT_EQ(state_int(s, "Fset"), 10300);
    EXPECT_EQ(state_int(s, "duty"), 25);
    EXPECT_EQ(state_int(s, "Fen"), 1);
    EXPECT_EQ(state_int(s, "gen_pin"), 1);
    long long fout = state_int(s, "Fout");
    EXPECT_EQ(s["gen_hz"], tenths_text(fout)) << "the pin runs at Fout";
    double hz = std::stod(s["gen_hz"]);
    EXPECT_NEAR(hz, 10300.0, 10300.0 * 0.001) << "within 0.1 % of the setpoint";
    EXPECT_EQ(state_int(s, "gen_high_pct"), 75);

    // saved by the Output key of the menu: Fset in bytes 14-17, duty in 20
    std::vector<int> record = record_bytes(out);
    ASSERT_EQ(record.size(), 28u);
    EXPECT_EQ(record[14] | record[15] << 8 | record[16] << 16 | record[17] << 24, 10300);
    EXPECT_EQ(record[20], 25);

    // after a power cycle the timer runs at them before any generator screen
    auto& restarted = snaps[2];
    EXPECT_EQ(state_int(restarted, "reg"), 1);
    EXPECT_EQ(state_int(restarted, "Fset"), 10300);
    EXPECT_EQ(state_int(restarted, "duty"), 25);
    EXPECT_EQ(state_int(restarted, "Fen"), 0);
    EXPECT_EQ(state_int(restarted, "gen_psc"), 0);
    EXPECT_EQ(state_int(restarted, "gen_arr"), 52000000 / 10300 - 1);
    EXPECT_EQ(state_int(restarted, "gen_ccr"), 75 * (52000000 / 10300) / 100);
    EXPECT_EQ(state_int(restarted, "gen_high_pct"), 0) << "the pin is not routed";
}
