// The interactive front end's pieces that need no terminal: how key presses
// of a terminal become holds of the unit's keys, the generator's readout and
// the picture of the LCD.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/host/clock.h"
#include "sim/models/power_stage.h"
#include "sim/models/timer_pins.h"
#include "sim/unit/key_hold.h"
#include "sim/windows/terminal.h"

namespace {

// KeyHold takes its times in clock cycles, while the tests state theirs in milliseconds and
// multiply by this.
constexpr uint64_t kMs = sim::kCyclesPerSecond / 1000;
constexpr uint64_t kScan = 100 * kMs;
// Key codes are separate bits, so a scan's result can be tested with a mask.
constexpr int kUp = 1, kDown = 16;

struct Press {
    uint64_t at_ms;
    int code;
};

// Presses every `step_ms` from `from_ms` to `to_ms`, as a terminal's auto-repeat.
std::vector<Press> repeat(int code, uint64_t from_ms, uint64_t to_ms, uint64_t step_ms = 30) {
    // The end is included only when a step lands on it: 500 to 1000 by 30 makes its last press at
    // 980.
    std::vector<Press> p;
    for (uint64_t t = from_ms; t <= to_ms; t += step_ms) p.push_back({t, code});
    return p;
}

// Runs the presses against key scans every 100 ms from `phase_ms` (none before
// `first_scan_ms`: a firmware busy in a wait) and counts the scans that find
// `code` down.
int scans_finding(const std::vector<Press>& presses, int code, uint64_t phase_us,
                  uint64_t first_scan_ms = 0) {
    sim::KeyHold hold(120 * kMs, kScan);
    size_t next = 0;
    int found = 0;
    // Multiplying before dividing keeps the phase's microseconds. The scans run to 5 s, far past
    // the last press of every case, so a hold that never ended would raise the count.
    for (uint64_t scan = phase_us * kMs / 1000; scan < 5000 * kMs; scan += kScan) {
        // Presses up to and including the scan's moment go in first, in time order, so the list
        // has to be sorted by time.
        while (next < presses.size() && presses[next].at_ms * kMs <= scan) {
            hold.press(presses[next].code, presses[next].at_ms * kMs);
            ++next;
        }
        // A skipped scan neither asks for the keys nor reports a read, yet its presses have
        // already reached the hold.
        if (scan < first_scan_ms * kMs) continue;
        int held = hold.held(scan);
        if (held & code) ++found;
        // Tells the hold what this scan saw; a press waits for such a read before it may end.
        hold.read(held, scan);
    }
    return found;
}

// A hold lasts 120 ms past its last press and is rounded up to whole scans: repeats to 810 ms end
// at 930 ms, which makes ten scans at any phase. In the last case the lone press gives one scan,
// and the repeats from 500 to 980 ms end at 1100 ms, which gives six.
TEST(KeyHold, PressesBecomeHoldsOfWholeKeyScans) {
    struct Case {
        const char* what;
        std::vector<Press> presses;
        int scans;
    };
    auto join = [](std::vector<Press> a, const std::vector<Press>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Case> cases = {
        {"a lone press is one step", {{0, kUp}}, 1},
        {"two presses 300 ms apart are two steps", {{0, kUp}, {300, kUp}}, 2},
        {"auto-repeat for 0.81 s: down 0.93 s, ten scans", repeat(kUp, 0, 810), 10},
        {"auto-repeat for 0.33 s: five scans", repeat(kUp, 0, 330), 5},
        {"slow auto-repeat, every 100 ms for 0.8 s", repeat(kUp, 0, 800, 100), 10},
        {"a press, the terminal's repeat delay, repeats from 0.5 to 0.98 s: 0.6 s down",
         join({{0, kUp}}, repeat(kUp, 500, 1000)), 1 + 6},
    };
    for (const Case& c : cases)
        for (uint64_t phase_us = 0; phase_us < 100000; phase_us += 3137)
            EXPECT_EQ(scans_finding(c.presses, kUp, phase_us), c.scans)
                << c.what << ", scans from " << phase_us << " us";
}

TEST(KeyHold, APressWaitsForTheFirmwareToReadIt) {
    // The firmware is in a 0.5 s wait: a short press is still seen once, and a
    // hold that ended meanwhile gives one step when the scans resume.
    EXPECT_EQ(scans_finding({{0, kUp}}, kUp, 20000, 500), 1);
    // The last press is at 90 ms, so the hold would be over at 210 ms, but the first scan that
    // reads comes at 520 ms.
    EXPECT_EQ(scans_finding(repeat(kUp, 0, 90), kUp, 20000, 500), 1);
}

TEST(KeyHold, AnotherKeyEndsTheHoldAtOnce) {
    auto presses = repeat(kUp, 0, 600);
    presses.push_back({610, kDown});
    // Without the other key the hold would last to 720 ms and the scan at 650 ms would find it
    // too.
    EXPECT_EQ(scans_finding(presses, kUp, 50000), 6); // scans at 50 ... 550 ms
    EXPECT_EQ(scans_finding(presses, kDown, 50000), 1);

    sim::KeyHold hold(120 * kMs, kScan);
    hold.press(kUp, 0);
    hold.press(kUp, 30 * kMs);
    hold.release();
    EXPECT_EQ(hold.held(40 * kMs), 0);
    // UINT64_MAX stands for no release pending.
    EXPECT_EQ(hold.release_at(), UINT64_MAX);
}

// The defaults describe a running output: pin on the timer, main output on. A case changes one of
// them to switch it off.
sim::Chip generator(uint16_t psc, uint16_t arr, uint16_t ccr, uint8_t af = 5, bool moe = true) {
    sim::Chip c;
    c.gen_psc = psc;
    c.gen_arr = arr;
    c.gen_ccr = ccr;
    c.pa6_af = af;
    c.gen_moe = moe;
    return c;
}

// The rate is 52 MHz / ((psc + 1) * (arr + 1)): 51 and 999 give 52 * 1000 cycles, so 1 kHz. The
// duty is ccr / (arr + 1), held at 100 % when the compare value is past the period. An output that
// is off still reports both.
TEST(GeneratorReadout, FrequencyDutyAndSteadyLevels) {
    struct Case {
        const char* what;
        sim::Chip chip;
        bool on, steady, level;
        double hz, duty;
    };
    for (const Case& c : {
             Case{"1 kHz, half", generator(51, 999, 500), true, false, true, 1000, 50},
             Case{"1 Hz", generator(999, 51999, 13000), true, false, true, 1, 25},
             Case{"fastest", generator(0, 103, 52), true, false, true, 500000, 50},
             Case{"compare 0: low", generator(51, 999, 0), true, true, false, 1000, 0},
             Case{"compare past the period: high", generator(51, 999, 1200), true, true, true, 1000,
                  100},
             Case{"pin not on the timer", generator(51, 999, 500, 0), false, false, true, 1000, 50},
             Case{"main output off", generator(51, 999, 500, 5, false), false, false, true, 1000,
                  50},
         }) {
        sim::GeneratorReadout g = sim::generator_readout(c.chip);
        EXPECT_EQ(g.on, c.on) << c.what;
        EXPECT_EQ(g.steady, c.steady) << c.what;
        EXPECT_EQ(g.level, c.level) << c.what;
        EXPECT_NEAR(g.hz, c.hz, 1e-6) << c.what;
        EXPECT_NEAR(g.duty_pct, c.duty, 1e-9) << c.what;
    }
}

TEST(LcdPicture, EachScaleDrawsThePixelsWhereTheyAre) {
    using sim::LcdScale;
    // Captures by value, because the returned function outlives the call's px and py.
    auto only = [](int px, int py) { return [=](int x, int y) { return x == px && y == py; }; };

    auto rows = sim::lcd_rows(LcdScale::Braille, [](int, int) { return false; });
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[0], std::u32string(48, U'\u2800'));
    struct Dot {
        int x, y;
        size_t row, col;
        char32_t cell;
    };
    // A Braille cell covers 2 by 4 pixels, so the 96 by 72 picture takes 48 by 18 cells. Pixel
    // (10, 6) falls in column 5, row 1, at the left of the cell's third line, which is dot 3, or
    // 0x04.
    for (Dot d : {Dot{0, 0, 0, 0, U'\u2801'}, Dot{0, 3, 0, 0, U'\u2840'},
                  Dot{1, 0, 0, 0, U'\u2808'}, Dot{1, 3, 0, 0, U'\u2880'},
                  Dot{95, 71, 17, 47, U'\u2880'}, Dot{10, 6, 1, 5, U'\u2804'}}) {
        rows = sim::lcd_rows(LcdScale::Braille, only(d.x, d.y));
        EXPECT_EQ(rows[d.row][d.col], d.cell) << d.x << "," << d.y;
        EXPECT_EQ(std::count(rows[d.row].begin(), rows[d.row].end(), U'\u2800'), 47);
    }
    rows = sim::lcd_rows(LcdScale::Braille, [](int, int) { return true; });
    EXPECT_EQ(rows[17], std::u32string(48, U'\u28ff'));

    rows = sim::lcd_rows(LcdScale::HalfBlock, only(5, 3));
    ASSERT_EQ(rows.size(), 36u);
    EXPECT_EQ(rows[1].size(), 96u);
    // One character holds two pixel rows: row 3 is the lower half of text row 1, and row 2 its
    // upper half.
    EXPECT_EQ(rows[1][5], U'\u2584');
    EXPECT_EQ(rows[1][4], U' ');
    EXPECT_EQ(sim::lcd_rows(LcdScale::HalfBlock, only(5, 2))[1][5], U'\u2580');

    rows = sim::lcd_rows(LcdScale::FullBlock, only(5, 3));
    ASSERT_EQ(rows.size(), 72u);
    // A pixel is two characters wide here, so x = 5 fills columns 10 and 11 with a blank on either
    // side.
    EXPECT_EQ(rows[3].substr(9, 4), U" \u2588\u2588 ");
}

TEST(LoadSteps, NeighbouringE24Values) {
    struct Case {
        double from;
        int direction;
        double to;
    };
    // A value between two steps, such as 12.5, goes to the nearest one in the direction asked for.
    // 9.1 to 10 crosses a decade, and the ends, 0.1 and 100e3, stay where they are.
    for (Case c : {Case{10, +1, 11}, Case{10, -1, 9.1}, Case{9.1, +1, 10}, Case{1000, -1, 910},
                   Case{4.7, +1, 5.1}, Case{2.2, -1, 2.0}, Case{12.5, +1, 13}, Case{12.5, -1, 12},
                   Case{0.1, -1, 0.1}, Case{100e3, +1, 100e3}})
        EXPECT_NEAR(sim::next_load_step(c.from, c.direction), c.to, c.to * 1e-9)
            << c.from << " " << c.direction;
}

} // namespace
