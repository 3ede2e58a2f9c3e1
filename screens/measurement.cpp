/*
 * Draws the supply's working screen over itself tick after tick and applies its keys. The drawing
 * parts print a template of blanks, zeros and punctuation and set the digits on top, which removes
 * old digits without clearing the display. Numbers pass through the shared buffer text, so each
 * itoa needs its put_text or LcdBigLine before the next conversion.
 */
#include "screens/measurement.h"

#include "board/board.h"
#include "core/keys.h"
#include "core/scratch.h"
#include "display/cp1251.h"
#include "display/lcd.h"
#include "display/text.h"
#include "measure/protection.h"
#include "measure/sampling.h"
#include "output/setpoints.h"
#include "screens/screens.h"

namespace {

constexpr uint8_t kNormal = 0;
constexpr uint8_t kInverted = 1;

// The label of the setpoint that the keys adjust is inverted.
void draw_voltage_setpoint() {
    // Uset counts hundredths of a volt: 1250 is drawn as 12 before the dot and 50 after it.
    LcdPutLine(TXT("напр"), 0, 3, reg == REG_VOLTAGE ? kInverted : kNormal);
    put_text(TXT("  .0 "), 1, 0);
    put_small_field(Uset / 100, 1, 6, 2);
    put_small_field(Uset % 100, 1, 24, 2);
}

void draw_current_setpoint() {
    if (reg == REG_CURRENT)
        LcdPutLine(TXT("ток "), 2, 3, kInverted);
    else
        put_text(TXT("ток"), 2, 3);
    put_text(TXT(" .00 "), 3, 0);
    // Iset counts milliamperes: 1500 gives 1 here and 500 behind the dot.
    itoa(Iset / 1000, text);
    put_text(text, 3, 0);
    put_small_field(Iset % 1000, 3, 24, 3);
}

void draw_voltage(int volts) {
    LcdBigLine(TXT("  "), 0, 36, kNormal);
    LcdBigLine(TXT("0 "), 0, 64, kNormal);
    put_big_field(volts / 100, 0, 47, 2);
    put_text(TXT("_"), 1, 58);
    put_text(TXT("B"), 1, 88);
    put_big_field(volts % 100, 0, 75, 2);
}

void draw_current(int amps) {
    LcdBigLine(TXT("0"), 2, 36, kNormal);
    LcdBigLine(TXT("00 "), 2, 53, kNormal);
    itoa(amps / 1000, text);
    LcdBigLine(text, 2, 36, kNormal);
    put_text(TXT("_"), 3, 47);
    put_text(TXT("A"), 3, 88);
    put_big_field(amps % 1000, 2, 75, 3);
}

// A bar of one lit column per 20 mA of the latest sample; the last column
// stays dark.
void draw_current_bar() {
    // draw_bar reads its lit count from the shared temp, so it is set just before the call. A
    // sample of 1000 lights 50 columns; from 1900 up the clamp holds 95.
    temp = bar / 20;
    if (temp >= 95) temp = 95;
    draw_bar(0, 96);
}

void draw_temperature_and_mode() {
    put_text(TXT("  . C"), 5, 0);
    // therm counts tenths of a degree: 253 shows 25 and 3.
    itoa(therm / 10, text);
    put_text(text, 5, 0);
    itoa(therm % 10, text);
    put_text(text, 5, 18);
    put_text(g_sw != 0 ? TXT("триггер") : TXT("огр ток"), 5, 48);
}

void draw_load_resistance() {
    put_text(TXT("R    ом"), 6, 0);
    int ohms = load_resistance();
    // The value 9999 stands for no figure to show and becomes four dashes.
    if (ohms == 9999) {
        for (int k = 0; k < 4; ++k) text[k] = '-';
        text[4] = 0;
        put_text(text, 6, 6);
    } else {
        put_small_field(ohms, 6, 24, 4);
    }
}

} // namespace

void voltage_screen_keys() {
    if (key == KEY_ENTER)
        common_exit();
    else
        voltage_keys();
    set_uref(voltage_screen_reference());
}

void current_screen_keys() {
    if (key == KEY_ENTER)
        common_exit();
    else
        current_keys();
    set_iref(current_screen_reference());
}

void measurement_screen_draw() {
    draw_voltage_setpoint();
    draw_current_setpoint();
    draw_voltage(averaged_voltage());
    draw_current(averaged_current());
    draw_current_bar();
    draw_temperature_and_mode();
    draw_load_resistance();
}

void mah_text() {
    put_text(TXT("      мач"), 6, 42);
    // Cmem adds up milliampere-seconds, so 7200 shows as 2. Only the drawn figure is divided; the
    // remainder stays in Cmem.
    put_small_field(Cmem / 3600, 6, 70, 5);
}
