/*
 * Turns one text line into the reply of a memory, register, flash or version command. The line is
 * split at white space, its first word picks a handler, and the handler checks its arguments
 * before it reads or writes the machine and returns the text to print. Errors are ordinary reply
 * text, so a mistyped argument still counts as a line taken here; false from probe_word leaves the
 * line to the caller. No state is kept between calls: what persists is in the machine.
 */
#include "emu/gdb/probe_words.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "emu/machine.h"
#include "psu_version.h"

namespace emu {
namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashBytes = 32 * 1024;
constexpr uint32_t kSectorBytes = 1024;
// Bounds the work and the reply of a single command: at four bytes a unit, 4096 units are 16 KB.
constexpr unsigned kMostUnits = 4096; // a display of at most this many units
constexpr unsigned kLineBytes = 32;   // bytes on one line of a display

// A name's place is the register number passed to machine_core_reg and machine_set_core_reg, so
// the order must match theirs. A missing name would leave a null pointer at the end, which the
// name search would then compare with.
const char* const kRegisterNames[kDebugRegisters] = {
    "r0",  "r1",  "r2", "r3", "r4", "r5",   "r6",  "r7",  "r8",      "r9",     "r10",
    "r11", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "control"};

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A number as OpenOCD reads it: decimal, or hex after 0x.
bool number(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: 16 and 0x10 both give sixteen, while 010 gives
    // eight.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The end check refuses trailing text such as "12z", and text with no digits, where the end
    // stays at the start. The minus sign needs its own test because strtoull accepts it and wraps
    // the result to an unsigned value. `value` is untouched on failure, so a default set by the
    // caller survives.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX || text[0] == '-') return false;
    value = uint32_t(v);
    return true;
}

// Takes the third letter of the command; anything but 'w' or 'h' counts as a byte, so callers
// match the word first.
unsigned unit_of(char letter) {
    return letter == 'w' ? 4 : letter == 'h' ? 2 : 1;
}

std::string hex(uint32_t value, unsigned digits) {
    // Room for the eight digits of a 32-bit value and the terminator; `digits` is a minimum width,
    // padded with zeros.
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", int(digits), value);
    return text;
}

// mdw, mdh, mdb ADDRESS [COUNT]: lines of 32 bytes, each after its address.
std::string display(unsigned unit, const std::vector<std::string>& words) {
    uint32_t address = 0, count = 1;
    if (words.size() < 2 || words.size() > 3 || !number(words[1], address) ||
        (words.size() == 3 && !number(words[2], count)))
        return words[0] + ": expected an address and an optional count\n";
    if (count == 0 || count > kMostUnits)
        return words[0] + ": a count of 1 to " + std::to_string(kMostUnits) + "\n";
    if (address % unit != 0) return words[0] + ": the address is not aligned to its unit\n";
    std::string text;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t at = address + k * unit;
        uint8_t bytes[4] = {};
        // Each unit is checked as it is reached, so a display that runs off mapped memory keeps
        // what it has read and ends with the address that failed.
        if (!machine_mapped(at, unit) || machine_read(at, bytes, unit) != unit)
            return text + (text.empty() || text.back() == '\n' ? "" : "\n") + words[0] +
                   ": no memory at 0x" + hex(at, 8) + "\n";
        uint32_t value = 0;
        // Assembles the value from the highest byte down, as memory is little-endian: bytes 78 56
        // 34 12 print as 12345678.
        for (unsigned b = unit; b-- > 0;) value = value << 8 | bytes[b];
        // Lines are counted from the start address, not from a 32-byte boundary: mdh begins a new
        // line at k = 16, since 16 * 2 = 32.
        if ((k * unit) % kLineBytes == 0) text += (k ? "\n0x" : "0x") + hex(at, 8) + ":";
        text += " " + hex(value, 2 * unit);
    }
    return text + "\n";
}

// mww, mwh, mwb ADDRESS VALUE [COUNT]: the value written COUNT times on.
std::string fill(unsigned unit, const std::vector<std::string>& words) {
    uint32_t address = 0, value = 0, count = 1;
    if (words.size() < 3 || words.size() > 4 || !number(words[1], address) ||
        !number(words[2], value) || (words.size() == 4 && !number(words[3], count)))
        return words[0] + ": expected an address, a value and an optional count\n";
    if (count == 0 || count > kMostUnits)
        return words[0] + ": a count of 1 to " + std::to_string(kMostUnits) + "\n";
    if (address % unit != 0) return words[0] + ": the address is not aligned to its unit\n";
    // Refuses a value rather than cutting it: mwb with 0x100 leaves 1 after the shift by 8. Words
    // skip the test, because shifting a 32-bit value by 32 is undefined.
    if (unit < 4 && value >> (8 * unit) != 0)
        return words[0] + ": the value does not fit " + std::to_string(unit) + " bytes\n";
    uint8_t bytes[4];
    // Low byte first, the reverse of display's assembly: mwh with 0x1234 stores 34 12.
    for (unsigned b = 0; b < unit; ++b) bytes[b] = uint8_t(value >> (8 * b));
    // A failure part way does not undo the units already written below the reported address.
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t at = address + k * unit;
        if (!machine_mapped(at, unit) || machine_write(at, bytes, unit) != unit)
            return words[0] + ": no memory to write at 0x" + hex(at, 8) + "\n";
    }
    // Success prints nothing.
    return "";
}

// The caller keeps `n` below kDebugRegisters; it indexes the name table unchecked.
std::string register_line(unsigned n) {
    return std::string(kRegisterNames[n]) + " (/32): 0x" + hex(machine_core_reg(n), 8) + "\n";
}

// reg: every register; reg NAME: one; reg NAME VALUE: one set.
std::string registers(const std::vector<std::string>& words) {
    if (words.size() == 1) {
        std::string text;
        for (unsigned n = 0; n < kDebugRegisters; ++n)
            text += "(" + std::to_string(n) + ") " + register_line(n);
        return text;
    }
    unsigned n = 0;
    while (n < kDebugRegisters && words[1] != kRegisterNames[n]) ++n;
    // The search ran past the last name. Names match exactly, in lower case.
    if (n == kDebugRegisters) {
        std::string names;
        for (const char* name : kRegisterNames)
            names += std::string(names.empty() ? "" : ", ") + name;
        return "reg: no register '" + words[1] + "'; the registers are " + names + "\n";
    }
    uint32_t value = 0;
    if (words.size() == 3) {
        if (!number(words[2], value)) return "reg: expected a number, got '" + words[2] + "'\n";
        machine_set_core_reg(n, value);
    } else if (words.size() > 3) {
        return "reg: expected a register's name and an optional value\n";
    }
    // Reads the register again after a write, so the reply shows what the core now holds rather
    // than the number typed.
    return register_line(n);
}

std::string flash(const std::vector<std::string>& words) {
    std::string bank = "#0 : internal flash at 0x" + hex(kFlashBase, 8) + ", size 0x" +
                       hex(kFlashBytes, 8) + " (32 KB), " +
                       std::to_string(kFlashBytes / kSectorBytes) + " sectors of 1 KB\n";
    if (words.size() == 2 && words[1] == "banks") return bank;
    if (words.size() >= 2 && words[1] == "info") {
        std::string text = bank;
        // Sector addresses are offsets from the bank's base, from 0 to 0x7c00 for sectors 0 to 31.
        // The sizes in words and the protection note are fixed text and do not follow the
        // constants.
        for (uint32_t k = 0; k < kFlashBytes / kSectorBytes; ++k)
            text += "\t# " + std::to_string(k) + ": 0x" + hex(k * kSectorBytes, 8) +
                    " (0x400 1kB) not protected\n";
        return text;
    }
    return "flash: expected 'flash info' or 'flash banks'\n";
}

} // namespace

// `out` is set only when the result is true. The handlers may index words[0] freely, since an
// empty line has already returned.
bool probe_word(const std::string& line, std::string& out) {
    std::vector<std::string> words = words_of(line);
    if (words.empty()) return false;
    const std::string& w = words[0];
    if (w == "mdw" || w == "mdh" || w == "mdb") {
        out = display(unit_of(w[2]), words);
    } else if (w == "mww" || w == "mwh" || w == "mwb") {
        out = fill(unit_of(w[2]), words);
    } else if (w == "reg") {
        out = registers(words);
    } else if (w == "flash") {
        // Bare "version" only: with further words the line falls through to false.
        out = flash(words);
    } else if (w == "version" && words.size() == 1) {
        out = std::string("psu-emu ") + PSU_VERSION +
              ", a gdb server on the emulated STM32F030K6 (Cortex-M0)\n";
    } else {
        return false;
    }
    return true;
}

// Compares the first word alone, so arguments do not matter. True means the line is not refused
// here, an empty one included, and `refusal` is then left as it was.
bool probe_word_missing(const std::string& line, std::string& refusal) {
    static const char* const kOthers[] = {"mdd",          "mwd",
                                          "load_image",   "dump_image",
                                          "verify_image", "program",
                                          "bp",           "rbp",
                                          "wp",           "rwp",
                                          "poll",         "targets",
                                          "wait_halt",    "soft_reset_halt",
                                          "init",         "shutdown",
                                          "arm",          "cortex_m",
                                          "adapter",      "transport",
                                          "target",       "sleep",
                                          "stm32f0x",     "dap"};
    std::vector<std::string> words = words_of(line);
    if (words.empty()) return true;
    for (const char* other : kOthers)
        if (words[0] == other) {
            refusal = "'" + words[0] + "' is a probe's word that psu-emu does not have; its " +
                      "words are " + probe_word_names() + ", and any line of a script\n";
            return false;
        }
    return true;
}

// Written by hand, not derived from the branches of probe_word: a word added there must be added
// here too, or the refusal above will not list it.
const char* probe_word_names() {
    return "help, reset [run|halt|init], halt, resume, step, fault, mdw, mdh, mdb, mww, mwh, mwb, "
           "reg, flash info, flash banks, version";
}

} // namespace emu
