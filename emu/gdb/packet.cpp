/*
 * Turns the client's bytes into checked payloads, one byte per call, and builds the framed packets
 * that go back. The reader keeps its place between calls, so a packet may arrive in pieces. Its
 * payload keeps the escapes as received and lasts until the next '$' clears it. The hex helpers
 * share one digit table and one digit parser.
 */
#include "emu/gdb/packet.h"

namespace emu {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

} // namespace

PacketReader::Event PacketReader::feed(char c) {
    switch (state_) {
    case State::Idle:
        // acknowledgements and noise between packets are dropped
        if (c == '\x03') return Event::Interrupt;
        if (c == '$') {
            state_ = State::Payload;
            payload_.clear();
            oversized_ = false;
            sum_ = 0;
        }
        return Event::None;
    case State::Payload:
        if (c == '#') {
            state_ = State::Check1;
            return Event::None;
        }
        // Sums the bytes as sent, escapes included, modulo 256: "OK" gives 0x4f + 0x4b = 0x9a.
        sum_ = uint8_t(sum_ + uint8_t(c));
        if (payload_.size() < kMaxPacket)
            payload_ += c;
        else
            oversized_ = true;
        return Event::None;
    case State::Check1:
    case State::Check2: {
        int d = hex_digit(c);
        if (state_ == State::Check1) {
            // -1 remembers a bad first digit while the second is still consumed; for "9a" this
            // holds 0x90.
            check_ = d < 0 ? -1 : d << 4;
            state_ = State::Check2;
            return Event::None;
        }
        state_ = State::Idle;
        // Tested before the checksum, so a cut payload is never reported as a Packet.
        if (oversized_) return Event::Oversized;
        if (d < 0 || check_ < 0 || (check_ | d) != sum_) return Event::BadChecksum;
        return Event::Packet;
    }
    }
    return Event::None;
}

std::string frame_packet(const std::string& payload) {
    std::string out = "$";
    uint8_t sum = 0;
    auto put = [&](char c) {
        out += c;
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            // Both bytes pass through put because the checksum covers the escaped form; '}' leaves
            // as "}]".
            put('}');
            put(char(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out += '#';
    out += kDigits[sum >> 4];
    out += kDigits[sum & 15];
    return out;
}

std::string unescape(const std::string& data) {
    std::string bytes;
    // A '}' at the very end has no byte to change and is kept.
    for (size_t k = 0; k < data.size(); ++k)
        bytes += data[k] == '}' && k + 1 < data.size() ? char(data[++k] ^ 0x20) : data[k];
    return bytes;
}

std::string to_hex(const uint8_t* bytes, size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (size_t k = 0; k < n; ++k) {
        out += kDigits[bytes[k] >> 4];
        out += kDigits[bytes[k] & 15];
    }
    return out;
}

std::string to_hex(const std::string& text) {
    return to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool from_hex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2) return false;
    bytes.clear();
    for (size_t k = 0; k < hex.size(); k += 2) {
        int hi = hex_digit(hex[k]), lo = hex_digit(hex[k + 1]);
        // On failure the pairs already decoded stay in bytes: "4fzz" leaves 0x4f.
        if (hi < 0 || lo < 0) return false;
        bytes += char(hi << 4 | lo);
    }
    return true;
}

bool parse_hex32(const std::string& text, uint32_t& value) {
    // Eight digits fill 32 bits, so the shift below drops none.
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int d = hex_digit(c);
        if (d < 0) return false;
        value = value << 4 | uint32_t(d);
    }
    return true;
}

} // namespace emu
