// The framing of the GDB remote protocol: "$payload#xx" with a two-digit
// checksum, the acknowledgements '+' and '-', and the interrupt byte 0x03.
// Every byte comes from a client and is checked here before any of it is
// taken as a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// The largest payload taken (the server offers this packet size): a longer
// packet is read to its end and dropped.
constexpr size_t kMaxPacket = 4096;

class PacketReader {
public:
    enum class Event { None, Packet, Interrupt, BadChecksum, Oversized };

    // One byte from the client: what it completes, if anything.
    Event feed(char c);

    // The payload of the last Packet.
    const std::string& packet() const { return payload_; }

private:
    enum class State { Idle, Payload, Check1, Check2 };
    State state_ = State::Idle;
    std::string payload_;
    bool oversized_ = false;
    uint8_t sum_ = 0;
    int check_ = 0;
};

// "$payload#xx" with '#', '$', '}' and '*' escaped.
std::string frame_packet(const std::string& payload);
// The escapes undone, as the binary data of X and vFlashWrite carries them:
// '}' escapes the next byte (xor 0x20).
std::string unescape(const std::string& data);

std::string to_hex(const uint8_t* bytes, size_t n);
std::string to_hex(const std::string& text);
// Hex pairs into bytes; false on an odd length or a character that is no
// hex digit.
bool from_hex(const std::string& hex, std::string& bytes);
// A hex number of at most eight digits, the whole text.
bool parse_hex32(const std::string& text, uint32_t& value);

} // namespace emu
