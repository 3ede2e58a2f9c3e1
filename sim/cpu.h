// The firmware as a program on the bench: power-on runs it from reset with
// every global at its initial value; a halt (power off, end of a script)
// stops it between two board operations.
#pragma once

namespace sim {

// Restores every firmware global to its initial image, resets the chip's
// registers and runs the firmware's main until a halt is asked for.
void power_on_and_run();

// Only the reset of the firmware's globals (for tests that drive the
// firmware's functions directly, without its main).
void reset_firmware_globals();

bool firmware_running();

// Ask the running firmware to stop at the next board operation. Safe to call
// from bench events; outside a running firmware it only marks the request.
void request_halt();
bool halt_pending();
void clear_halt();
[[noreturn]] void halt_firmware();

} // namespace sim
