#include "emu/gdb/server.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "emu/gdb/monitor.h"
#include "emu/gdb/packet.h"
#include "emu/machine.h"
#include "sim/host/firmware_process.h"

namespace emu {
namespace {

constexpr size_t kMaxRead = 2048; // bytes of one memory read (twice that in hex)
constexpr size_t kMaxBreakpoints = 64;
constexpr size_t kMaxWatchpoints = 16;
constexpr unsigned kPollEvery = 1 << 14;              // instructions between looks at the socket
constexpr int kWaitMs = 50;                           // a wait for the client, without a window
constexpr int kBurstMs = 5;                           // the next packet of a burst, with one
constexpr std::chrono::milliseconds kWindowSlice{20}; // the window's turn while halted
constexpr size_t kConsoleChunk = 256;                 // bytes of monitor output per packet

// What gdb needs to name the registers of an M-profile core: r0-r12, sp,
// lr, pc and xpsr, numbered 0-16 in this order in the 'g' and 'p' packets.
const char kTargetXml[] = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
</target>
)";

const char kSupported[] = "PacketSize=1000;qXfer:features:read+";

struct Watch {
    uint32_t address, length;
    char type; // '2' write, '3' read, '4' either
};

struct Server {
    int listen_fd = -1;
    int client = -1;
    uint16_t port = 0;
    PacketReader reader;
    bool hold_at_reset = true; // the first power-on waits for a client
    bool halted = false;
    bool stop_owed = false;    // the client resumed the core and waits for its stop
    bool monitor_owed = false; // the core runs for a monitor command
    bool stepping = false;
    bool fresh = false;  // the next instruction is the one the core resumes at
    std::string pending; // the stop reply of a stop on its way
    std::string last_stop = "S05";
    std::set<uint32_t> breakpoints;
    std::vector<Watch> watches;
    unsigned countdown = kPollEvery;
    GdbWindow window;
    std::function<void()> kill = [] { std::exit(0); };
};
Server s;

// ---- the connection ----------------------------------------------------------

void forget_client() {
    if (s.client >= 0) close(s.client);
    s.client = -1;
    s.reader = PacketReader{};
    s.breakpoints.clear();
    s.watches.clear();
    s.stepping = s.fresh = s.stop_owed = s.monitor_owed = false;
    s.pending.clear();
    s.halted = false; // the core runs on without a debugger
}

void send_raw(const std::string& bytes) {
    size_t sent = 0;
    while (s.client >= 0 && sent < bytes.size()) {
        ssize_t n = send(s.client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            forget_client(); // gone, or not reading for seconds
            return;
        }
        sent += size_t(n);
    }
}

void send_packet(const std::string& payload) {
    send_raw(frame_packet(payload));
}

void take_client() {
    int fd = accept(s.listen_fd, nullptr, nullptr);
    if (fd < 0) return;
    if (s.client >= 0) { // one debugger at a time
        close(fd);
        return;
    }
    timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    int on = 1; // an acknowledgement and its reply go out at once
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    s.client = fd;
    std::fprintf(stderr, "psu-emu: gdb connected\n");
    // a debugger that comes while the core runs finds it stopped
    if (!s.halted) s.pending = "S05";
}

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

void handle_packet(const std::string& p);

// Reads what the client has sent, without waiting.
void service_socket() {
    if (s.client < 0) {
        if (s.listen_fd >= 0 && readable(s.listen_fd, 0)) take_client();
        return;
    }
    if (s.listen_fd >= 0 && readable(s.listen_fd, 0)) take_client(); // refused
    char buf[1024];
    ssize_t n = recv(s.client, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        std::fprintf(stderr, "psu-emu: gdb went away; the core runs on\n");
        forget_client();
        return;
    }
    for (ssize_t k = 0; k < n && s.client >= 0; ++k) {
        switch (s.reader.feed(buf[k])) {
        case PacketReader::Event::Packet:
            send_raw("+");
            handle_packet(s.reader.packet());
            break;
        case PacketReader::Event::BadChecksum:
            send_raw("-");
            break;
        case PacketReader::Event::Oversized:
            send_raw("+");
            send_packet("E03");
            break;
        case PacketReader::Event::Interrupt:
            if (!s.halted && s.pending.empty()) s.pending = "S02";
            break;
        case PacketReader::Event::None:
            break;
        }
    }
}

// Halted: serves the client until it lets the core go (or goes away). A
// window gets its turn whenever the client is quiet for a moment, so that
// gdb's bursts of packets are answered back to back.
void serve_while_halted() {
    while (s.halted && s.client >= 0 && !sim::halt_pending()) {
        pollfd p[2] = {{s.client, POLLIN, 0}, {s.listen_fd, POLLIN, 0}};
        if (poll(p, 2, s.window.idle ? kBurstMs : kWaitMs) > 0)
            service_socket();
        else if (s.window.idle && !s.window.idle(kWindowSlice))
            return;
    }
}

void wait_for_client() {
    while (s.client < 0 && !sim::halt_pending()) {
        if (readable(s.listen_fd, s.window.idle ? 0 : kWaitMs))
            take_client();
        else if (s.window.idle && !s.window.idle(kWindowSlice))
            return;
    }
}

// The core held for the client, the window told where.
void hold_core() {
    s.halted = true;
    s.stepping = false;
    if (s.window.halted) s.window.halted(gdb_halted_function());
    serve_while_halted();
    if (s.window.resumed) s.window.resumed();
}

// ---- the target ----------------------------------------------------------------

void resume(bool step) {
    s.halted = false;
    s.stepping = step;
    s.fresh = true;
}

std::string console_reply(const std::string& text) {
    for (size_t k = 0; k < text.size(); k += kConsoleChunk)
        send_packet(std::string(1, 'O').append(to_hex(text.substr(k, kConsoleChunk))));
    return "OK";
}

bool stop_before(uint32_t pc) {
    if (--s.countdown == 0) {
        s.countdown = kPollEvery;
        service_socket();
    }
    if (s.client < 0) return false;
    if (!s.pending.empty()) return true;
    if (s.fresh) {
        s.fresh = false;
        return false;
    }
    if (s.stepping || s.breakpoints.count(pc)) {
        s.pending = "S05";
        return true;
    }
    return false;
}

void ram_access(uint32_t address, unsigned size, bool write) {
    if (s.client < 0 || !s.pending.empty()) return;
    for (const Watch& w : s.watches) {
        if (address >= w.address + w.length || w.address >= address + size) continue;
        if ((w.type == '2' && !write) || (w.type == '3' && write)) continue;
        const char* kind = w.type == '2' ? "" : w.type == '3' ? "r" : "a";
        char reply[40];
        std::snprintf(reply, sizeof reply, "T05%swatch:%08x;", kind, w.address);
        s.pending = reply;
        return;
    }
}

void halted(bool at_reset) {
    if (at_reset) {
        // the first power-on, and one that a client attached and holding sees
        bool held = s.client >= 0 && s.halted;
        if (!s.hold_at_reset && !held) return;
        s.hold_at_reset = false;
        if (s.window.halted) s.window.halted(gdb_halted_function());
        wait_for_client();
        s.pending.clear();
        s.last_stop = "S05";
    } else {
        std::string why = s.pending.empty() ? "S05" : s.pending;
        s.pending.clear();
        if (s.client < 0) return;
        if (s.monitor_owed) {
            monitor_cancel(); // when the client stopped it before its end
            s.monitor_owed = false;
            send_packet(console_reply(monitor_output()));
        } else {
            s.last_stop = why;
            if (s.stop_owed) send_packet(why);
        }
        s.stop_owed = false;
    }
    hold_core();
}

// ---- packets --------------------------------------------------------------------

std::string word_hex(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return to_hex(b, 4);
}

bool word_from_hex(const std::string& hex, uint32_t& v) {
    std::string b;
    if (hex.size() != 8 || !from_hex(hex, b)) return false;
    v = uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 |
        uint32_t(uint8_t(b[3])) << 24;
    return true;
}

// "A,B" (or "A,B:rest" when `rest` is wanted) in hex.
bool two_numbers(const std::string& text, uint32_t& a, uint32_t& b, std::string* rest = nullptr) {
    size_t comma = text.find(',');
    size_t end = rest ? text.find(':') : text.size();
    if (comma == std::string::npos || end == std::string::npos || end < comma) return false;
    if (rest) *rest = text.substr(end + 1);
    return parse_hex32(text.substr(0, comma), a) &&
           parse_hex32(text.substr(comma + 1, end - comma - 1), b);
}

std::string read_registers() {
    std::string out;
    for (unsigned n = 0; n < kCoreRegisters; ++n) out += word_hex(machine_core_reg(n));
    return out;
}

std::string write_registers(const std::string& hex) {
    if (hex.size() != 8 * kCoreRegisters) return "E01";
    uint32_t v[kCoreRegisters];
    for (unsigned n = 0; n < kCoreRegisters; ++n)
        if (!word_from_hex(hex.substr(8 * n, 8), v[n])) return "E01";
    for (unsigned n = 0; n < kCoreRegisters; ++n) machine_set_core_reg(n, v[n]);
    return "OK";
}

std::string read_register(const std::string& arg) {
    uint32_t n;
    if (!parse_hex32(arg, n) || n >= kCoreRegisters) return "E01";
    return word_hex(machine_core_reg(n));
}

std::string write_register(const std::string& arg) {
    size_t eq = arg.find('=');
    uint32_t n, v;
    if (eq == std::string::npos || !parse_hex32(arg.substr(0, eq), n) || n >= kCoreRegisters ||
        !word_from_hex(arg.substr(eq + 1), v))
        return "E01";
    machine_set_core_reg(n, v);
    return "OK";
}

std::string read_memory(const std::string& arg) {
    uint32_t address, length;
    if (!two_numbers(arg, address, length)) return "E01";
    if (length == 0) return "";
    std::vector<uint8_t> bytes(std::min<size_t>(length, kMaxRead));
    size_t got = machine_read(address, bytes.data(), bytes.size());
    return got ? to_hex(bytes.data(), got) : "E01";
}

std::string write_memory(const std::string& arg) {
    uint32_t address, length;
    std::string hex, bytes;
    if (!two_numbers(arg, address, length, &hex) || !from_hex(hex, bytes) || bytes.size() != length)
        return "E01";
    size_t put = machine_write(address, reinterpret_cast<const uint8_t*>(bytes.data()), length);
    return put == length ? "OK" : "E01";
}

// Z and z: breakpoints anywhere, watchpoints on the RAM.
std::string breakpoint(bool insert, const std::string& arg) {
    uint32_t address, kind;
    if (arg.size() < 2 || arg[1] != ',' || !two_numbers(arg.substr(2), address, kind)) return "E01";
    char type = arg[0];
    if (type == '0' || type == '1') {
        if (!insert) {
            s.breakpoints.erase(address);
        } else {
            if (s.breakpoints.size() >= kMaxBreakpoints) return "E01";
            s.breakpoints.insert(address);
        }
        return "OK";
    }
    if (type < '2' || type > '4') return "";
    if (kind == 0 || !machine_in_ram(address, kind)) return "E01";
    std::erase_if(s.watches, [&](const Watch& w) {
        return w.type == type && w.address == address && w.length == kind;
    });
    if (!insert) return "OK";
    if (s.watches.size() >= kMaxWatchpoints) return "E01";
    s.watches.push_back({address, kind, type});
    return "OK";
}

std::string features(const std::string& arg) {
    const std::string annex = "target.xml:";
    uint32_t offset, length;
    if (arg.rfind(annex, 0) != 0 || !two_numbers(arg.substr(annex.size()), offset, length))
        return "E00";
    const std::string xml = kTargetXml;
    if (offset >= xml.size()) return "l";
    std::string part = xml.substr(offset, std::min<size_t>(length, kMaxPacket / 2));
    return (offset + part.size() < xml.size() ? "m" : "l") + part;
}

std::string monitor(const std::string& hex) {
    std::string line;
    if (!from_hex(hex, line)) return "E01";
    if (monitor_start(line, [] {
            if (s.pending.empty()) s.pending = "S05";
        }))
        return console_reply(monitor_output());
    // runs the unit; the reply comes when the line is done
    s.monitor_owed = true;
    resume(false);
    return {};
}

std::string query(const std::string& p) {
    auto starts = [&](const char* prefix) { return p.rfind(prefix, 0) == 0; };
    if (starts("qSupported")) return kSupported;
    if (starts("qXfer:features:read:")) return features(p.substr(20));
    if (starts("qRcmd,")) return monitor(p.substr(6));
    if (p == "qAttached") return "1";
    if (p == "qC") return "QC1";
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (starts("qSymbol")) return "OK";
    return "";
}

// A resume: "c" or "s" with an optional address to go on from.
void go_on(const std::string& arg, bool step) {
    uint32_t address;
    if (!arg.empty() && parse_hex32(arg, address)) machine_set_core_reg(15, address);
    resume(step);
    s.stop_owed = true;
}

void detach() {
    send_packet("OK");
    std::fprintf(stderr, "psu-emu: gdb detached; the core runs on\n");
    forget_client();
}

// The reply to a packet that asks or sets something ("" for an unknown one).
std::string answer(const std::string& p) {
    std::string arg = p.substr(1);
    switch (p[0]) {
    case '?':
        return s.last_stop;
    case 'g':
        return read_registers();
    case 'G':
        return write_registers(arg);
    case 'p':
        return read_register(arg);
    case 'P':
        return write_register(arg);
    case 'm':
        return read_memory(arg);
    case 'M':
        return write_memory(arg);
    case 'Z':
        return breakpoint(true, arg);
    case 'z':
        return breakpoint(false, arg);
    case 'H':
        return "OK"; // one thread
    case 'T':
        return "OK";
    case 'q':
        return query(p);
    default:
        return "";
    }
}

// A packet that moves the core or ends the session; false for any other.
bool control(const std::string& p) {
    char c = p[0];
    if (c == 'c' || c == 's' || c == 'C' || c == 'S') {
        // C and S carry a signal, of no use to the core
        go_on(c == 'c' || c == 's' ? p.substr(1) : "", c == 's' || c == 'S');
        return true;
    }
    if (c == 'D') {
        detach();
        return true;
    }
    if (c == 'k' || p.rfind("vKill", 0) == 0) {
        if (c == 'v') send_packet("OK");
        s.kill(); // when it returns, the unit stops on its own
        forget_client();
        return true;
    }
    return false;
}

// While the core runs (between two of its instructions) a packet may look
// or end the session, not change anything: gdb sends none but the interrupt
// then; another client gets an error for the rest.
bool harmless_while_running(const std::string& p) {
    return std::string_view("?gpmDk").find(p[0]) != std::string_view::npos ||
           (p[0] == 'q' && p.rfind("qRcmd", 0) != 0) || p.rfind("vKill", 0) == 0;
}

void handle_packet(const std::string& p) {
    if (p.empty()) return send_packet("");
    if (!s.halted && !harmless_while_running(p)) return send_packet("E02");
    if (control(p)) return;
    std::string reply = answer(p);
    // a monitor command that runs the unit is answered when it is done
    bool answered_later = p[0] == 'q' && reply.empty() && s.monitor_owed;
    if (s.client >= 0 && !answered_later) send_packet(reply);
}

std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

} // namespace

bool gdb_start(const sim::ListenAddress& where, std::string& error) {
    s.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(where.port));
    inet_pton(AF_INET, where.host.c_str(), &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (s.listen_fd < 0 || bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(s.listen_fd, 1) != 0 ||
        getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = "cannot listen for gdb on " + where.host + ":" + std::to_string(where.port) + ": " +
                std::strerror(errno);
        return false;
    }
    s.port = ntohs(addr.sin_port);
    sim::warn_if_reachable("--gdb", where, s.port);
    std::fprintf(stderr, "%s: waiting for gdb on %s:%u\n", sim::program_name(), where.host.c_str(),
                 s.port);
    machine_attach_debugger({stop_before, ram_access, halted});
    return true;
}

uint16_t gdb_port() {
    return s.port;
}

bool gdb_connected() {
    return s.client >= 0;
}

bool gdb_halted() {
    return s.halted;
}

std::string gdb_halted_function() {
    uint32_t pc = machine_core_reg(15);
    for (const auto& [name, sym] : machine_image().symbols) {
        uint32_t start = sym.address & ~1u;
        if (sym.function && pc >= start && pc - start < sym.size) return demangled(name);
    }
    return "";
}

void gdb_set_window(GdbWindow window) {
    s.window = std::move(window);
}

void gdb_set_kill(std::function<void()> fn) {
    s.kill = std::move(fn);
}

void gdb_finish(int status) {
    if (s.client >= 0) {
        if (s.monitor_owed) send_packet(console_reply(monitor_output()));
        char reply[8];
        std::snprintf(reply, sizeof reply, "W%02x", status & 0xFF);
        if (s.stop_owed || s.monitor_owed) send_packet(reply);
        forget_client();
    }
    if (s.listen_fd >= 0) close(s.listen_fd);
    s.listen_fd = -1;
}

} // namespace emu
