/*
 * Supplies the two XML documents that tell gdb which registers and memory the emulated chip has,
 * and cuts them into parts that fit a packet. Each document is a fixed string built on first use
 * and handed out by reference, so it can be read again for every part. xfer_part keeps no position
 * between calls: the offset in each request says where to go on.
 */
#include "emu/gdb/descriptions.h"

#include <algorithm>

#include "emu/gdb/packet.h"

namespace emu {

// r0-r12, sp, lr, pc and xpsr are numbered 0-16 in the 'g' and 'p'
// packets; msp, psp, primask and control follow as 17-20 ('p' only).
const std::string& target_description() {
    // A register without a regnum takes the number after the one before it, so the order of the
    // lines matters: one inserted after r0 would shift those up to xpsr. The text must begin
    // directly with the XML declaration.
    static const std::string xml = R"(<?xml version="1.0"?>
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
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" regnum="17" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" type="data_ptr" group="system"/>
    <reg name="primask" bitsize="32" group="system"/>
    <reg name="control" bitsize="32" group="system"/>
  </feature>
</target>
)";
    return xml;
}

// The peripherals' part is their windows (emu/peripherals/register_file.h)
// with the debug unit's page.
const std::string& memory_map() {
    // gdb by default refuses addresses outside the listed regions, so a new peripheral window
    // needs a line here too. Flash is 0x8000 bytes in blocks of 0x400, which makes 32 blocks to
    // erase.
    static const std::string xml = R"(<?xml version="1.0"?>
<!DOCTYPE memory-map PUBLIC "+//IDN gnu.org//DTD GDB Memory Map V1.0//EN" "http://sourceware.org/gdb/gdb-memory-map.dtd">
<memory-map>
  <memory type="rom" start="0x0" length="0x8000"/>
  <memory type="flash" start="0x08000000" length="0x8000">
    <property name="blocksize">0x400</property>
  </memory>
  <memory type="rom" start="0x1ffff000" length="0x1000"/>
  <memory type="ram" start="0x20000000" length="0x1000"/>
  <memory type="ram" start="0x40000000" length="0x1000"/>
  <memory type="ram" start="0x40002000" length="0x2000"/>
  <memory type="ram" start="0x40005000" length="0x1000"/>
  <memory type="ram" start="0x40007000" length="0x1000"/>
  <memory type="ram" start="0x40010000" length="0x1000"/>
  <memory type="ram" start="0x40012000" length="0x4000"/>
  <memory type="ram" start="0x40020000" length="0x4000"/>
  <memory type="ram" start="0x48000000" length="0x2000"/>
  <memory type="ram" start="0xe0001000" length="0x2000"/>
  <memory type="ram" start="0xe000e000" length="0x1000"/>
</memory-map>
)";
    return xml;
}

// Both numbers are hexadecimal. For a 10-byte document, "4,3" gives "m" and bytes 4 to 6, "8,4"
// gives "l" and the last two bytes, and "a,4" gives a bare "l".
std::string xfer_part(const std::string& document, const std::string& offset_length) {
    size_t comma = offset_length.find(',');
    uint32_t offset, length;
    if (comma == std::string::npos || !parse_hex32(offset_length.substr(0, comma), offset) ||
        !parse_hex32(offset_length.substr(comma + 1), length))
        return "E00";
    if (offset >= document.size()) return "l";
    // A part may be shorter than asked for; "m" then makes gdb ask again from where it ended.
    std::string part = document.substr(offset, std::min<size_t>(length, kMaxPacket / 2));
    return (offset + part.size() < document.size() ? "m" : "l") + part;
}

} // namespace emu
