// Where a server of the bench listens (the web page's, psu-emu's gdb
// server): one rule for all. A server listens on loopback unless told
// otherwise; an address beyond this machine is taken only with
// --any-address, and then with a warning, because anyone who reaches it
// can drive the unit.
#pragma once

#include <string>

#include "sim/ground/status.h"

namespace sim {

struct ListenAddress {
    std::string host = "127.0.0.1"; // an IPv4 address, or IPv6's loopback ::1
    int port = 0;                   // 0: any free port
    bool loopback() const;
    bool ipv6() const;
    bool any() const { return host == "0.0.0.0"; }
};

// "[ADDR:]PORT": ADDR an IPv4 address or "localhost", PORT 0-65535.
bool parse_listen(const std::string& text, ListenAddress& address, std::string& error);

// Four decimal numbers of 0-255 joined by dots.
bool ipv4_literal(const std::string& text);

// The address of a server's option ("--web", "--gdb"): parse_listen, and an
// address other than loopback refused unless `any_address`.
Status listen_address(const char* option, const std::string& text, bool any_address,
                      ListenAddress& address);

// Tells on standard error that a server listens beyond this machine, when
// it does.
void warn_if_reachable(const char* option, const ListenAddress& address, int port);

} // namespace sim
