// The frequency screen and the duty screen of the signal generator.
#pragma once

// One tick of the frequency screen: the timebase, the setpoint and the
// actual frequency, the timer, the state and duty lines, the frequency
// step and the keys, in this order.
void frequency_screen_tick();

// One tick of the duty screen: its drawing, its keys, then the compare
// value, also in the tick in which Enter leaves it.
void duty_screen_tick();
