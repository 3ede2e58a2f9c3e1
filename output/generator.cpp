#include "output/generator.h"

int32_t Fset = 1000;
int32_t Fmax = 500000;
int32_t Fout = 0;
int KF1 = 800;
int KF2 = 650;
int KFd = 1;
int duty = 50;
int Fen = 0;
