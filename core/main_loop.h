// The main loop and the start-up that leads into it.
#pragma once

// Power-up: clock, peripherals, display, settings, tick, references.
void start_up();

// One pass of the endless main loop.
void main_loop_pass();
