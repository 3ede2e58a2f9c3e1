// psu-emu.svd, the chip as the emulator models it for an IDE's register
// view (CMSIS-SVD): the peripherals of the register map (register_map.h),
// each register with its address, width, access, reset value, fields, and
// the readAction of a register whose read changes the chip's state, so that
// a view does not read it unasked. Built with the emulator:
//
//   psu-emu-svd > psu-emu.svd
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emu/peripherals/register_map.h"

namespace {

using chip_model::Access;
using chip_model::FieldInfo;
using chip_model::kFieldMap;
using chip_model::kRegisterMap;
using chip_model::RegisterInfo;

// Pads to eight digits, so the text is ten characters and a terminator and fits the buffer
// whatever the value.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A name without an underscore comes back whole, since find then gives npos and substr takes that
// as "to the end".
std::string block_of(const std::string& name) {
    return name.substr(0, name.find('_'));
}

// An Access value other than the two named here reads as read-write.
const char* access_name(Access access) {
    switch (access) {
    case Access::ReadOnly:
        return "read-only";
    case Access::WriteOnly:
        return "write-only";
    default:
        return "read-write";
    }
}

// Cuts the suffix from the end alone, and requires something before it: a name that is just
// "_MASK" stays as it is, so the result is not emptied.
std::string field_name(std::string name) {
    const std::string suffix = "_MASK";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// The mask must have a bit set, for the loop stops at nothing else. 0x00000030 gives 4.
unsigned low_bit(uint32_t mask) {
    unsigned n = 0;
    while (!(mask >> n & 1)) ++n;
    return n;
}

// A count of set bits, which equals a width when the mask is one unbroken run: 0x00000030 gives 2,
// so with low_bit the field is bits 4 and 5.
unsigned width_of(uint32_t mask) {
    return unsigned(__builtin_popcount(mask));
}

// The opening tag waits for the first match, so a register without fields gets no empty <fields>
// element. Fields appear in the order of the field map.
void print_fields(const RegisterInfo& r) {
    bool any = false;
    for (const FieldInfo& f : kFieldMap) {
        if (f.address != r.address) continue;
        if (!any) std::printf("          <fields>\n");
        any = true;
        std::printf("            <field><name>%s</name><bitOffset>%u</bitOffset>"
                    "<bitWidth>%u</bitWidth></field>\n",
                    field_name(f.name).c_str(), low_bit(f.mask), width_of(f.mask));
    }
    if (any) std::printf("          </fields>\n");
}

// `base` must not lie above the register's address, because the offset is an unsigned difference.
void print_register(const RegisterInfo& r, uint32_t base) {
    std::string name = r.name;
    std::printf("        <register>\n");
    // Drops the block's prefix, which the peripheral already carries. Without an underscore npos +
    // 1 wraps to 0 and the whole name is printed.
    std::printf("          <name>%s</name>\n", name.substr(name.find('_') + 1).c_str());
    std::printf("          <addressOffset>0x%X</addressOffset>\n", r.address - base);
    std::printf("          <size>%u</size>\n", r.bits);
    std::printf("          <access>%s</access>\n", access_name(r.access));
    std::printf("          <resetValue>%s</resetValue>\n",
                hex(chip_model::reset_value(r.address)).c_str());
    // A full mask is left out because main declares 0xFFFFFFFF as the device's default.
    if (r.reset_mask != 0xFFFFFFFF)
        std::printf("          <resetMask>%s</resetMask>\n", hex(r.reset_mask).c_str());
    // An empty string means no read action; the pointer itself must not be null.
    if (*r.read_action) std::printf("          <readAction>%s</readAction>\n", r.read_action);
    print_fields(r);
    std::printf("        </register>\n");
}

// The blocks in the order of the map, each at the page of its registers.
void print_peripherals() {
    // Names are gathered at their first appearance, so a block whose registers are scattered
    // through the map still becomes one peripheral.
    std::vector<std::string> blocks;
    for (const RegisterInfo& r : kRegisterMap) {
        std::string block = block_of(r.name);
        bool seen = false;
        for (const std::string& b : blocks) seen |= b == block;
        if (!seen) blocks.push_back(block);
    }
    for (const std::string& block : blocks) {
        // Starts at the top so that any register of the block lowers it; each block came from a
        // register, so at least one matches.
        uint32_t base = UINT32_MAX;
        for (const RegisterInfo& r : kRegisterMap)
            if (block_of(r.name) == block && r.address < base) base = r.address;
        // Rounds down to 256 bytes, so a block whose lowest register is not at offset 0 keeps its
        // offsets: a lowest address of 0xE000E010 gives the base 0xE000E000 and the offset 0x10.
        base &= ~0xFFu;
        std::printf("    <peripheral>\n      <name>%s</name>\n      <baseAddress>%s</baseAddress>\n"
                    "      <addressBlock><offset>0x0</offset><size>0x400</size>"
                    "<usage>registers</usage></addressBlock>\n      <registers>\n",
                    block.c_str(), hex(base).c_str());
        for (const RegisterInfo& r : kRegisterMap)
            if (block_of(r.name) == block) print_register(r, base);
        std::printf("      </registers>\n    </peripheral>\n");
    }
}

} // namespace

// Writes the device's header and defaults, then the peripherals. Each register states its own
// size, access and reset value, so of these defaults the registers lean on the reset mask alone.
int main() {
    std::printf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<device schemaVersion=\"1.3\" "
                "xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
                "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n"
                "  <vendor>psu-emu</vendor>\n"
                "  <name>STM32F030K6</name>\n"
                "  <version>1.0</version>\n"
                "  <description>The STM32F030K6 as psu-emu models it: the registers the "
                "bench power supply's firmware uses</description>\n"
                "  <cpu><name>CM0</name><revision>r0p0</revision><endian>little</endian>"
                "<mpuPresent>false</mpuPresent><fpuPresent>false</fpuPresent>"
                "<nvicPrioBits>2</nvicPrioBits><vendorSystickConfig>false</vendorSystickConfig>"
                "</cpu>\n"
                "  <addressUnitBits>8</addressUnitBits>\n"
                "  <width>32</width>\n"
                "  <size>32</size>\n"
                "  <access>read-write</access>\n"
                "  <resetValue>0x00000000</resetValue>\n"
                "  <resetMask>0xFFFFFFFF</resetMask>\n"
                "  <peripherals>\n");
    print_peripherals();
    std::printf("  </peripherals>\n</device>\n");
    // A write error noted on stdout becomes the exit status, so a build step can notice a
    // truncated file.
    return std::ferror(stdout) ? 1 : 0;
}
