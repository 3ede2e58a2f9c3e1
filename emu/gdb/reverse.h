// Reverse execution for the gdb server (bs, bc): the history of the run as
// marks, whole snapshots of the unit (sim/host/snapshot.h) taken in memory
// now and then while the core runs, in a ring of bounded size; going back
// is a restore of the mark before the instruction wanted and a run forward
// from it, which comes out the same instruction for instruction, to that
// instruction (machine_position counts them). A reverse continue runs each
// stretch between two marks, newest first, noting the breakpoints and
// watchpoints it meets, and goes to the last one met before the core's
// instruction of now.
//
// The history holds the unit's own run only: what came from outside it (a
// script's step, a window's key, a debugger's write of a register or of
// memory, a monitor command that acts) is not in a snapshot's events, so a
// mark from before it cannot be gone back to: such a change forgets the
// marks before it. Where no mark is left to go back to, the core stays or
// goes to the oldest, and gdb is told that the history begins there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace emu {

// What the server lends the reverse motions: the core let go on for one
// (looking at every instruction, or at the breakpoints only), and the stop
// reply of a breakpoint whose condition holds at `pc` ("" for none).
struct ReverseHost {
    std::function<void(bool every_instruction)> go;
    std::function<std::string(uint32_t pc)> breakpoint_at;
};
void reverse_attach(ReverseHost host);

// Between two blocks of the core, outside the emulator: a mark when one is due.
void reverse_between();
// The debugger changed the unit from outside its run: the history so far goes.
void reverse_forget();

// `bs` and `bc`, with the core halted. "" when the core goes (the stop reply
// comes at its stop), else the reply now.
std::string reverse_begin(bool to_breakpoint);
bool reverse_running();
// Whether the motion looks at every instruction now (its last stretch).
bool reverse_every_instruction();
// The server's look in front of an instruction, while a motion runs:
// whether the core stops there. `pending` is a watchpoint's stop reply the
// access before left, which the motion takes.
bool reverse_stop_before(uint32_t pc, std::string& pending);
// A fault while a motion runs again what ran: the core is not held.
bool reverse_passes_fault();
// The core stopped while a motion runs: true when the motion goes on (the
// core with it); false when it is over, `pending` then holding the stop
// reply for gdb. A stop of the client's own (Ctrl-C) ends the motion there.
bool reverse_halted(std::string& pending);

// The monitor's own commands of snapshots and of the history: `snapshot
// FILE` (the unit's whole state, where the core is held), `restore FILE`,
// `history`. False for a line that is none of them; else what to print, and
// whether it failed.
bool reverse_monitor(const std::string& line, std::string& said, bool& failed);
// A monitor line that leaves the unit as it is (a look, a snapshot): the
// history stays; any other acts on the unit from outside its run.
bool reverse_keeps_history(const std::string& line);

} // namespace emu
