// The signal generator: timebase, compare value, the keys of its two screens,
// the toggle, and the pin model that shows what reaches PA6.
#include "tests/fixtures/bench_fixture.h"

#include <cstdint>

#include "board/board.h"
#include "core/keys.h"
#include "output/generator.h"
#include "screens/generator_screens.h"
#include "screens/screens.h"
#include "sim/host/chip.h"
#include "sim/models/eeprom.h"
#include "sim/models/lcd_controller.h"
#include "sim/models/timer_pins.h"

using Generator = BenchTest;

namespace {

// A setpoint in hertz with the clock divisor, the period in counts and the resulting frequency in
// tenths of a hertz.
struct Timebase {
    int32_t fset;
    int kf1, kf2;
    int32_t fout;
};

// Works through the firmware's globals: Fset is overwritten and stays so, and the results are read
// back from KF1, KF2 and Fout.
Timebase timebase_of(int32_t fset) {
    Fset = fset;
    timebase_computation();
    return {fset, KF1, KF2, Fout};
}

// One tick of a generator screen with a key, as the tick work gives it.
void frequency_tick_with(int code) {
    // The code goes straight into the global, past the keypad scan, so one call is one press and a
    // combination is the codes ORed together.
    key = code;
    frequency_screen_tick();
}

void duty_tick_with(int code) {
    key = code;
    duty_screen_tick();
}

} // namespace

// Integer division drops the remainders: 300000 Hz gives 52000000 / 300000 = 173 counts, and
// 520000000 / 173 is 3005780 tenths, or 300578.0 Hz. With so few counts Fout moves visibly away
// from the setpoint.
TEST_F(Generator, TimebaseTableRowByRow) {
    const Timebase rows[] = {
        {1, 1575, 33015, 10},
        {2, 787, 33036, 20},
        {3, 520, 33333, 30},
        {10, 156, 33333, 100},
        {100, 15, 34666, 1000},
        {780, 2, 33333, 7800},
        {794, 1, 65491, 7940},
        {1000, 1, 52000, 10000},
        {1559, 1, 33354, 15590},
        {1560, 1, 33333, 15600},
        {100000, 1, 520, 1000000},
        {300000, 1, 173, 3005780},
        {500000, 1, 104, 5000000},
        {500499, 1, 103, 5048543},
        // a blank record
        {16777215, 1, 3, 173333333},
    };
    for (const Timebase& row : rows) {
        Timebase got = timebase_of(row.fset);
        EXPECT_EQ(got.kf1, row.kf1) << row.fset;
        EXPECT_EQ(got.kf2, row.kf2) << row.fset;
        EXPECT_EQ(got.fout, row.fout) << row.fset;
    }
}

// The sweep ends at 500499 because the Up key still acts at 499999 and adds 500 there. The
// registers hold KF1 and KF2 less one, so a zero in either would wrap to 65535 in sixteen bits.
TEST_F(Generator, EveryReachableSetpointFitsTheSixteenBitRegisters) {
    for (int32_t f = 1; f <= 500499; ++f) {
        Timebase t = timebase_of(f);
        ASSERT_GE(t.kf1, 1) << f;
        ASSERT_LE(t.kf1 - 1, 0xFFFF) << f;
        ASSERT_GE(t.kf2, 2) << f;
        ASSERT_LE(t.kf2 - 1, 0xFFFF) << f;
        // Fout is what the registers actually give
        ASSERT_EQ(t.fout, int32_t(int64_t(CORE_CLOCK_HZ) * 10 / (int64_t(t.kf1) * t.kf2))) << f;
    }
}

// From 781 to 793 Hz the count is too long for one sixteen-bit period: 52000000 / 793 is 65573,
// above 65536, while 794 Hz gives 65491 and fits with a divisor of 1. So the divisor must be 2
// here; at 781 Hz, 66581 / 2 is 33290 counts.
TEST_F(Generator, BandBelowThePrescaledRangeTakesTheNextDivisor) {
    for (int32_t f = 781; f <= 793; ++f) {
        Timebase t = timebase_of(f);
        EXPECT_EQ(t.kf1, 2) << f;
        EXPECT_EQ(t.kf2, (CORE_CLOCK_HZ / f) / 2) << f;
        EXPECT_NEAR(t.fout, f * 10, f / 100 + 1) << "within 0.1 % of the setpoint at " << f;
    }
    Fset = 781;
    frequency_tick_with(0);
    EXPECT_EQ(sim::chip.gen_psc, 1);
    EXPECT_EQ(sim::chip.gen_arr, 33290 - 1);
    EXPECT_EQ(sim::chip.gen_ccr, 33290 / 2);
    EXPECT_EQ(Fout, 7810);
}

// A setpoint of 0 gets the divisor and period of 1 Hz, since the clock cannot be divided by it,
// yet Fset itself is not corrected. With KFd at 1, Up leads out to 1 Hz, and Down must not go
// negative.
TEST_F(Generator, SetpointZeroFromARecordRunsTheTimerAtOneHertz) {
    Fset = 0;
    frequency_tick_with(0);
    EXPECT_EQ(KF1, 1575);
    EXPECT_EQ(KF2, 33015);
    EXPECT_EQ(Fout, 10);
    EXPECT_EQ(Fset, 0) << "the setpoint shows what the record held";
    EXPECT_EQ(KFd, 1);
    frequency_tick_with(KEY_DOWN);
    EXPECT_EQ(Fset, 0);
    frequency_tick_with(KEY_UP);
    EXPECT_EQ(Fset, 1);
}

// The compare value is 100 - duty percent of KF2, rounded down: 10300 Hz has 5048 counts, and 75 *
// 5048 / 100 is 3786. The compare value sets the high time, so a larger duty means a shorter high
// time.
TEST_F(Generator, CompareValueOfTheDuty) {
    struct Case {
        int32_t fset;
        int duty, compare;
    };
    const Case cases[] = {
        {1000, 50, 26000},
        {1000, 25, 39000},
        {1000, 100, 0},
        {1000, 0, 52000},
        {10300, 25, 3786},
        {1, 0, 33015},
        // only from a record: a duty above 100 holds the pin low
        {1000, 101, 0},
        {1000, 255, 0},
    };
    for (const Case& c : cases) {
        Fset = c.fset;
        duty = c.duty;
        // KF2 has to be computed first, because the compare value is a share of it.
        timebase_computation();
        timer_update();
        EXPECT_EQ(generator_compare(), c.compare) << c.fset << " Hz, " << c.duty << " %";
        EXPECT_EQ(sim::chip.gen_ccr, c.compare) << c.fset << " Hz, " << c.duty << " %";
    }
}

// Up and Down move by KFd, which is Fset / 1000 + 1 in these rows, and the step keys by 100 times
// that: 449999 has KFd 450 and rises by 45000. The guards look at the setpoint before the step, so
// 499999 may still pass 500000 and land on 500499.
TEST_F(Generator, FrequencyKeysGuardsAndSteps) {
    struct Case {
        int32_t before;
        int key;
        int32_t after;
    };
    const Case cases[] = {
        {1000, KEY_UP, 1002},
        {1000, KEY_DOWN, 998},
        {1000, KEY_STEP_UP, 1200},
        {1000, KEY_STEP_DOWN, 800},
        {999, KEY_UP, 1000},
        {2, KEY_DOWN, 1},
        {1, KEY_DOWN, 1},
        {200, KEY_STEP_DOWN, 200},
        {201, KEY_STEP_DOWN, 101},
        {499999, KEY_UP, 500499},
        {500499, KEY_UP, 500499},
        {449999, KEY_STEP_UP, 494999},
        {454000, KEY_STEP_UP, 499500},
        {455000, KEY_STEP_UP, 455000},
        // the upper guards at equality
        {500000, KEY_UP, 500000},
        {454500, KEY_STEP_UP, 454500},
        {1000, KEY_UP | KEY_DOWN, 1000},
        {1000, 0, 1000},
        // a restored setpoint above the limit stays usable
        {600000, KEY_UP, 600000},
        {600000, KEY_STEP_UP, 600000},
        {600000, KEY_DOWN, 599399},
    };
    for (const Case& c : cases) {
        Fset = c.before;
        frequency_tick_with(c.key);
        EXPECT_EQ(Fset, c.after) << "key " << c.key << " from " << c.before;
    }
}

TEST_F(Generator, ChangedSetpointReachesTheTimerAtTheNextTick) {
    Fset = 1000;
    frequency_tick_with(KEY_STEP_UP);
    EXPECT_EQ(Fset, 1200);
    EXPECT_EQ(sim::chip.gen_arr, 52000 - 1) << "this tick's timer update came before the keys";
    frequency_tick_with(0);
    EXPECT_EQ(sim::chip.gen_arr, 52000000 / 1200 - 1);
    EXPECT_EQ(sim::chip.gen_psc, 0);
}

// Step-down raises duty and Step-up lowers it, so the high share of the pin, 100 less duty,
// follows the key's direction. Up and Down jump to 100 and 50.
TEST_F(Generator, DutyKeys) {
    Fset = 1000;
    timebase_computation();
    struct Case {
        int before, key, after;
    };
    const Case cases[] = {
        {50, KEY_STEP_DOWN, 51},
        {100, KEY_STEP_DOWN, 100},
        {50, KEY_STEP_UP, 49},
        {0, KEY_STEP_UP, 0},
        {7, KEY_UP, 100},
        {7, KEY_DOWN, 50},
        {30, KEY_UP | KEY_DOWN, 30},
        // a restored duty above 100 stays usable
        {255, KEY_STEP_DOWN, 255},
        {255, KEY_STEP_UP, 254},
        {255, KEY_DOWN, 50},
    };
    for (const Case& c : cases) {
        duty = c.before;
        // A marker that no row can produce: with 52000 counts each compare value here is a
        // multiple of 520. The check below thus shows that the tick wrote the register, and did so
        // after the key changed duty.
        sim::chip.gen_ccr = 12345;
        duty_tick_with(c.key);
        EXPECT_EQ(duty, c.after) << "key " << c.key << " from " << c.before;
        EXPECT_EQ(sim::chip.gen_ccr, generator_compare()) << "the compare update runs every tick";
    }
    duty_tick_with(KEY_UP);
    EXPECT_EQ(sim::chip.gen_ccr, 0) << "100 % holds the pin low";
    duty = 0;
    duty_tick_with(0);
    EXPECT_EQ(sim::chip.gen_ccr, 52000) << "0 % holds it high";
}

TEST_F(Generator, EnterLeavesEitherScreenAfterItsTimerWrite) {
    reg = REG_FREQUENCY;
    Fset = 2000;
    frequency_tick_with(KEY_ENTER);
    EXPECT_EQ(reg, REG_MENU);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(Fset, 2000);
    EXPECT_EQ(sim::chip.gen_arr, 26000 - 1);

    reg = REG_DUTY;
    duty = 10;
    // Cleared so that the 23400 expected below can only come from this tick; KF2 is still 26000
    // from the frequency tick.
    sim::chip.gen_ccr = 0;
    uint64_t t0 = sim::now();
    duty_tick_with(KEY_ENTER);
    EXPECT_EQ(reg, REG_MENU);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(duty, 10);
    EXPECT_EQ(sim::chip.gen_ccr, 90 * 26000 / 100) << "the compare update runs as it leaves";
    EXPECT_GE(sim::now() - t0, 500000ull * 84) << "the half-second wait";
}

TEST_F(Generator, OutputKeyTogglesThePinAndSaves) {
    for (int reg_shown : {REG_FREQUENCY, REG_DUTY}) {
        sim::reset_bench();
        init_gpio(); // the save goes out on the bus pins
        reg = reg_shown;
        uint32_t writes = sim::eeprom_write_cycles();
        uint64_t t0 = sim::now();
        if (reg_shown == REG_FREQUENCY)
            frequency_tick_with(KEY_OUTPUT);
        else
            duty_tick_with(KEY_OUTPUT);
        EXPECT_EQ(Fen, 1);
        EXPECT_EQ(sim::chip.pa6_af, 5);
        EXPECT_EQ(reg, reg_shown);
        EXPECT_EQ(sim::eeprom_write_cycles(), writes + 1) << "the record saved";
        EXPECT_EQ(sim::beep_record.beeps, 1u);
        // The beep waits 100000 units of 84 cycles, and 8400000 cycles at 52 MHz are 161538 us.
        EXPECT_EQ(sim::beep_record.last_length_us, 161538u); // beep(100)
        // the beep and the further 0.4 s wait, in delay_us units of 84 cycles
        EXPECT_GE(sim::now() - t0, 500000ull * 84);
        if (reg_shown == REG_FREQUENCY)
            frequency_tick_with(KEY_OUTPUT);
        else
            duty_tick_with(KEY_OUTPUT);
        EXPECT_EQ(Fen, 0);
        EXPECT_EQ(sim::chip.pa6_af, 0);
        EXPECT_EQ(sim::beep_record.beeps, 2u);
    }
}

TEST_F(Generator, DutyBarIsHalfAColumnPerPercent) {
    struct Case {
        int duty, lit;
    };
    for (Case c :
         {Case{50, 25}, Case{100, 50}, Case{1, 0}, Case{0, 0}, Case{25, 12}, Case{255, 50}}) {
        sim::reset_bench();
        duty = c.duty;
        duty_tick_with(0);
        int lit = 0;
        // Columns 23 to 72 are the 50 columns of a full bar. The lit length is duty / 2 rounded
        // down, so 25 lights 12, and 255 is held to 50.
        for (int col = 23; col <= 72; ++col) {
            uint8_t b = sim::lcd_byte(4, col);
            ASSERT_TRUE(b == 0x7C || b == 0x00) << "duty " << c.duty << " column " << col;
            if (b == 0x7C) {
                EXPECT_EQ(col, 23 + lit) << "the bar is one run from column 23";
                ++lit;
            }
        }
        EXPECT_EQ(lit, c.lit) << "duty " << c.duty;
    }
}

TEST_F(Generator, StateLineInvertedWhileTheGeneratorIsOn) {
    // column 5 is the spacing column of the first cell: lit only when inverted
    reg = REG_FREQUENCY;
    frequency_tick_with(0);
    EXPECT_EQ(sim::lcd_byte(5, 5), 0x00);
    frequency_tick_with(KEY_OUTPUT);
    EXPECT_EQ(sim::lcd_byte(5, 5), 0xFF) << "the toggle draws the on text inverted";
    reg = REG_DUTY;
    duty_tick_with(0);
    EXPECT_EQ(sim::lcd_byte(5, 5), 0xFF) << "the duty screen redraws it";
    duty_tick_with(KEY_OUTPUT);
    EXPECT_EQ(sim::lcd_byte(5, 5), 0x00);
}

// The frequency in tenths is 520000000 / ((psc + 1) * (arr + 1)), and the high share is ccr / (arr
// + 1) to the nearest percent: 51 of 103 counts is 49.5 and reads 50. A steady level has frequency
// 0 but keeps its 0 or 100 %; a pin without routing or output stage reads 0 for both.
TEST_F(Generator, PinModelReadsTheRegistersAndTheRouting) {
    struct Case {
        uint16_t psc, arr, ccr;
        uint8_t af;
        bool moe;
        int64_t tenths;
        int pct;
    };
    const Case cases[] = {
        {0, 51999, 26000, 5, true, 10000, 50}, // 1 kHz, 50 %
        {0, 5047, 3786, 5, true, 103011, 75},  // 10300 Hz at 25 % duty
        {1574, 33014, 16507, 5, true, 10, 50}, // 1 Hz
        {0, 102, 51, 5, true, 5048543, 50},    // the top of the key range
        {0, 51999, 26000, 0, true, 0, 0},      // not routed
        {0, 51999, 26000, 5, false, 0, 0},     // output stage off
        {0, 51999, 0, 5, true, 0, 0},          // steady low
        {0, 51999, 52000, 5, true, 0, 100},    // steady high
        {0, 51999, 65535, 5, true, 0, 100},    // compare past the period
    };
    for (const Case& c : cases) {
        sim::chip.gen_psc = c.psc;
        sim::chip.gen_arr = c.arr;
        sim::chip.gen_ccr = c.ccr;
        sim::chip.pa6_af = c.af;
        sim::chip.gen_moe = c.moe;
        EXPECT_EQ(sim::gen_pin_tenths_hz(), c.tenths) << c.psc << "/" << c.arr << "/" << c.ccr;
        EXPECT_EQ(sim::gen_pin_high_pct(), c.pct) << c.psc << "/" << c.arr << "/" << c.ccr;
    }
}

// The power-up values are those of 1000 Hz at 50 %: 52000 counts, and half of them as the compare
// value. The timer is set up already, but with Fen at 0 it is not routed, so the pin reads 0 Hz
// and 0 % high.
TEST_F(Generator, TimerRunsAtTheRestoredSettingsFromPowerUp) {
    auto s = last_state(run_script_ok("wait 50ms\nprint state\n"));
    EXPECT_EQ(state_int(s, "reg"), REG_VOLTAGE);
    EXPECT_EQ(state_int(s, "KF1"), 1);
    EXPECT_EQ(state_int(s, "KF2"), 52000);
    EXPECT_EQ(state_int(s, "Fout"), 10000);
    EXPECT_EQ(state_int(s, "gen_psc"), 0);
    EXPECT_EQ(state_int(s, "gen_arr"), 51999);
    EXPECT_EQ(state_int(s, "gen_ccr"), 26000);
    EXPECT_EQ(state_int(s, "Fen"), 0);
    EXPECT_EQ(state_int(s, "gen_pin"), 0);
    EXPECT_EQ(state_int(s, "gen_high_pct"), 0);
    EXPECT_EQ(s["gen_hz"], "0.0");
}
