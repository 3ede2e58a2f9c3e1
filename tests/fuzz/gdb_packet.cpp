// The gdb server's packet reader and its hex fields, byte by byte as a
// client sends them: every packet taken is within the packet size, and a
// payload framed again reads back as itself.
#include <string>

#include "emu/gdb/packet.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    emu::PacketReader reader;
    for (char c : bytes) {
        if (reader.feed(c) != emu::PacketReader::Event::Packet) continue;
        const std::string& payload = reader.packet();
        fuzz::check(payload.size() <= emu::kMaxPacket, "a packet past the packet size", bytes);
        emu::PacketReader again;
        emu::PacketReader::Event last = emu::PacketReader::Event::None;
        for (char framed : emu::frame_packet(payload)) last = again.feed(framed);
        fuzz::check(last == emu::PacketReader::Event::Packet && again.packet() == payload,
                    "a framed payload does not read back as itself", bytes);
        std::string decoded;
        if (emu::from_hex(payload, decoded))
            fuzz::check(emu::to_hex(decoded).size() == payload.size(),
                        "hex that does not round-trip", bytes);
        uint32_t value = 0;
        emu::parse_hex32(payload, value);
    }
    return 0;
}
