// The square-wave generator on TIM16 channel 1.
#pragma once

#include <stdint.h>

extern int32_t Fset; // frequency setpoint, Hz
extern int32_t Fmax; // upper limit in the guards of the raising keys, Hz
extern int32_t Fout; // frequency the timer produces, 0.1 Hz
extern int KF1;      // prescaler divisor
extern int KF2;      // period in timer counts
extern int KFd;      // frequency step, Hz
extern int duty;     // duty setting, percent
extern int Fen;      // generator output: 1 on, 0 off

// Prescaler divisor, period and actual frequency from the setpoint.
void timebase_computation();

// The timer at the computed timebase and the duty's compare value.
void timer_update();

// The step of the frequency keys at the present setpoint.
void frequency_step();

// Compare value of the duty setting against the period KF2.
int generator_compare();

// The duty screen's write of the compare value alone.
void compare_update();

// The timer at the restored frequency and duty, once at start-up.
void generator_start();

// Key handling of the frequency and duty screens: every key but Enter,
// which belongs to the screen change.
void frequency_keys();
void duty_keys();

// The Output key of the two generator screens.
void generator_toggle();

// Page 5 of the two generator screens: the generator's state.
void generator_state_line();
