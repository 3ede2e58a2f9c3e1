// The gdb server as its client meets it: the input is what a client sends
// (packets, acknowledgements, interrupts, noise), read by the server's
// packet reader, and every packet is answered by the server's own code on
// the chip image, loaded in the emulator and held at its reset vector.
//
// The reader: every packet taken is within the packet size, and a payload
// without escapes framed again reads back as itself. A payload's hex is
// also taken as a breakpoint condition, as a Z packet's ";X" part brings
// one: the evaluator refuses or runs it within its step limit.
//
// The server: every packet it sends back is one the reader reads back;
// registers written by G or P read back by g and p as the core keeps them,
// memory written by M or X to the RAM or the flash by m, and a monitor
// line that would write a file is refused. A client that
// lets the core run waits for its stop a short while of virtual time, then
// interrupts it as gdb's Ctrl-C does; the whole session runs within a
// bounded run of the unit, so that an input takes a few milliseconds.
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/gdb/agent_expression.h"
#include "emu/gdb/local_client.h"
#include "emu/gdb/memory_packets.h"
#include "emu/gdb/packet.h"
#include "emu/gdb/server.h"
#include "emu/image_items.h"
#include "emu/machine.h"
#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/script/runner.h"
#include "sim/unit/bench_setup.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

using emu::GdbClientMessage;

// How long the client waits for a stop before its interrupt, and the run
// that bounds the whole session.
constexpr uint64_t kPatienceCycles = 250 * sim::kCyclesPerUs;
const char kSessionRun[] = "wait 5ms\n";
constexpr size_t kMostMessages = 256;

void evaluate_as_condition(const std::string& bytecode, const std::string& memory) {
    if (!emu::agent_expression_valid(bytecode)) return;
    emu::AgentTarget target{[](unsigned n) { return 0x20000000u + n; },
                            [&](uint32_t address, unsigned size, uint64_t& value) {
                                if (memory.empty() || size > 8) return false;
                                value = 0;
                                for (unsigned k = 0; k < size; ++k)
                                    value |=
                                        uint64_t(uint8_t(memory[(address + k) % memory.size()]))
                                        << (8 * k);
                                return true;
                            }};
    emu::agent_condition_holds(bytecode, target);
}

// The reader's own invariants on one payload it took.
void check_payload(const std::string& payload, const std::string& story) {
    fuzz::check(payload.size() <= emu::kMaxPacket, "a packet past the packet size", story);
    // the reader leaves escapes to the commands that take binary data; a
    // payload with none reads back as itself once framed
    if (payload.find_first_of("#$}*") == std::string::npos) {
        emu::PacketReader again;
        emu::PacketReader::Event last = emu::PacketReader::Event::None;
        for (char framed : emu::frame_packet(payload)) last = again.feed(framed);
        fuzz::check(last == emu::PacketReader::Event::Packet && again.packet() == payload,
                    "a framed payload does not read back as itself", story);
    }
    std::string decoded;
    if (emu::from_hex(payload, decoded)) {
        fuzz::check(emu::to_hex(decoded).size() == payload.size(), "hex that does not round-trip",
                    story);
        evaluate_as_condition(decoded, story);
    }
    uint32_t value = 0;
    emu::parse_hex32(payload, value);
}

// The client's messages: its packets and interrupts, in the reader's order.
std::vector<GdbClientMessage> messages_of(const std::string& bytes) {
    std::vector<GdbClientMessage> messages;
    emu::PacketReader reader;
    for (char c : bytes) {
        emu::PacketReader::Event event = reader.feed(c);
        if (event == emu::PacketReader::Event::Packet) {
            check_payload(reader.packet(), bytes);
            messages.push_back({GdbClientMessage::Kind::Packet, reader.packet()});
        } else if (event == emu::PacketReader::Event::Interrupt) {
            messages.push_back({GdbClientMessage::Kind::Interrupt, {}});
        }
        if (messages.size() == kMostMessages) break;
    }
    return messages;
}

bool is_console_output(const std::string& payload) {
    std::string text;
    return payload.size() > 1 && payload[0] == 'O' && emu::from_hex(payload.substr(1), text);
}

struct Session {
    std::vector<GdbClientMessage> messages;
    size_t next = 0;
    std::string story;          // the input, for a finding
    std::string awaited;        // the packet whose reply the client waits for
    bool awaiting = false;      // it waits
    sim::EventId patience = 0;  // the end of its wait for a stop
    bool patience_over = false; // it has waited long enough
};
Session session;

// Virtual time stands still while the core is held: the wait starts when
// the core goes on.
void wait_patiently() {
    if (session.patience) sim::cancel(session.patience);
    session.patience_over = false;
    session.patience = sim::schedule(sim::now() + kPatienceCycles, [] {
        session.patience = 0;
        session.patience_over = true;
        emu::machine_debugger_stop_soon(); // the client is looked at at once
    });
}

GdbClientMessage take_message() {
    GdbClientMessage message = session.messages[session.next++];
    if (message.kind == GdbClientMessage::Kind::Packet) {
        session.awaiting = true;
        session.awaited = message.payload;
    }
    return message;
}

// As gdb does: a packet at a time while the core is held; while it runs,
// its interrupts at once, and once its patience is over the next packet
// (when it waits for no reply, the core let run by a monitor command, or
// gives up on a monitor command that runs the unit) or an interrupt of its
// own.
GdbClientMessage client_sends(bool core_runs) {
    bool more = session.next < session.messages.size();
    if (!core_runs) {
        wait_patiently();
        return more ? take_message() : GdbClientMessage{};
    }
    if (more && session.messages[session.next].kind == GdbClientMessage::Kind::Interrupt)
        return take_message();
    if (!session.patience_over) return {};
    wait_patiently();
    bool gives_up = !session.awaiting || session.awaited.rfind("qRcmd,", 0) == 0;
    if (more && gives_up) return take_message();
    return {GdbClientMessage::Kind::Interrupt, {}};
}

uint32_t word_at(const std::string& hex, size_t n) {
    std::string bytes;
    emu::from_hex(hex.substr(8 * n, 8), bytes);
    return uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 |
           uint32_t(uint8_t(bytes[2])) << 16 | uint32_t(uint8_t(bytes[3])) << 24;
}

// What a register keeps of a value written to it: the pc is a halfword
// address, the stack pointer a word address; xPSR and the system registers
// keep only their defined bits, which are left out here.
bool register_keeps(unsigned n, uint32_t written, uint32_t read) {
    if (n == 13) return read == (written & ~3u);
    if (n == 15) return read == (written & ~1u);
    return n > 15 || read == written;
}

void check_registers_written(const std::string& hex) {
    std::string now = emu::read_registers();
    for (unsigned n = 0; n < emu::kCoreRegisters; ++n)
        fuzz::check(register_keeps(n, word_at(hex, n), word_at(now, n)),
                    "register " + std::to_string(n) + " does not read back after G" + hex + ": " +
                        now,
                    session.story);
}

void check_register_written(const std::string& arg) {
    size_t eq = arg.find('=');
    uint32_t n = 0;
    emu::parse_hex32(arg.substr(0, eq), n);
    std::string now = emu::read_register(arg.substr(0, eq));
    fuzz::check(register_keeps(n, word_at(arg.substr(eq + 1), 0), word_at(now, 0)),
                "register " + std::to_string(n) + " does not read back after P" + arg + ": " + now,
                session.story);
}

bool in_code_or_ram(uint32_t address, uint32_t length) {
    constexpr uint32_t kFlash = 0x08000000, kFlashSize = 32 * 1024;
    bool flash = (address >= kFlash && address - kFlash <= kFlashSize - length) ||
                 address <= kFlashSize - length;
    return length <= kFlashSize && (flash || emu::machine_in_ram(address, length));
}

// M and X: the bytes written read back by m, from the RAM and the flash.
void check_memory_written(const std::string& packet) {
    uint32_t address, length;
    std::string data;
    if (!emu::two_numbers(packet.substr(1), address, length, &data)) return;
    std::string bytes;
    if (packet[0] == 'M')
        emu::from_hex(data, bytes);
    else
        bytes = emu::unescape(data);
    if (length == 0 || length > 2048 || !in_code_or_ram(address, length)) return;
    std::string read = emu::read_memory(packet.substr(1, packet.find(':') - 1)), back;
    fuzz::check(emu::from_hex(read, back) && back == bytes,
                "memory does not read back after " + packet.substr(0, 40) + ": " +
                    read.substr(0, 40),
                session.story);
}

// A monitor line whose command writes a file (a client can be anyone on
// the machine), however it is spelt around the command's name.
bool writes_a_file(const std::string& packet) {
    std::string line;
    if (packet.rfind("qRcmd,", 0) != 0 || !emu::from_hex(packet.substr(6), line)) return false;
    std::vector<std::string> words = sim::split_words(line.substr(0, line.find('#')));
    return !words.empty() && words[0] == "png";
}

// Every packet of the server reads back through the reader once framed.
void client_receives(const std::string& payload) {
    emu::PacketReader reader;
    emu::PacketReader::Event last = emu::PacketReader::Event::None;
    std::string framed = emu::frame_packet(payload);
    size_t events = 0;
    for (char c : framed)
        if ((last = reader.feed(c)) != emu::PacketReader::Event::None) ++events;
    fuzz::check(events == 1 && last == emu::PacketReader::Event::Packet &&
                    emu::unescape(reader.packet()) == payload,
                "a packet of the server that does not read back: " + payload.substr(0, 80),
                session.story);
    if (!session.awaiting || is_console_output(payload)) return;
    session.awaiting = false;
    const std::string& sent = session.awaited;
    // refused as a file write, or as a change while the core runs
    fuzz::check(!writes_a_file(sent) || payload == "E01" || payload == "E02",
                "a monitor line that writes a file is not refused: " + sent + ": " + payload,
                session.story);
    if (payload != "OK") return;
    if (sent[0] == 'G') check_registers_written(sent.substr(1));
    if (sent[0] == 'P') check_register_written(sent.substr(1));
    if (sent[0] == 'M' || sent[0] == 'X') check_memory_written(sent);
}

void load_image_once() {
    static bool loaded = false;
    if (loaded) return;
    std::string error;
    if (!emu::machine_load(PSU_CHIP_ELF, error) || !emu::register_emu_items(error)) {
        std::fprintf(stderr, "gdb_packet: %s\n", error.c_str());
        std::exit(2);
    }
    sim::register_core_commands();
    emu::gdb_set_kill([] {}); // the session ends; the run stops with it (left)
    loaded = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    load_image_once();
    session = Session{};
    session.story.assign(reinterpret_cast<const char*>(data), size);
    session.messages = messages_of(session.story);
    emu::machine_restore_image();
    emu::gdb_attach_local({client_sends, client_receives, [] { sim::stop_script(0); }});
    sim::reset_bench();
    std::string out;
    int status = sim::run_script_text(kSessionRun, out);
    emu::gdb_finish(status);
    return 0;
}
