#include "core/info_screen.h"

#include "board/board.h"
#include "core/keys.h"
#include "display/cp1251.h"
#include "display/text.h"
#include "storage/settings.h"

namespace {

void draw_stamp_byte(int index, uint8_t line, uint8_t clm) {
    itoa(reserv[index], text);
    put_text(text, line, clm);
}

} // namespace

void info_screen() {
    put_text(TXT("лаб блок питания"), 1, 0);
    // the date stamp, day first
    draw_stamp_byte(2, 3, 0);
    draw_stamp_byte(1, 3, 15);
    draw_stamp_byte(0, 3, 30);
    put_text(TXT("VER "), 5, 0);
    draw_stamp_byte(3, 5, 30);
    draw_stamp_byte(4, 5, 40);
    draw_stamp_byte(5, 5, 50);
    itoa(PowOn, text);
    put_text(TXT("включалось "), 7, 0);
    put_text(text, 7, 72);
    beep(100);
    delay_us(1000000);
    // until any key reads down; the key is left for the main loop
    while (read_keys() == 0) {}
}
