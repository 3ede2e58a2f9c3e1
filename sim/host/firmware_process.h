// The firmware as a program on the bench: power-on runs it from reset with
// every global at its initial value; a halt (power off, end of a script)
// stops it between two board operations.
#pragma once

#include <functional>

namespace sim {

// Switches the unit on: restores every firmware global to its initial image,
// resets the chip's registers and runs the firmware's main until a halt is
// asked for.
void power_on_and_run();

// How a run of the power switch ended.
enum class PowerRunEnd {
    Finished,         // `finished` held after a halt
    MainReturned,     // the firmware's main returned, which it never does
    OutputLost,       // an output failed (fail_output): the run stops there
    NothingToWaitFor, // the power is off and no event will come
};

// The power-and-run loop of a script and of the running unit alike: while
// the unit has power the firmware runs from power-on to each halt; while it
// has none only the bench's events pass the time, as long as `can_wait`
// says one will come. `powered` is the switch as its owner holds it.
PowerRunEnd run_power(const std::function<bool()>& finished, const std::function<bool()>& powered,
                      const std::function<bool()>& can_wait);

// Switches the unit off: every model loses its supply, then the chip's pins
// fall back to their reset state, and the running firmware stops at its next
// board operation (the order is given in firmware_process.cpp).
void power_off();

// Whether the unit has power (it has from the start of the bench).
bool powered();

// Registers a listener of the power switch (models powered with the unit).
// Models call it from a static initialiser.
bool on_power_switch(std::function<void(bool on)> fn);

// Only the reset of the firmware's globals (for tests that drive the
// firmware's functions directly, without its main).
void reset_firmware_globals();

bool firmware_running();

// Keeps a copy of every firmware global; whether they all still hold what
// was kept (a pass that left them as it found them).
void keep_firmware_globals();
bool firmware_globals_kept();

// Another host of the firmware (the chip image under CPU emulation) in place
// of the linked one: power-on runs `run`, which returns once a halt is
// pending, instead of the firmware's main. `resumed`: the host goes on from
// the state a snapshot set (its own parts of the snapshot) instead of a reset.
void set_firmware_host(std::function<void(bool resumed)> run);

// Runs `fn` where the firmware stands between two passes of its main loop,
// its stack holding nothing but the loop (a snapshot and a restore are taken
// there); with the unit switched off, at the switch's next look. Another
// host runs it at the head of its main loop (below).
void at_pass_boundary(std::function<void()> fn);
void cancel_pass_boundary();
bool firmware_hosted_elsewhere();
// For the other host, at the head of the firmware's main loop: whether
// something waits for a pass boundary, and running it there.
bool pass_boundary_wanted();
void serve_pass_boundary();

// Ask the running firmware to stop at the next board operation. Safe to call
// from bench events; outside a running firmware it only marks the request.
void request_halt();
bool halt_pending();
void clear_halt();
[[noreturn]] void halt_firmware();

} // namespace sim
