// Clients that watch (`psu-emu --gdb PORT --gdb-watch`): beside the one
// debugger that holds the core, further connections on the same port that
// read memory and registers at any time, also while the core runs, as a
// probe's background memory access gives an IDE's live watch. A watching
// client never changes the target or lets it run: every such packet is
// refused in words gdb shows, and its detach or kill ends only its own
// connection.
#pragma once

#include <poll.h>

#include <vector>

namespace emu {

// Whether the server takes watching clients beside its debugger.
void watch_clients_allow(bool allowed);
bool watch_clients_allowed();

// A new connection that watches (the server took it while its debugger is
// attached); false when there are as many as the server keeps.
bool watch_client_add(int fd);

// Answers what the watching clients have sent, without waiting.
void watch_clients_serve();

// Their sockets, for a wait on the debugger's (POLLIN each).
void watch_clients_poll_set(std::vector<pollfd>& set);

// The words of a refused packet (without the "E." gdb shows it after).
extern const char kWatchRefusal[];

} // namespace emu
