// The generator end to end in the scenario runner: from power-up through the
// menu to the two generator screens, checked at the pin.
#include "bench_fixture.h"

#include <string>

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
)";

std::string tenths_text(long long tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace

TEST_F(GeneratorEndToEnd, TenKilohertzAtQuarterDutyOnThePin) {
    std::string out = run_script_ok(kTenKilohertzAtQuarterDuty);
    auto on_frequency_screen = last_state(out.substr(0, out.find("time_us", 1)));
    EXPECT_EQ(state_int(on_frequency_screen, "reg"), 4);
    EXPECT_EQ(state_int(on_frequency_screen, "Fset"), 10300);
    EXPECT_EQ(state_int(on_frequency_screen, "Fen"), 1);
    EXPECT_EQ(state_int(on_frequency_screen, "gen_high_pct"), 50);

    auto s = last_state(out);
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
}
