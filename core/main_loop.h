// The main loop and the start-up that leads into it.
#pragma once

// Power-up: clock, peripherals, display, settings, tick, references.
void start_up();

// One pass of the endless main loop: the trip check and the save-line check
// on every pass, the tick work when a tick has come, the per-second work
// when a second has.
void main_loop_pass();

// The pieces of a pass, for measuring them.
void tick_work();
void second_work();
