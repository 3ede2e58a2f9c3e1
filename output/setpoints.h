// Output setpoints, their reference outputs and the output switch.
#pragma once

extern int Uset, Umax, Umin; // voltage setpoint and key limits, 10 mV
extern int Iset, Imax, Imin; // current setpoint and key limits, mA
extern volatile int oute;    // output state: 1 on, 0 off

// The references written once at start-up, from the restored setpoints.
void startup_references();

// Compare values of the two screens' formulas.
int voltage_screen_reference();
int current_screen_reference();

// Key handling of the voltage and current screens: the four setpoint keys
// and the Output key (the Enter key belongs to the screen change).
void voltage_keys();
void current_keys();

// The output switched off or on, and page 7 saying so.
void switch_output_off();
void switch_output_on();

// The Output key of the voltage and current screens.
void output_toggle();

// Switches the output off if it is on, and says so on page 7.
void output_off();

// Page 7 at the end of every tick: the output state.
void status_line();

// A compare count brought into the reference timer's range: the formulas
// go below zero at the lowest setpoints, which would wrap in 16 bits.
int reference_count(int count);
