#include "emu/gdb/watch_clients.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "emu/gdb/descriptions.h"
#include "emu/gdb/memory_packets.h"
#include "emu/gdb/packet.h"

namespace emu {

const char kWatchRefusal[] =
    "psu-emu: this connection watches: it reads memory and registers; the debugger "
    "attached first changes the target and runs it";

namespace {

constexpr size_t kMostWatchers = 4;

// The features of a watching connection: no breakpoints, no flash, no
// conditions; it reads the same descriptions the debugger does.
const char kWatchSupported[] =
    "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;vContSupported+";

struct Watcher {
    int fd = -1;
    PacketReader reader;
    bool acks = true;
    bool done = false; // detached, killed or gone: closed at the end of its turn
};

bool allowed = false;
std::vector<Watcher> watchers;

void send_to(Watcher& w, const std::string& bytes) {
    size_t sent = 0;
    while (!w.done && sent < bytes.size()) {
        ssize_t n = send(w.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w.done = true; // gone, or not reading for seconds
            return;
        }
        sent += size_t(n);
    }
}

bool starts(const std::string& p, const char* prefix) {
    return p.rfind(prefix, 0) == 0;
}

// The reply to a query that reads; "" for one the server does not know.
std::string watch_query(const std::string& p) {
    if (starts(p, "qSupported")) return kWatchSupported;
    if (starts(p, "qXfer:features:read:target.xml:"))
        return xfer_part(target_description(), p.substr(31));
    if (starts(p, "qXfer:memory-map:read::")) return xfer_part(memory_map(), p.substr(23));
    if (starts(p, "qCRC:")) return memory_crc(p.substr(5));
    if (p == "qAttached") return "1";
    if (p == "qC") return "QC1";
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (starts(p, "qSymbol")) return "OK";
    return "";
}

// A packet that changes the target or runs it: registers or memory
// written, a breakpoint or watchpoint, a resume, a restart, the flash.
bool changes_target(const std::string& p) {
    char c = p[0];
    return std::string("GPMXZzcCsS").find(c) != std::string::npos || starts(p, "vCont;") ||
           starts(p, "vRun") || starts(p, "vFlash") || starts(p, "vAttach") || starts(p, "QAllow");
}

// The reply to one packet; a detach or kill ends the connection after it.
std::string watch_answer(const std::string& p, bool& ends) {
    if (p.empty()) return "";
    if (changes_target(p)) return std::string("E.") + kWatchRefusal;
    switch (p[0]) {
    case '?':
        return "S00"; // stopped for gdb's sake: the core goes on as the debugger has it
    case '!':
        return "OK"; // extended-remote, as an IDE's live watch connects
    case 'g':
        return read_registers();
    case 'p':
        return read_register(p.substr(1));
    case 'm':
        return read_memory(p.substr(1));
    case 'H':
    case 'T':
        return "OK"; // one thread
    case 'q':
        return watch_query(p);
    case 'Q':
        if (p == "QStartNoAckMode") return "OK";
        return "";
    case 'D':
    case 'k': // the unit runs on: a watching client ends only itself
        ends = true;
        return "OK";
    default:
        // a resume is refused in words: without vCont gdb would step by
        // inserting breakpoints, refused without them
        if (p == "vCont?") return "vCont;c;C;s;S";
        // the unit runs on; gdb under extended-remote stays connected
        return starts(p, "vKill") ? "OK" : "";
    }
}

// A monitor command is refused as the debugger's connection refuses one:
// the words as console output, then an error (gdb takes no "E." text there).
void refuse_monitor(Watcher& w) {
    send_to(w, frame_packet("O" + to_hex(std::string(kWatchRefusal) + "\n")));
    send_to(w, frame_packet("E01"));
}

void take(Watcher& w, PacketReader::Event event) {
    auto ack = [&](const char* a) {
        if (w.acks) send_to(w, a);
    };
    switch (event) {
    case PacketReader::Event::Packet: {
        ack("+");
        const std::string& p = w.reader.packet();
        if (starts(p, "qRcmd,")) return refuse_monitor(w);
        bool ends = false;
        std::string reply = watch_answer(p, ends);
        if (p != "k") send_to(w, frame_packet(reply)); // a kill has no reply
        if (p == "QStartNoAckMode") w.acks = false;
        w.done = w.done || ends;
        break;
    }
    case PacketReader::Event::BadChecksum:
        ack("-");
        break;
    case PacketReader::Event::Oversized:
        ack("+");
        send_to(w, frame_packet("E03"));
        break;
    case PacketReader::Event::Interrupt: // the core is the debugger's to stop
    case PacketReader::Event::None:
        break;
    }
}

void serve(Watcher& w) {
    char buf[1024];
    ssize_t n = recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        w.done = true;
        return;
    }
    for (ssize_t k = 0; k < n && !w.done; ++k) take(w, w.reader.feed(buf[k]));
}

} // namespace

void watch_clients_allow(bool on) {
    allowed = on;
}

bool watch_clients_allowed() {
    return allowed;
}

bool watch_client_add(int fd) {
    if (watchers.size() >= kMostWatchers) return false;
    timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Watcher w;
    w.fd = fd;
    watchers.push_back(std::move(w));
    std::fprintf(stderr, "psu-emu: a client that watches connected\n");
    return true;
}

void watch_clients_serve() {
    for (Watcher& w : watchers) serve(w);
    auto gone = [](const Watcher& w) {
        if (!w.done) return false;
        close(w.fd);
        return true;
    };
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(), gone), watchers.end());
}

void watch_clients_poll_set(std::vector<pollfd>& set) {
    for (const Watcher& w : watchers) set.push_back({w.fd, POLLIN, 0});
}

} // namespace emu
