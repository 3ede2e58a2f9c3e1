// The measurement screen, shared by the voltage screen and the current
// screen: setpoints, averaged voltage and current, current bar, temperature,
// protection mode, load resistance and charge.
#pragma once

// Tick steps of the two screens: the keys, then the reference of the
// screen's setpoint, written in every tick whatever the key.
void voltage_screen_keys();
void current_screen_keys();

// The whole screen but the charge, redrawn in place every tick.
void measurement_screen_draw();

// The charge in mAh, once a second.
void mah_text();
