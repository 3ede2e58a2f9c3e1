// Keys and beeper.
#pragma once

// Key codes; several keys down give the OR of their codes.
constexpr int KEY_UP = 1;
constexpr int KEY_STEP_UP = 2;
constexpr int KEY_ENTER = 4;
constexpr int KEY_STEP_DOWN = 8;
constexpr int KEY_DOWN = 16;
constexpr int KEY_OUTPUT = 32;

extern volatile int key; // key code of the current tick

// Reads the keys into `key`; a key down clicks for 1 ms.
void key_scan();

// Sounds the 1 kHz tone for `data` ms, waiting meanwhile.
void beep(int data);
