#include "measure/protection.h"

volatile int out_old = 0;
int therm = 0;
int32_t Cmem = 0;
