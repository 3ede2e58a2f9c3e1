// The framing of the gdb server's packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/gdb/packet.h"

namespace {

using emu::PacketReader;
using Event = PacketReader::Event;

// Feeds the bytes one at a time and keeps every event except None, in order. If asked, `last` ends
// up with the contents of the latest good packet, and it is left alone when there was none.
std::vector<Event> events_of(const std::string& bytes, std::string* last = nullptr) {
    PacketReader reader;
    std::vector<Event> seen;
    for (char c : bytes) {
        Event e = reader.feed(c);
        if (e == Event::None) continue;
        seen.push_back(e);
        if (e == Event::Packet && last) *last = reader.packet();
    }
    return seen;
}

// gdb checks the sum over the bytes as sent, escapes included.
TEST(GdbPacket, FramedPacketsPassTheirOwnChecksum) {
    // `on_the_wire` is a prefix of the framed packet; the rows with escapes stop at the # and
    // leave the sum to the reader's check.
    struct Case {
        std::string payload, on_the_wire;
    };
    // An escape is } followed by the character xor 0x20: # (0x23) goes out as 0x03, and } (0x7d)
    // as ]. The sum of OK is 0x4f + 0x4b = 0x9a.
    for (const Case& c : std::vector<Case>{{"", "$#00"},
                                           {"OK", "$OK#9a"},
                                           {"a#b", "$a}\x03"
                                                   "b#"},
                                           {"$}*", "$}\x04}]}\x0a#"}}) {
        std::string framed = emu::frame_packet(c.payload);
        EXPECT_EQ(framed.substr(0, c.on_the_wire.size()), c.on_the_wire) << c.payload;
        std::string got;
        EXPECT_EQ(events_of(framed, &got), std::vector<Event>{Event::Packet}) << c.payload;
        // The four characters taken off are $, # and the two digits. The reader hands out the
        // contents still escaped.
        EXPECT_EQ(got, framed.substr(1, framed.size() - 4));
    }
}

TEST(GdbPacket, ReaderEvents) {
    // The letter m needs no escape, so these payloads have the same length on the wire, exactly at
    // the limit and one past it.
    std::string longest(emu::kMaxPacket, 'm'), longer(emu::kMaxPacket + 1, 'm');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Event> expected;
    };
    const std::vector<Case> cases = {
        {"a packet between acknowledgements", "+$g#67+", {Event::Packet}},
        {"wrong sum", "$g#68", {Event::BadChecksum}},
        {"sum not hex", "$g#6z", {Event::BadChecksum}},
        {"the interrupt between packets", "\x03$?#3f", {Event::Interrupt, Event::Packet}},
        {"the longest packet", emu::frame_packet(longest), {Event::Packet}},
        {"one byte more", emu::frame_packet(longer), {Event::Oversized}},
        {"a packet after an oversized one",
         emu::frame_packet(longer) + "$g#67",
         {Event::Oversized, Event::Packet}},
        {"a packet cut short", "$m0800", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(events_of(c.bytes), c.expected) << c.what;
}

} // namespace
