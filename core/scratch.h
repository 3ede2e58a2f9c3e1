// Shared scratch variables: intermediate values, bar lengths and loop counts
// of the main loop's steps. No step carries a value in them to another.
#pragma once

extern int temp;
extern int i;
