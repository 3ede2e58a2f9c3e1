// Screen numbers, the state of the screens and the screen change.
#pragma once

constexpr int REG_MENU = 0;
constexpr int REG_VOLTAGE = 1;
constexpr int REG_CURRENT = 2;
constexpr int REG_PROTECTION = 3;
constexpr int REG_FREQUENCY = 4;
constexpr int REG_DUTY = 5;

extern int reg;            // screen shown
extern volatile int m_ptr; // menu cursor, 1-5
extern volatile int g_ptr; // protection mode cursor, 1-2

// A screen change: the new screen number, no key left for it to act on,
// the display cleared and a half-second pause.
void change_screen(int to);

// The Enter key of every screen but the menu: back to the menu.
void common_exit();

// A bar on page 4 from column clm, `columns` columns wide, of which the first
// `temp` are lit; `i` counts the columns.
void draw_bar(int clm, int columns);
