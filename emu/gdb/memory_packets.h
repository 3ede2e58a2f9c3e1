// The packets that read and write the core's registers and memory (g G p
// P m M X), check it (qCRC), program the flash (vFlash...) and set or clear
// breakpoints and watchpoints (Z z). Each takes the packet's argument and
// returns the reply; every number in it is checked before it touches the
// core.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

struct Breakpoint {
    char type = '0';                     // '0' software, '1' hardware
    std::vector<std::string> conditions; // agent expressions: the stop needs one to hold
};

struct Watch {
    uint32_t address, length;
    char type; // '2' write, '3' read, '4' either
};

// Where the core stops: breakpoints anywhere, watchpoints on the RAM and
// the peripherals.
struct Stops {
    std::map<uint32_t, Breakpoint> breakpoints;
    std::vector<Watch> watches;
};

// "A,B" (or "A,B:rest" when `rest` is wanted) in hex.
bool two_numbers(const std::string& text, uint32_t& a, uint32_t& b, std::string* rest = nullptr);

std::string read_registers();
std::string write_registers(const std::string& hex);
std::string read_register(const std::string& arg);
std::string write_register(const std::string& arg);
std::string read_memory(const std::string& arg);
std::string write_memory(const std::string& arg);
std::string write_binary(const std::string& arg);
std::string memory_crc(const std::string& arg);
std::string flash_command(const std::string& packet);
std::string set_stop(bool insert, const std::string& arg, Stops& stops);

} // namespace emu
