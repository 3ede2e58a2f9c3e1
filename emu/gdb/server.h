// A GDB remote-protocol server on the emulated core (`psu-emu --gdb`): the
// registers of an M-profile core with their target description, memory
// through the chip's regions and register model, breakpoints, watchpoints
// on the RAM, single step, continue, the interrupt, detach and kill, and
// the bench's `monitor` commands. One client at a time, on a loopback
// address unless asked otherwise; every packet is checked before it acts.
//
// While the core runs, the server reads its socket between instructions
// without waiting; while it is halted, virtual time stands still and the
// server waits for the client, giving a window (a front end) its turns in
// between so that it goes on drawing and reading its keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/ground/listen_address.h"

namespace emu {

// Opens the listening socket (an address checked by sim::listen_address)
// and attaches to the machine (after machine_load): the first power-on
// waits for a client.
bool gdb_start(const sim::ListenAddress& where, std::string& error);
// The client on standard input and output in place of a socket (`--gdb -`,
// for gdb's `target remote | psu-emu --gdb - ...`); the process's own
// printing goes to standard error from then on.
bool gdb_start_piped(std::string& error);
uint16_t gdb_port(); // the port listened on

// For a front end's run loop.
bool gdb_connected();
bool gdb_halted();
std::string gdb_halted_function(); // the function holding the pc, "" if none

// A front end on the unit while the debugger holds the core: told where it
// stopped, given turns of about `slice` while it waits (it draws, takes its
// input; virtual time stands still; false when the unit is closing), told
// when the core goes on. A power cut or a quit from the bench ends the hold
// (the core stops with the unit); a debugger still attached at the next
// power-on finds the core held at its reset vector.
struct GdbWindow {
    std::function<void(const std::string& function)> halted;
    std::function<bool(std::chrono::milliseconds slice)> idle;
    std::function<void()> resumed;
};
void gdb_set_window(GdbWindow window);

// What `kill` does (by default: the process exits with status 0).
void gdb_set_kill(std::function<void()> fn);

// The run is over: a client that waits for the core is told so.
void gdb_finish(int status);

} // namespace emu
