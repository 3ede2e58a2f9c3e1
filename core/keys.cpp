/*
 * Polls the keys on request and times beeps by blocking delays.
 */
#include "core/keys.h"

#include "board/board.h"

volatile int key = 0;

void key_scan() {
    key = read_keys();
    if (key != 0) beep(1);
}

void beep(int data) {
    beeper(1);
    delay_us(data * 1000);
    beeper(0);
}
