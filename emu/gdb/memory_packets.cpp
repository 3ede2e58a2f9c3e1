/*
 * Turns the text of gdb's register, memory, flash and stop packets into calls on the emulated
 * machine and builds the reply. The handlers share the same helpers: two_numbers takes the
 * addresses and lengths apart, word_hex and word_from_hex convert registers, and write_bytes
 * carries out the memory and flash writes. Breakpoints and watchpoints change only the caller's
 * Stops. A refused request gives "E01", and an empty reply tells gdb that the packet is not
 * supported.
 */
#include "emu/gdb/memory_packets.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "emu/gdb/agent_expression.h"
#include "emu/gdb/descriptions.h"
#include "emu/gdb/packet.h"
#include "emu/machine.h"

namespace emu {
namespace {

constexpr size_t kMaxRead = 2048; // bytes of one memory read (twice that in hex)
constexpr size_t kMaxBreakpoints = 64;
constexpr size_t kMaxWatchpoints = 16;
constexpr uint32_t kFlashStart = 0x08000000, kFlashBytes = 32 * 1024;

// Registers travel in the target's byte order, lowest byte first: 0x20000100 becomes "00010020".
std::string word_hex(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return to_hex(b, 4);
}

// Takes exactly eight hex digits, and leaves v alone when it fails.
bool word_from_hex(const std::string& hex, uint32_t& v) {
    std::string b;
    if (hex.size() != 8 || !from_hex(hex, b)) return false;
    v = uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 |
        uint32_t(uint8_t(b[3])) << 24;
    return true;
}

// A write that the machine takes only in part is reported as an error too.
std::string write_bytes(uint32_t address, const std::string& bytes) {
    size_t put =
        machine_write(address, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return put == bytes.size() ? "OK" : "E01";
}

bool in_code_memory(uint32_t address) {
    // The subtraction is unsigned, so an address below flash wraps to a huge number and fails the
    // test; one comparison covers both ends.
    return address < kFlashBytes || address - kFlashStart < kFlashBytes;
}

// Compares against the room left instead of adding address and length, which could overflow 32
// bits. The length is tested first so that kFlashBytes - length cannot wrap.
bool in_flash(uint32_t address, uint32_t length) {
    return address >= kFlashStart && length <= kFlashBytes &&
           address - kFlashStart <= kFlashBytes - length;
}

// Reads parts such as ";X3,220127", where the hex length 3 must match the three bytes decoded. A
// ";cmds:" part ends the reading successfully and is ignored with all that follows it; other text
// is refused.
bool breakpoint_conditions(const std::string& tail, std::vector<std::string>& conditions) {
    size_t at = 0;
    while (at < tail.size()) {
        if (tail.compare(at, 2, ";X") != 0) return tail.compare(at, 6, ";cmds:") == 0;
        size_t comma = tail.find(',', at);
        size_t end = tail.find(';', at + 1);
        if (end == std::string::npos) end = tail.size();
        uint32_t length;
        std::string code;
        if (comma == std::string::npos || comma > end ||
            !parse_hex32(tail.substr(at + 2, comma - at - 2), length) ||
            !from_hex(tail.substr(comma + 1, end - comma - 1), code) || code.size() != length ||
            !agent_expression_valid(code))
            return false;
        conditions.push_back(code);
        at = end;
    }
    return true;
}

std::string code_breakpoint(bool insert, char type, uint32_t address, const std::string& tail,
                            Stops& stops) {
    // Clearing an address that has no breakpoint is also answered "OK".
    if (!insert) {
        stops.breakpoints.erase(address);
        return "OK";
    }
    Breakpoint breakpoint{type, {}};
    if (!breakpoint_conditions(tail, breakpoint.conditions)) return "E01";
    // The limit applies to new addresses only. An address holds one breakpoint, so setting it
    // again replaces the type and the conditions even when the table is full.
    if (!stops.breakpoints.count(address) && stops.breakpoints.size() >= kMaxBreakpoints)
        return "E01";
    stops.breakpoints[address] = breakpoint;
    return "OK";
}

} // namespace

// When `rest` is given the colon is required: "20000000,4:00010020" gives 0x20000000, 4 and
// "00010020". `rest` is filled before the numbers are parsed, so it may have changed even when the
// result is false.
bool two_numbers(const std::string& text, uint32_t& a, uint32_t& b, std::string* rest) {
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
    // All the words are decoded before the first register is set, so a bad digit near the end
    // leaves the core as it was.
    for (unsigned n = 0; n < kCoreRegisters; ++n)
        if (!word_from_hex(hex.substr(8 * n, 8), v[n])) return "E01";
    for (unsigned n = 0; n < kCoreRegisters; ++n) machine_set_core_reg(n, v[n]);
    return "OK";
}

std::string read_register(const std::string& arg) {
    uint32_t n;
    // The limit is kDebugRegisters, not the kCoreRegisters of the 'g' packet, so the system
    // registers can be reached one at a time.
    if (!parse_hex32(arg, n) || n >= kDebugRegisters) return "E01";
    return word_hex(machine_core_reg(n));
}

std::string write_register(const std::string& arg) {
    size_t eq = arg.find('=');
    uint32_t n, v;
    if (eq == std::string::npos || !parse_hex32(arg.substr(0, eq), n) || n >= kDebugRegisters ||
        !word_from_hex(arg.substr(eq + 1), v))
        return "E01";
    machine_set_core_reg(n, v);
    return "OK";
}

std::string read_memory(const std::string& arg) {
    uint32_t address, length;
    if (!two_numbers(arg, address, length)) return "E01";
    if (length == 0) return "";
    // A longer request is cut to kMaxRead, and the reply may be shorter still if the read stops
    // early. It is an error only when not one byte could be read.
    std::vector<uint8_t> bytes(std::min<size_t>(length, kMaxRead));
    size_t got = machine_read(address, bytes.data(), bytes.size());
    return got ? to_hex(bytes.data(), got) : "E01";
}

std::string write_memory(const std::string& arg) {
    uint32_t address, length;
    std::string hex, bytes;
    if (!two_numbers(arg, address, length, &hex) || !from_hex(hex, bytes) || bytes.size() != length)
        return "E01";
    return write_bytes(address, bytes);
}

std::string write_binary(const std::string& arg) {
    uint32_t address, length;
    std::string data;
    if (!two_numbers(arg, address, length, &data)) return "E01";
    // The length in the packet counts the bytes after unescaping, so the comparison has to come
    // after this.
    std::string bytes = unescape(data);
    return bytes.size() == length ? write_bytes(address, bytes) : "E01";
}

// gdb's CRC-32 (polynomial 0x04c11db7, most significant bit first, from

// all ones), over the memory as the core sees it: `compare-sections`.

std::string memory_crc(const std::string& arg) {
    uint32_t address, length;
    if (!two_numbers(arg, address, length)) return "E01";
    uint32_t crc = 0xFFFFFFFF;
    uint8_t byte;
    for (uint32_t k = 0; k < length; ++k) {
        // Reads one byte at a time, so a range of any length needs no buffer; the first unreadable
        // byte ends it with an error. A length of 0 gives "Cffffffff".
        if (machine_read(address + k, &byte, 1) != 1) return "E01";
        crc ^= uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
    }
    char reply[12];
    std::snprintf(reply, sizeof reply, "C%08x", crc);
    return reply;
}

// Flash and its alias at 0: the core only reads them, so no watchpoint.

// vFlashErase:ADDR,LENGTH on whole erase blocks; vFlashWrite:ADDR:DATA;

// vFlashDone. Programming takes no virtual time: the core is halted.

std::string flash_command(const std::string& packet) {
    std::string arg;
    if (packet.rfind("vFlashErase:", 0) == 0) {
        uint32_t address, length;
        if (!two_numbers(packet.substr(12), address, length) || !in_flash(address, length) ||
            address % kFlashBlock != 0 || length % kFlashBlock != 0)
            return "E01";
        // Erasing is a write of 0xFF bytes. in_flash has already limited the length, so this
        // string is at most the size of the flash.
        return write_bytes(address, std::string(length, '\xFF'));
    }
    if (packet.rfind("vFlashWrite:", 0) == 0) {
        arg = packet.substr(12);
        // Only the first colon separates, because the binary data after it may contain colons of
        // its own.
        size_t colon = arg.find(':');
        uint32_t address;
        if (colon == std::string::npos || !parse_hex32(arg.substr(0, colon), address)) return "E01";
        std::string bytes = unescape(arg.substr(colon + 1));
        if (!in_flash(address, uint32_t(bytes.size()))) return "E01";
        return write_bytes(address, bytes);
    }
    if (packet == "vFlashDone") return "OK";
    return "";
}

// "Z0,ADDR,KIND[;X LEN,BYTES]...": the conditions of a breakpoint.

// Z and z: breakpoints anywhere, watchpoints on the RAM and the peripherals.

std::string set_stop(bool insert, const std::string& arg, Stops& stops) {
    if (arg.size() < 2 || arg[1] != ',') return "E01";
    std::string numbers = arg.substr(2), tail;
    size_t semicolon = numbers.find(';');
    // The conditions are cut off first so that two_numbers sees just "ADDR,KIND".
    if (semicolon != std::string::npos) {
        tail = numbers.substr(semicolon);
        numbers.resize(semicolon);
    }
    uint32_t address, kind;
    if (!two_numbers(numbers, address, kind)) return "E01";
    char type = arg[0];
    if (type == '0' || type == '1') return code_breakpoint(insert, type, address, tail, stops);
    if (type < '2' || type > '4') return "";
    // For a watchpoint the kind is the number of bytes watched, so 0 is refused.
    if (kind == 0 || !machine_mapped(address, kind) || in_code_memory(address)) return "E01";
    // An equal watchpoint is removed for both Z and z. A repeated Z therefore leaves one entry and
    // does not fail at the limit, and a z for one that is not set still gets "OK".
    std::erase_if(stops.watches, [&](const Watch& w) {
        return w.type == type && w.address == address && w.length == kind;
    });
    if (!insert) return "OK";
    if (stops.watches.size() >= kMaxWatchpoints) return "E01";
    stops.watches.push_back({address, kind, type});
    return "OK";
}

} // namespace emu
