// The gdb server's packet reader and its hex fields, byte by byte as a
// client sends them: every packet taken is within the packet size, and a
// payload without escapes framed again reads back as itself. A payload's
// hex is also taken as a breakpoint condition, as a Z packet's ";X" part
// brings one: the evaluator refuses or runs it without a sanitizer report,
// within its step limit, reading memory from the input itself.
#include <string>

#include "emu/gdb/agent_expression.h"
#include "emu/gdb/packet.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    emu::PacketReader reader;
    for (char c : bytes) {
        if (reader.feed(c) != emu::PacketReader::Event::Packet) continue;
        const std::string& payload = reader.packet();
        fuzz::check(payload.size() <= emu::kMaxPacket, "a packet past the packet size", bytes);
        // the reader leaves escapes to the commands that take binary data;
        // a payload with none reads back as itself once framed
        if (payload.find_first_of("#$}*") == std::string::npos) {
            emu::PacketReader again;
            emu::PacketReader::Event last = emu::PacketReader::Event::None;
            for (char framed : emu::frame_packet(payload)) last = again.feed(framed);
            fuzz::check(last == emu::PacketReader::Event::Packet && again.packet() == payload,
                        "a framed payload does not read back as itself", bytes);
        }
        std::string decoded;
        if (emu::from_hex(payload, decoded)) {
            fuzz::check(emu::to_hex(decoded).size() == payload.size(),
                        "hex that does not round-trip", bytes);
            evaluate_as_condition(decoded, bytes);
        }
        uint32_t value = 0;
        emu::parse_hex32(payload, value);
    }
    return 0;
}
