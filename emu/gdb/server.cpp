#include "emu/gdb/server.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "emu/gdb/agent_expression.h"
#include "emu/gdb/descriptions.h"
#include "emu/gdb/local_client.h"
#include "emu/gdb/memory_packets.h"
#include "emu/gdb/monitor.h"
#include "emu/gdb/packet.h"
#include "emu/gdb/probe_words.h"
#include "emu/gdb/reverse.h"
#include "emu/gdb/watch_clients.h"
#include "emu/machine.h"
#include "sim/host/firmware_process.h"

namespace emu {
namespace {

constexpr int kWaitMs = 50;                           // a wait for the client, without a window
constexpr int kBurstMs = 5;                           // the next packet of a burst, with one
constexpr std::chrono::milliseconds kWindowSlice{20}; // the window's turn while halted
constexpr size_t kConsoleChunk = 256;                 // bytes of monitor output per packet
constexpr std::chrono::milliseconds kBeat{40};        // an empty console packet, for gdb's Ctrl-C

// No-ack mode stays available to a client that asks for it, but is not
// offered: with acknowledgements gdb drops a console packet that reaches it
// after it gave up waiting for a monitor command (see beat_console).
const char kSupported[] = "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;"
                          "swbreak+;hwbreak+;vContSupported+;"
                          "ConditionalBreakpoints+;ReverseStep+;ReverseContinue+";

const char kMonitorHelp[] =
    "monitor commands of psu-emu:\n"
    "  reset, reset halt, reset init   reset the chip; the core is held at its reset vector\n"
    "  reset run                       reset the chip and let the core run\n"
    "  halt                            stop a core that runs (after reset run or resume)\n"
    "  resume                          let the core run without waiting for it\n"
    "  step                            one instruction, then where the core is\n"
    "  fault                           the last fault of the core: which rule, which address\n"
    "  mdw, mdh, mdb ADDRESS [COUNT]   words, half-words or bytes of memory\n"
    "  mww, mwh, mwb ADDRESS VALUE [COUNT]  write them\n"
    "  reg [NAME [VALUE]]              the core's registers, or one, or set one\n"
    "  flash info, flash banks         the flash and its sectors\n"
    "  version                         psu-emu's version\n"
    "  snapshot FILE, restore FILE     the unit's whole state to FILE where the core is held,\n"
    "                                  or from FILE (then maintenance flush register-cache)\n"
    "  history                         the marks that reverse-step and reverse-continue go back "
    "by\n"
    "  help                            this list\n"
    "  any line of a scenario script   print state, print screen, tap enter, load 10, wait 1s,\n"
    "                                  wait until reg=1 max 2s ... (a line that lets time pass\n"
    "                                  runs the core and stops at a breakpoint or a Ctrl-C)\n";

// How the core goes on when the client lets it; Reverse: a motion back
// (reverse.h) runs it.
enum class Motion { Continue, Step, Range, Reverse };

// What one packet of the client got: the packets sent back in order (the
// console output of a monitor command first), and whether it ended the
// session, and with it the run for a kill.
struct Answer {
    std::vector<std::string> replies;
    bool ended = false;
    bool kills = false;
};

struct Server {
    int listen_fd = -1;
    int client = -1;                     // the client's socket, or the pipe it writes to us
    int client_out = -1;                 // where its replies go: the socket, or the pipe it reads
    bool piped = false;                  // `--gdb -`: the client on standard input and output
    std::optional<GdbLocalClient> local; // a client in this process, in place of the socket
    Answer* answering = nullptr;         // the answer of the packet being handled
    uint16_t port = 0;
    PacketReader reader;
    bool acks = true;          // off after QStartNoAckMode
    bool says_swbreak = false; // the client takes swbreak/hwbreak stop reasons
    bool negotiated = false;   // the client sent qSupported, as gdb does first
    bool extended = false;     // '!': `run` restarts the image instead of a new process
    bool hold_at_reset = true; // the first power-on waits for a client
    bool halted = false;
    bool spoke = false;             // the client has sent a packet or an interrupt
    bool first_hold = false;        // the core waits at its first power-on for a debugger
    bool first_hold_heard = false;  // and a client has spoken since
    std::string greeting;           // a client's first packet, which came while the core ran
    bool interrupt_owed = false;    // a Ctrl-C that came while the core was halted
    bool stop_owed = false;         // the client resumed the core and waits for its stop
    bool monitor_owed = false;      // the core runs for a monitor command
    bool monitor_abandoned = false; // the client stopped waiting for it
    bool monitor_steps = false;     // the command is `monitor step`: it says where the core is
    std::string deferred;           // a packet that came while the core ran for a monitor command
    std::chrono::steady_clock::time_point last_beat;
    Motion motion = Motion::Continue;
    uint32_t range_from = 0, range_to = 0;
    bool fresh = false; // the next instruction may be the one the core resumes at
    uint32_t resume_pc = 0;
    std::string pending; // the stop reply of a stop on its way
    std::string last_stop = "S05";
    std::string last_fault; // what the core met last, for `monitor fault`
    Stops stops;
    bool watching_every_instruction = false;
    std::vector<uint32_t> watched_addresses;
    std::vector<WatchedMemory> watched_memory;
    std::vector<Watch> dwt_watches;    // the DWT's data comparators, as the debugger set them
    std::vector<uint32_t> dwt_matches; // and its PC comparators
    GdbWindow window;
    std::function<void()> kill = [] { std::exit(0); };
};
Server server;

// ---- the connection ----------------------------------------------------------

bool attached() {
    return server.client >= 0 || server.local.has_value();
}

void watch_code_for(Motion motion);

void forget_client() {
    // a pipe stays open until the process ends: gdb acknowledges the reply
    // to its detach after it came, and would find the pipe broken
    if (server.client >= 0 && !server.piped) close(server.client);
    server.client = server.client_out = -1;
    std::optional<GdbLocalClient> local = std::move(server.local);
    server.local.reset();
    server.reader = PacketReader{};
    server.stops.breakpoints.clear();
    server.stops.watches.clear();
    server.dwt_watches.clear();
    server.dwt_matches.clear();
    server.acks = true;
    server.says_swbreak = server.extended = server.negotiated = false;
    server.fresh = server.stop_owed = server.monitor_owed = server.monitor_abandoned = false;
    server.interrupt_owed = server.spoke = server.monitor_steps = false;
    server.greeting.clear();
    server.deferred.clear();
    server.pending.clear();
    server.halted = false; // the core runs on without a debugger, at its full speed
    watch_code_for(Motion::Continue);
    if (local && local->left) local->left();
}

void send_raw(const std::string& bytes) {
    size_t sent = 0;
    while (server.client >= 0 && sent < bytes.size()) {
        ssize_t n =
            server.piped
                ? write(server.client_out, bytes.data() + sent, bytes.size() - sent)
                : send(server.client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            forget_client(); // gone, or not reading for seconds
            return;
        }
        sent += size_t(n);
    }
}

void send_packet(const std::string& payload) {
    if (server.answering) return server.answering->replies.push_back(payload);
    if (server.local) return server.local->receives(payload);
    send_raw(frame_packet(payload));
}

void acknowledge(const char* ack) {
    if (server.acks) send_raw(ack);
}

// One debugger at a time: a second one is told why before it is let go,
// in the reply to its first packet, which gdb shows ("Remote failure
// reply: E.psu-emu: ..."); a client that says nothing for a moment gets it
// as console output.
constexpr char kRefusal[] = "psu-emu: another debugger is attached; this connection is refused";
constexpr std::chrono::milliseconds kRefusalPatience{1000};

struct Refused {
    int fd;
    std::string got;
    std::chrono::steady_clock::time_point until;
};
std::vector<Refused> refused;

void refuse_client(int fd) {
    refused.push_back({fd, {}, std::chrono::steady_clock::now() + kRefusalPatience});
    std::fprintf(stderr, "psu-emu: a second debugger was refused: one is attached\n");
}

// Whether a refused client has been told and let go.
bool tell_refused(Refused& client) {
    char buf[512];
    ssize_t n = recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) client.got.append(buf, size_t(n));
    size_t hash = client.got.find('#', client.got.find('$'));
    std::string told;
    if (hash != std::string::npos && hash + 2 < client.got.size())
        told = "+" + frame_packet(std::string("E.") + kRefusal);
    else if (n == 0 || std::chrono::steady_clock::now() > client.until)
        told = frame_packet("O" + to_hex(std::string(kRefusal) + "\n"));
    else
        return false;
    send(client.fd, told.data(), told.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(client.fd);
    return true;
}

void service_refused() {
    refused.erase(std::remove_if(refused.begin(), refused.end(), tell_refused), refused.end());
}

// The attached client has closed its end (a probe of the port that
// connected and left) without the server having read so far.
bool client_gone() {
    if (server.client < 0 || server.piped) return false;
    pollfd p{server.client, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char byte;
    return recv(server.client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void take_client() {
    int fd = accept(server.listen_fd, nullptr, nullptr);
    if (fd < 0) return;
    if (attached() && client_gone()) {
        std::fprintf(stderr, "psu-emu: gdb went away; the core runs on\n");
        bool held = server.halted;
        forget_client();
        server.halted = held; // the new client finds the core as the last one left it
    }
    if (attached() && watch_clients_allowed() && watch_client_add(fd)) return;
    if (attached()) return refuse_client(fd);
    timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    int on = 1; // an acknowledgement and its reply go out at once
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    server.client = server.client_out = fd;
    std::fprintf(stderr, "psu-emu: gdb connected\n");
}

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

void handle_packet(const std::string& packet);

// The one way a packet is answered, whichever way it came: what its handler
// sends is collected, then sent in order, and the session ended after it
// where the packet asked for that (the kill once its reply is out).
Answer exchange(void (*handle)(const std::string&), const std::string& packet) {
    Answer answer;
    server.answering = &answer;
    handle(packet);
    server.answering = nullptr;
    return answer;
}

void deliver(const Answer& answer) {
    for (const std::string& reply : answer.replies) send_packet(reply);
    if (!answer.ended) return;
    if (answer.kills) server.kill(); // when it returns, the unit stops on its own
    forget_client();
}

// A debugger that comes while the core runs finds it stopped: the stop
// comes at its first word (a client that never speaks, a probe of the port,
// leaves the core running), and its first packet is answered then.
bool greeted_while_running(const std::string& packet) {
    bool first = !std::exchange(server.spoke, true);
    server.first_hold_heard = true;
    if (!first || server.halted || server.local) return false;
    server.greeting = packet;
    if (server.pending.empty()) server.pending = "S05";
    machine_debugger_stop_soon();
    return true;
}

void take_packet(const std::string& packet) {
    if (greeted_while_running(packet)) return;
    deliver(exchange(handle_packet, packet));
}

// gdb sends the interrupt when its user asks, also between the packets of
// a step or a `next` while the core is halted: it then stops the core at
// once when gdb next lets it go.
void take_interrupt() {
    server.spoke = server.first_hold_heard = true;
    if (server.halted) {
        server.interrupt_owed = true;
        return;
    }
    if (server.pending.empty()) server.pending = "S02";
}

void take_event(PacketReader::Event event) {
    switch (event) {
    case PacketReader::Event::Packet:
        acknowledge("+");
        take_packet(std::string(server.reader.packet()));
        break;
    case PacketReader::Event::BadChecksum:
        acknowledge("-");
        break;
    case PacketReader::Event::Oversized:
        acknowledge("+");
        send_packet("E03");
        break;
    case PacketReader::Event::Interrupt:
        take_interrupt();
        break;
    case PacketReader::Event::None:
        break;
    }
}

// A client in this process: what it sends at its turn. With the core held,
// a client that has nothing more to say is gone.
void take_local_message() {
    bool core_runs = !server.halted;
    GdbClientMessage message = server.local->sends(core_runs);
    switch (message.kind) {
    case GdbClientMessage::Kind::Packet:
        return take_packet(message.payload);
    case GdbClientMessage::Kind::Interrupt:
        return take_interrupt();
    case GdbClientMessage::Kind::Nothing:
        if (!core_runs) forget_client();
        return;
    }
}

// What the client has sent so far, without waiting: a pipe is read only
// when poll says it has something (or its writer has gone).
ssize_t receive(char* buf, size_t size) {
    if (!server.piped) return recv(server.client, buf, size, MSG_DONTWAIT);
    if (!readable(server.client, 0)) {
        errno = EAGAIN;
        return -1;
    }
    return read(server.client, buf, size);
}

// Reads what the client has sent, without waiting.
void service_client() {
    if (!refused.empty()) service_refused();
    if (server.local) return take_local_message();
    if (server.listen_fd >= 0 && readable(server.listen_fd, 0)) take_client();
    watch_clients_serve();
    if (server.client < 0) return;
    char buf[1024];
    ssize_t n = receive(buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        std::fprintf(stderr, "psu-emu: gdb went away; the core runs on\n");
        forget_client();
        return;
    }
    for (ssize_t k = 0; k < n && server.client >= 0; ++k) take_event(server.reader.feed(buf[k]));
}

// Halted: serves the client until it lets the core go (or goes away). A
// window gets its turn whenever the client is quiet for a moment, so that
// gdb's bursts of packets are answered back to back.
void serve_while_halted() {
    while (server.halted && attached() && !sim::halt_pending()) {
        if (!refused.empty()) service_refused();
        if (server.local) {
            service_client();
            continue;
        }
        std::vector<pollfd> p = {{server.client, POLLIN, 0}, {server.listen_fd, POLLIN, 0}};
        watch_clients_poll_set(p);
        if (poll(p.data(), p.size(), server.window.idle ? kBurstMs : kWaitMs) > 0)
            service_client();
        else if (server.window.idle && !server.window.idle(kWindowSlice))
            return;
    }
}

void wait_for_client() {
    while (!attached() && !server.piped && !sim::halt_pending()) { // a pipe has one client
        if (!refused.empty()) service_refused();
        watch_clients_serve();
        if (readable(server.listen_fd, server.window.idle ? 0 : kWaitMs))
            take_client();
        else if (server.window.idle && !server.window.idle(kWindowSlice))
            return;
    }
}

// The core held for the client, the window told where. At the first
// power-on, a client that leaves without a word (a probe of the port) leaves
// the core waiting for the next.
void hold_core() {
    server.halted = true;
    if (server.window.halted) server.window.halted(gdb_halted_function());
    for (;;) {
        serve_while_halted();
        bool unheard = server.first_hold && !server.first_hold_heard && !attached();
        if (!unheard || sim::halt_pending()) break;
        wait_for_client();
        if (!attached()) break;
        server.halted = true;
    }
    server.first_hold = false;
    if (server.window.resumed) server.window.resumed();
}

// ---- the target ----------------------------------------------------------------

// The emulator looks only where a stop can come: at every instruction for
// a step, at the breakpoints' addresses, and while a watchpoint is set at
// the instruction after an access of the kind it watches.
void watch_code_for(Motion motion) {
    bool steps = motion == Motion::Step || motion == Motion::Range;
    bool every =
        (steps || (motion == Motion::Reverse && reverse_every_instruction())) && attached();
    std::vector<uint32_t> addresses;
    std::vector<WatchedMemory> memory;
    if (attached()) {
        for (const auto& [address, breakpoint] : server.stops.breakpoints)
            addresses.push_back(address);
        addresses.insert(addresses.end(), server.dwt_matches.begin(), server.dwt_matches.end());
        for (const std::vector<Watch>* watches : {&server.stops.watches, &server.dwt_watches})
            for (const Watch& w : *watches)
                memory.push_back({w.address, w.length, w.type != '2', w.type != '3'});
    }
    if (every == server.watching_every_instruction && addresses == server.watched_addresses &&
        memory == server.watched_memory)
        return;
    server.watching_every_instruction = every;
    server.watched_addresses = addresses;
    server.watched_memory = memory;
    machine_watch_code(every, addresses, memory);
}

// The DWT's comparators as a debugger programs them through memory (with
// TRCENA in DEMCR): FUNCTION 4 halts at the address in COMP, 5, 6 and 7 at
// a read, a write or either of the 2^MASK bytes from COMP's; the stops are
// the server's own watchpoints and breakpoints.
constexpr uint32_t kDwtComp0 = 0xE0001020, kDwtComparatorStride = 0x10, kDwtComparators = 2;
constexpr uint32_t kDemcr = 0xE000EDFC, kDemcrTrcena = 1u << 24;

uint32_t debug_word(uint32_t address) {
    uint8_t b[4] = {};
    machine_read(address, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void read_dwt_comparators() {
    server.dwt_watches.clear();
    server.dwt_matches.clear();
    if (!attached() || !(debug_word(kDemcr) & kDemcrTrcena)) return;
    for (uint32_t k = 0; k < kDwtComparators; ++k) {
        uint32_t at = kDwtComp0 + k * kDwtComparatorStride;
        uint32_t comp = debug_word(at), mask = debug_word(at + 4) & 0x1F;
        uint32_t function = debug_word(at + 8) & 0xF;
        uint32_t length = mask >= 31 ? 0x80000000u : 1u << mask;
        uint32_t from = comp & ~(length - 1);
        if (function == 4) server.dwt_matches.push_back(comp & ~1u);
        if (function >= 5 && function <= 7)
            server.dwt_watches.push_back({from, length, "324"[function - 5]});
    }
}

void resume(Motion motion) {
    read_dwt_comparators();
    server.halted = false;
    server.motion = motion;
    server.fresh = true;
    server.resume_pc = machine_core_reg(15);
    watch_code_for(motion);
}

std::string console_text(const std::string& text) {
    for (size_t k = 0; k < text.size(); k += kConsoleChunk)
        send_packet(std::string(1, 'O').append(to_hex(text.substr(k, kConsoleChunk))));
    return "OK";
}

// A condition that reads a peripheral's register may come out otherwise in
// a pass that repeats this one in all else (a counter's register moves with
// time): the pass counts as busy, so that the idle skip runs the next.
AgentTarget agent_target() {
    return {[](unsigned n) { return machine_core_reg(n); },
            [](uint32_t address, unsigned size, uint64_t& value) {
                uint8_t bytes[8] = {};
                if (!machine_in_memory(address, size)) machine_pass_is_busy();
                if (machine_read(address, bytes, size) != size) return false;
                value = 0;
                for (unsigned k = size; k-- > 0;) value = value << 8 | bytes[k];
                return true;
            }};
}

bool condition_holds(const Breakpoint& breakpoint) {
    if (breakpoint.conditions.empty()) return true;
    AgentTarget target = agent_target();
    return std::any_of(
        breakpoint.conditions.begin(), breakpoint.conditions.end(),
        [&](const std::string& code) { return agent_condition_holds(code, target); });
}

std::string breakpoint_stop(const Breakpoint& breakpoint) {
    if (!server.says_swbreak) return "S05";
    return breakpoint.type == '0' ? "T05swbreak:;" : "T05hwbreak:;";
}

bool stop_before(uint32_t pc) {
    if (!attached()) return false;
    if (reverse_running()) return reverse_stop_before(pc, server.pending);
    if (!server.pending.empty()) return true;
    if (server.fresh) {
        server.fresh = false;
        if (pc == server.resume_pc) return false;
    }
    auto breakpoint = server.stops.breakpoints.find(pc);
    if (breakpoint != server.stops.breakpoints.end() && condition_holds(breakpoint->second)) {
        server.pending = breakpoint_stop(breakpoint->second);
        return true;
    }
    if (std::find(server.dwt_matches.begin(), server.dwt_matches.end(), pc) !=
        server.dwt_matches.end()) {
        server.pending = "S05"; // gdb set no breakpoint here: a plain SIGTRAP it shows
        return true;
    }
    bool in_range = pc >= server.range_from && pc < server.range_to;
    if (server.motion == Motion::Step || (server.motion == Motion::Range && !in_range)) {
        server.pending = "S05";
        return true;
    }
    return false;
}

// gdb notices its user's Ctrl-C inside a monitor command only when a packet
// of the command reaches it (it sends no interrupt then): while the core runs
// for one, an empty console packet goes out now and then, and gdb stops
// waiting at the first one after the Ctrl-C. A packet that comes after it
// stopped waiting is one gdb takes for a stray and drops, with
// acknowledgements on; without them it would be read as the next reply. A
// client that did not begin as gdb does (qSupported) gets none.
void beat_console() {
    if (!server.monitor_owed || server.monitor_abandoned || !server.acks || server.client < 0 ||
        !server.negotiated)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now - server.last_beat < kBeat) return;
    server.last_beat = now;
    send_packet("O");
}

bool poll_client() {
    service_client();
    beat_console();
    return attached() && !server.pending.empty();
}

bool watch_hit(const Watch& w, uint32_t address, unsigned size, bool write) {
    if (address - w.address >= w.length && w.address - address >= size) return false;
    return !(w.type == '2' && !write) && !(w.type == '3' && write);
}

// An access that hits a watchpoint gives the stop; one of the DWT's, which
// gdb did not set, a plain SIGTRAP that gdb shows (a watch reason for an
// address it does not watch, gdb would step over and go on).
void memory_access(uint32_t address, unsigned size, bool write) {
    if (!attached() || !server.pending.empty()) return;
    for (const Watch& w : server.stops.watches) {
        if (!watch_hit(w, address, size, write)) continue;
        const char* kind = w.type == '2' ? "" : w.type == '3' ? "r" : "a";
        char reply[40];
        std::snprintf(reply, sizeof reply, "T05%swatch:%08x;", kind, w.address);
        server.pending = reply;
        return;
    }
    for (const Watch& w : server.dwt_watches)
        if (watch_hit(w, address, size, write)) {
            server.pending = "S05";
            return;
        }
}

bool fault(const CoreFault& what) {
    server.last_fault = what.what;
    if (!attached() || reverse_passes_fault()) return false;
    char reply[8];
    std::snprintf(reply, sizeof reply, "T%02x", what.signal & 0xFF);
    server.pending = reply;
    return true;
}

// Where the core stopped, for the monitor command it ended.
std::string stop_note(const std::string& why) {
    std::string where = gdb_halted_function();
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08x", machine_core_reg(15));
    std::string at = std::string(pc) + (where.empty() ? "" : " in " + where);
    if (why.find("watch") != std::string::npos) return "stopped by a watchpoint at " + at + "\n";
    if (why == "S02") return "stopped by the debugger at " + at + "\n";
    if (why[0] == 'T' && why.compare(1, 2, "05") != 0)
        return "stopped by a fault: " + server.last_fault + "\n";
    return "stopped at a breakpoint at " + at + "\n";
}

// Where `monitor step` left the core.
std::string step_note() {
    std::string where = gdb_halted_function();
    char pc[16];
    std::snprintf(pc, sizeof pc, "0x%08x", machine_core_reg(15));
    return "the core is halted at " + std::string(pc) + (where.empty() ? "" : " in " + where) +
           "\n";
}

void answer_packet(const std::string& packet);

// A stop that ends a monitor command: the command is dropped and the
// client, if it still waits, told where the core stopped.
void end_monitor_run(const std::string& why) {
    server.monitor_owed = false;
    bool cut_short = monitor_running();
    monitor_cancel();
    std::string text = monitor_output();
    if (server.monitor_abandoned) {
        server.monitor_abandoned = false;
        std::string packet = std::move(server.deferred);
        server.deferred.clear();
        if (!packet.empty()) deliver(exchange(answer_packet, packet));
        return;
    }
    if (cut_short) text += stop_note(why);
    if (std::exchange(server.monitor_steps, false)) text += step_note();
    console_text(text);
    // a check of the line that did not hold is an error a gdb script sees
    send_packet(!cut_short && monitor_failed() ? "E01" : "OK");
}

void halted(bool at_reset) {
    if (at_reset) {
        // the first power-on, and one that a client attached and holding sees
        bool held = attached() && server.halted;
        if (!server.hold_at_reset && !held) return;
        server.halted = true;
        server.first_hold = server.hold_at_reset;
        server.first_hold_heard = false;
        server.hold_at_reset = false;
        if (server.window.halted) server.window.halted(gdb_halted_function());
        wait_for_client();
        server.pending.clear();
        server.last_stop = "S05";
    } else {
        if (reverse_running() && reverse_halted(server.pending)) return; // it goes on
        std::string why = server.pending.empty() ? "S05" : server.pending;
        server.pending.clear();
        if (!attached()) return;
        server.halted = true; // a packet answered now may let the core go on again
        server.last_stop = why;
        if (server.monitor_owed)
            end_monitor_run(why);
        else if (server.stop_owed)
            send_packet(why);
        else if (!server.greeting.empty())
            deliver(exchange(handle_packet, std::exchange(server.greeting, {})));
        server.stop_owed = server.stop_owed && !server.halted;
    }
    if (server.halted) hold_core();
}

// ---- monitor commands ------------------------------------------------------------

std::string reply_for(MonitorStart started) {
    std::string text = monitor_output();
    console_text(text);
    return started == MonitorStart::Refused ? "E01" : "OK";
}

bool is_probe_command(const std::string& line) {
    for (const char* name :
         {"help", "reset", "reset halt", "reset init", "reset run", "resume", "halt", "fault"})
        if (line == name) return true;
    return false;
}

// A probe's own commands, in OpenOCD's spellings; "" for a line that is not one.
std::string probe_command(const std::string& line) {
    if (line == "help") return console_text(kMonitorHelp);
    if (line == "reset" || line == "reset halt" || line == "reset init") {
        machine_reset_chip();
        server.last_stop = "S05";
        return console_text("the chip is reset; the core is held at its reset vector\n");
    }
    if (line == "reset run" || line == "resume") {
        if (line == "reset run") machine_reset_chip();
        resume(Motion::Continue); // no stop is owed: gdb is told of none
        return console_text(line == "resume" ? "the core runs\n"
                                             : "the chip is reset; the core runs\n");
    }
    if (line == "halt") {
        if (!server.halted && server.pending.empty()) server.pending = "S02";
        machine_debugger_stop_soon();
        return console_text(server.halted ? "the core is halted\n"
                                          : "the core halts at its next instruction\n");
    }
    if (line == "fault")
        return console_text(server.last_fault.empty() ? "the core has met no fault\n"
                                                      : server.last_fault + "\n");
    std::string said;
    if (server.halted && probe_word(line, said)) return console_text(said);
    return "";
}

std::string monitor(const std::string& hex) {
    std::string line;
    if (!from_hex(hex, line)) return "E01";
    if (!reverse_keeps_history(line)) reverse_forget();
    std::string said;
    bool failed = false;
    if (server.halted && reverse_monitor(line, said, failed)) {
        console_text(said);
        return failed ? "E01" : "OK";
    }
    std::string reply = probe_command(line);
    if (!reply.empty()) return reply;
    std::string refusal;
    if (!probe_word_missing(line, refusal)) {
        console_text(refusal);
        return "E01";
    }
    if (line == "step" && server.halted) {
        // one instruction; the reply comes when the core has stopped
        server.monitor_owed = server.monitor_steps = true;
        resume(Motion::Step);
        return {};
    }
    MonitorStart started = monitor_start(line, [] {
        if (server.pending.empty()) server.pending = "S05";
        machine_debugger_stop_soon();
    });
    if (started != MonitorStart::Running) return reply_for(started);
    // runs the unit, stopping at a breakpoint as `continue` would; the reply
    // comes when the line is done
    server.monitor_owed = true;
    resume(Motion::Continue);
    return {};
}

std::string query(const std::string& p) {
    auto starts = [&](const char* prefix) { return p.rfind(prefix, 0) == 0; };
    if (starts("qSupported")) {
        server.says_swbreak = p.find("swbreak+") != std::string::npos;
        server.negotiated = true;
        return kSupported;
    }
    if (starts("qXfer:features:read:target.xml:"))
        return xfer_part(target_description(), p.substr(31));
    if (starts("qXfer:memory-map:read::")) return xfer_part(memory_map(), p.substr(23));
    if (starts("qRcmd,")) return monitor(p.substr(6));
    if (starts("qCRC:")) return memory_crc(p.substr(5));
    if (p == "qAttached") return "1";
    if (p == "qC") return "QC1";
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (starts("qSymbol")) return "OK";
    return "";
}

// bs and bc: the core goes back (reverse.h); the reply comes at its stop.
void go_back(bool to_breakpoint) {
    server.stop_owed = true;
    std::string now = reverse_begin(to_breakpoint);
    if (now.empty()) return;
    server.stop_owed = false;
    server.last_stop = now;
    send_packet(now);
}

// A resume: "c" or "s" with an optional address to go on from.
void go_on(const std::string& arg, Motion motion) {
    uint32_t address;
    if (!arg.empty() && parse_hex32(arg, address)) machine_set_core_reg(15, address);
    resume(motion);
    server.stop_owed = true;
    if (!std::exchange(server.interrupt_owed, false)) return;
    server.pending = "S02";
    machine_debugger_stop_soon();
}

// vCont;ACTION[:THREAD][;...]: one thread, so the first action holds.
bool vcont(const std::string& p) {
    std::string action = p.substr(6);
    action = action.substr(0, action.find_first_of(";:"));
    if (action.empty()) return false;
    char c = action[0];
    if (c == 'c' || c == 'C') {
        go_on("", Motion::Continue);
    } else if (c == 's' || c == 'S') {
        go_on("", Motion::Step);
    } else if (c == 'r') {
        uint32_t from, to;
        if (!two_numbers(action.substr(1), from, to)) return false;
        server.range_from = from;
        server.range_to = to;
        go_on("", Motion::Range);
    } else {
        return false;
    }
    return true;
}

// The session ends once the packet's reply is out.
void end_session(bool kills) {
    if (!server.answering) return;
    server.answering->ended = true;
    server.answering->kills = kills;
}

void detach() {
    send_packet("OK");
    std::fprintf(stderr, "psu-emu: gdb detached; the core runs on\n");
    end_session(false);
}

// `run` under extended-remote: the image from its reset, held there.
std::string restart() {
    reverse_forget();
    machine_reset_chip();
    server.last_stop = "S05";
    return "S05";
}

// The reply to a packet that asks or sets something ("" for an unknown one).
std::string answer(const std::string& p) {
    std::string arg = p.substr(1);
    switch (p[0]) {
    case '?':
        return server.last_stop;
    case '!':
        server.extended = true;
        return "OK";
    case 'g':
        return read_registers();
    case 'G':
        reverse_forget(); // the run from here is not the one its history ran
        return write_registers(arg);
    case 'p':
        return read_register(arg);
    case 'P':
        reverse_forget();
        return write_register(arg);
    case 'm':
        return read_memory(arg);
    case 'M':
        reverse_forget();
        return write_memory(arg);
    case 'X':
        reverse_forget();
        return write_binary(arg);
    case 'Z':
        return set_stop(true, arg, server.stops);
    case 'z':
        return set_stop(false, arg, server.stops);
    case 'H':
        return "OK"; // one thread
    case 'T':
        return "OK";
    case 'q':
        return query(p);
    case 'Q':
        if (p == "QStartNoAckMode") return "OK";
        return "";
    case 'v':
        if (p == "vCont?") return "vCont;c;C;s;S;r";
        if (p.rfind("vRun", 0) == 0) return restart();
        if (p.rfind("vFlash", 0) == 0) return flash_command(p);
        return "";
    default:
        return "";
    }
}

// A packet that moves the core or ends the session; false for any other.
bool control(const std::string& p) {
    char c = p[0];
    if (c == 'c' || c == 's' || c == 'C' || c == 'S') {
        // C and S carry a signal, of no use to the core
        go_on(c == 'c' || c == 's' ? p.substr(1) : "",
              c == 's' || c == 'S' ? Motion::Step : Motion::Continue);
        return true;
    }
    if (p.rfind("vCont;", 0) == 0) {
        if (!vcont(p)) send_packet("E01");
        return true;
    }
    if (p == "bs" || p == "bc") {
        go_back(p == "bc");
        return true;
    }
    if (c == 'D') {
        detach();
        return true;
    }
    if (c == 'k' || p.rfind("vKill", 0) == 0) {
        if (server.extended) {
            // the image stays, held, for the `run` that follows
            if (c == 'v') send_packet("OK");
            return true;
        }
        if (c == 'v') send_packet("OK");
        end_session(true);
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

void answer_packet(const std::string& p) {
    if (p.empty()) return send_packet("");
    if (control(p)) return;
    std::string reply = answer(p);
    if (p == "QStartNoAckMode" && reply == "OK") {
        send_packet(reply);
        server.acks = false;
        return;
    }
    // a monitor command that runs the unit is answered when it is done
    bool answered_later = p[0] == 'q' && reply.empty() && server.monitor_owed;
    if (attached() && !answered_later) send_packet(reply);
}

void handle_packet(const std::string& p) {
    if (server.monitor_owed && !server.halted) {
        // the client gave up waiting for the monitor command (a Ctrl-C in
        // gdb): the core stops and this packet is answered then
        server.monitor_abandoned = true;
        server.deferred = p;
        if (server.pending.empty()) server.pending = "S02";
        return;
    }
    if (!server.halted && !p.empty() && !harmless_while_running(p)) {
        // a core let run by `monitor resume` goes on for `continue` or a step,
        // and takes the probe's own monitor commands (`monitor halt`)
        bool resumes = p[0] == 'c' || p[0] == 's' || p.rfind("vCont;", 0) == 0;
        std::string line;
        bool probe =
            p.rfind("qRcmd,", 0) == 0 && from_hex(p.substr(6), line) && is_probe_command(line);
        if ((!resumes && !probe) || server.stop_owed) return send_packet("E02");
    }
    answer_packet(p);
    // a write of DHCSR with its key and C_HALT clear lets the held core run,
    // as `monitor resume` does
    if (server.halted && machine_debugger_released_core()) resume(Motion::Continue);
}

void attach_to_machine() {
    machine_attach_debugger({stop_before, memory_access, poll_client, fault, halted, [] {
                                 if (attached()) reverse_between();
                             }});
    reverse_attach({[](bool) { resume(Motion::Reverse); },
                    [](uint32_t pc) {
                        auto b = server.stops.breakpoints.find(pc);
                        if (b == server.stops.breakpoints.end() || !condition_holds(b->second))
                            return std::string();
                        return breakpoint_stop(b->second);
                    }});
}

std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

} // namespace

namespace {

// The listening socket on an IPv4 address or on IPv6's loopback; the port
// taken, 0 when it cannot listen.
uint16_t listen_on(const sim::ListenAddress& where) {
    int family = where.ipv6() ? AF_INET6 : AF_INET;
    server.listen_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(server.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (where.ipv6()) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_port = htons(uint16_t(where.port));
        inet_pton(AF_INET6, where.host.c_str(), &addr->sin6_addr);
        len = sizeof *addr;
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_port = htons(uint16_t(where.port));
        inet_pton(AF_INET, where.host.c_str(), &addr->sin_addr);
        len = sizeof *addr;
    }
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    if (server.listen_fd < 0 || bind(server.listen_fd, any, len) != 0 ||
        listen(server.listen_fd, 1) != 0 || getsockname(server.listen_fd, any, &len) != 0)
        return 0;
    return ntohs(where.ipv6() ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

} // namespace

// The client on standard input and output (gdb's `target remote | psu-emu
// --gdb -`): the unit's own printing goes to standard error from here on,
// and its standard input is empty.
bool gdb_start_piped(std::string& error) {
    std::fflush(stdout);
    server.client = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    server.client_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (server.client < 0 || server.client_out < 0 || nothing < 0 ||
        dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || dup2(nothing, STDIN_FILENO) < 0) {
        error =
            std::string("cannot serve gdb on standard input and output: ") + std::strerror(errno);
        return false;
    }
    close(nothing);
    std::signal(SIGPIPE, SIG_IGN); // a gdb gone is seen at the next write
    server.piped = true;
    std::fprintf(stderr, "%s: serving gdb on standard input and output\n", sim::program_name());
    attach_to_machine();
    return true;
}

bool gdb_start(const sim::ListenAddress& where, std::string& error) {
    server.port = listen_on(where);
    if (server.port == 0) {
        error = "cannot listen for gdb on " + where.host + ":" + std::to_string(where.port) + ": " +
                std::strerror(errno);
        return false;
    }
    sim::warn_if_reachable("--gdb", where, server.port);
    std::string host = where.ipv6() ? "[" + where.host + "]" : where.host;
    std::fprintf(stderr, "%s: waiting for gdb on %s:%u\n", sim::program_name(), host.c_str(),
                 server.port);
    attach_to_machine();
    return true;
}

void gdb_attach_local(GdbLocalClient client) {
    forget_client();
    monitor_cancel(); // a line left running by an earlier session
    monitor_output();
    std::function<void()> kill = std::move(server.kill);
    GdbWindow window = std::move(server.window);
    server = Server{};
    server.kill = std::move(kill);
    server.window = std::move(window);
    server.local = std::move(client);
    attach_to_machine();
}

uint16_t gdb_port() {
    return server.port;
}

bool gdb_connected() {
    return attached();
}

bool gdb_halted() {
    return server.halted;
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
    server.window = std::move(window);
}

void gdb_set_kill(std::function<void()> fn) {
    server.kill = std::move(fn);
}

void gdb_finish(int status) {
    if (attached()) {
        if (server.monitor_owed) send_packet(console_text(monitor_output()));
        char reply[8];
        std::snprintf(reply, sizeof reply, "W%02x", status & 0xFF);
        if (server.stop_owed || server.monitor_owed) send_packet(reply);
        forget_client();
    }
    if (server.listen_fd >= 0) close(server.listen_fd);
    server.listen_fd = -1;
}

} // namespace emu
