/*
 * Turns the text of a server's option into a numeric address and port, then decides whether it may
 * be used. listen_address() parses first and applies the loopback rule to the result;
 * warn_if_reachable() repeats that test for the warning. No name is looked up: "localhost" is
 * simply replaced by 127.0.0.1.
 */
#include "sim/ground/listen_address.h"

#include <cstdio>

#include "sim/ground/values.h"

namespace sim {
namespace {

// The length test also limits leading zeros: "00080" is port 80, "000080" is refused.
bool parse_port(const std::string& text, int& port) {
    uint64_t number;
    if (text.size() > 5 || !parse_whole(text, 65535, number)) return false;
    port = int(number);
    return true;
}

const char* kReachable = "anyone who can reach it can drive the unit";

} // namespace

// Each part needs one to three digits, so "1.2.3." fails on its empty last part and "1.2.3" on the
// count.
bool ipv4_literal(const std::string& text) {
    int parts = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot - start);
        uint64_t byte;
        if (part.size() > 3 || !parse_whole(part, 255, byte)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Compares text, so `host` must be a literal address; all of 127.x.x.x counts.
bool ListenAddress::loopback() const {
    return host.rfind("127.", 0) == 0 || host == "::1";
}

bool ListenAddress::ipv6() const {
    return host.find(':') != std::string::npos;
}

bool parse_listen(const std::string& text, ListenAddress& address, std::string& error) {
    size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host == "localhost" || host.empty()) host = "127.0.0.1"; // ":3333", as OpenOCD takes it
    if (!ipv4_literal(host) || !parse_port(port, address.port)) {
        error = "expected [ADDRESS:]PORT, an IPv4 address or localhost and a port from 0 to "
                "65535, got '" +
                text + "'";
        return false;
    }
    address.host = host;
    return true;
}

Status listen_address(const char* option, const std::string& text, bool any_address,
                      ListenAddress& address) {
    std::string error;
    if (!parse_listen(text, address, error)) return bad_input(std::string(option) + ": " + error);
    if (address.loopback() || any_address) return {};
    return bad_input(std::string(option) + " " + text + ": " + address.host +
                     " is not a loopback address; " + kReachable +
                     ": add --any-address to listen there all the same");
}

// The port is passed separately because the one in `address` may be 0, for any free port.
void warn_if_reachable(const char* option, const ListenAddress& address, int port) {
    if (address.loopback()) return;
    std::fprintf(stderr, "%s: warning: %s listens on %s:%d, not only on this machine: %s\n",
                 program_name(), option, address.host.c_str(), port, kReachable);
}

} // namespace sim
