// Output setpoints, their reference outputs and the output switch.
#pragma once

extern int Uset, Umax, Umin; // voltage setpoint and key limits, 10 mV
extern int Iset, Imax, Imin; // current setpoint and key limits, mA
extern volatile int oute;    // output state: 1 on, 0 off
