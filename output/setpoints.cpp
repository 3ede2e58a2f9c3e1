#include "output/setpoints.h"

int Uset = 0;
int Umax = 2001;
int Umin = 15;
int Iset = 1000;
int Imax = 2001;
int Imin = 0;
volatile int oute = 0;
