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
