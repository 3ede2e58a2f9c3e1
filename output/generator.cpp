#include "output/generator.h"

#include "board/board.h"
#include "core/keys.h"
#include "display/cp1251.h"
#include "display/text.h"
#include "storage/settings.h"

int32_t Fset = 1000;
int32_t Fmax = 500000;
int32_t Fout = 0;
int KF1 = 800;
int KF2 = 650;
int KFd = 1;
int duty = 50;
int Fen = 0;

namespace {

// The timer counts at the core clock over the prescaler divisor. At 52 MHz
// the divisor base is 52000, the clock 52000000 and the clock in tenths of
// a hertz 520000000, which still fits a signed 32-bit value.
constexpr int32_t kDivisorBase = CORE_CLOCK_HZ / 1000;
constexpr int32_t kClockHz = CORE_CLOCK_HZ;
constexpr int32_t kClockTenths = int32_t(CORE_CLOCK_HZ) * 10;
static_assert(int64_t(CORE_CLOCK_HZ) * 10 <= INT32_MAX, "the clock in 0.1 Hz must fit 32 bits");

// The period register holds the period minus one in 16 bits. The longest
// period is kept at 65535 counts, so that a compare value equal to the
// period, a steady high level, still fits the 16-bit compare register.
constexpr int kLongestPeriod = 0xFFFF;

// The record holds the setpoint in 24 bits, so nothing larger is restored;
// below 1 Hz (a record of zeros gives 0) the timer runs at 1 Hz.
constexpr int32_t kHighestSetpoint = 0xFFFFFF;

int32_t timebase_frequency() {
    if (Fset < 1) return 1;
    if (Fset > kHighestSetpoint) return kHighestSetpoint;
    return Fset;
}

void draw_generator_off() {
    put_text(TXT("генератор выключ"), 5, 0);
}

void draw_generator_on() {
    LcdPutLine(TXT("генератор включ "), 5, 0, 1);
}

} // namespace

void timebase_computation() {
    int32_t f = timebase_frequency();
    int32_t t = (f * 100) / 3;
    if (t >= kDivisorBase)
        KF1 = 1;
    else
        KF1 = kDivisorBase / t;
    KF2 = (kClockHz / f) / KF1;
    // Just below the prescaled range (781-793 Hz at 52 MHz) the period
    // would pass 16 bits: the next divisor brings it back.
    while (KF2 > kLongestPeriod) {
        KF1 = KF1 + 1;
        KF2 = (kClockHz / f) / KF1;
    }
    Fout = (kClockTenths / KF1) / KF2;
}

int generator_compare() {
    // A restored duty above 100 counts as 100, a steady low level.
    int d = duty;
    if (d > 100) d = 100;
    if (d < 0) d = 0;
    return (100 - d) * KF2 / 100;
}

void timer_update() {
    gen_set_timebase(KF1, KF2);
    gen_set_compare(generator_compare());
}

void frequency_step() {
    KFd = Fset / 1000 + 1;
}

void compare_update() {
    gen_set_compare(generator_compare());
}

void generator_start() {
    timebase_computation();
    timer_update();
}

void frequency_keys() {
    if (key == KEY_UP) {
        if (Fset < Fmax) Fset = Fset + KFd;
    } else if (key == KEY_DOWN) {
        if (Fset > 1) Fset = Fset - KFd;
    } else if (key == KEY_STEP_UP) {
        if (Fmax - KFd * 100 > Fset) Fset = Fset + KFd * 100;
    } else if (key == KEY_STEP_DOWN) {
        if (KFd * 200 < Fset) Fset = Fset - KFd * 100;
    } else if (key == KEY_OUTPUT) {
        generator_toggle();
    }
}

void duty_keys() {
    if (key == KEY_STEP_DOWN) {
        if (duty < 100) duty = duty + 1;
    } else if (key == KEY_STEP_UP) {
        if (duty > 0) duty = duty - 1;
    } else if (key == KEY_UP) {
        duty = 100;
    } else if (key == KEY_DOWN) {
        duty = 50;
    } else if (key == KEY_OUTPUT) {
        generator_toggle();
    }
}

void generator_toggle() {
    if (Fen != 0) {
        Fen = 0;
        gen_pin(0);
        draw_generator_off();
    } else {
        Fen = 1;
        gen_pin(1);
        draw_generator_on();
    }
    save_const();
    beep(100);
    delay_us(400000);
}

void generator_state_line() {
    if (Fen != 0)
        draw_generator_on();
    else
        draw_generator_off();
}
