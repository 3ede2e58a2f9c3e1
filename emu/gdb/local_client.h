// A client of the gdb server in this process, in place of its socket: a
// harness that plays the debugger (the fuzz target). Each packet it sends
// is answered by the very code that answers a packet from the socket, and
// it gets the payloads the server sends back, without their framing or
// acknowledgements.
#pragma once

#include <functional>
#include <string>

namespace emu {

// What the client sends at its turn.
struct GdbClientMessage {
    enum class Kind { Nothing, Packet, Interrupt };
    Kind kind = Kind::Nothing;
    std::string payload; // of a Packet
};

struct GdbLocalClient {
    // Asked whenever the server waits for the client with the core held
    // (Nothing: the client has no more to say and goes, as a closed
    // connection does), and now and then while the core runs (Nothing: not
    // now).
    std::function<GdbClientMessage(bool core_runs)> sends;
    // Every packet the server sends, in order: the replies, the console
    // output of monitor commands, the stop replies.
    std::function<void(const std::string& payload)> receives;
    // The session is over: a detach, a kill, the client gone, the run done.
    std::function<void()> left;
};

// Attaches the server to the machine (after machine_load) with this client
// connected, in place of gdb_start's socket. Each call starts afresh, as a
// new psu-emu would: the next power-on holds the core at its reset vector.
void gdb_attach_local(GdbLocalClient client);

} // namespace emu
