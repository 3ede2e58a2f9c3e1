/*
 * Defines the two zero-initialised globals that the header shares between sources.
 */
#include "core/scratch.h"

int temp = 0;
int i = 0;
