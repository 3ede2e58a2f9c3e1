#include "screens/screens.h"

int reg = 1;
volatile int m_ptr = 1;
volatile int g_ptr = 1;
volatile int g_sw = 0;
