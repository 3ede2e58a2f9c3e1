// The chip image as the linker left it: what goes into flash, and the
// symbol table by which the bench finds the firmware's globals in RAM.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

struct ElfSymbol {
    uint32_t address = 0;
    uint32_t size = 0;
    bool object = false;   // a variable (not a function or a section mark)
    bool function = false; // code
    bool global = false;   // a global binding wins over a file-local one of the same name
};

struct ElfImage {
    struct Chunk {
        uint32_t address; // load address (flash)
        std::vector<uint8_t> bytes;
    };
    std::vector<Chunk> chunks; // the loadable contents, at their load addresses
    std::map<std::string, ElfSymbol> symbols;
};

// Reads a 32-bit little-endian ARM executable. Returns false with a message
// when the file cannot be read or is not one.
bool load_elf(const std::string& path, ElfImage& image, std::string& error);

// The function a demangler spells `name` ("main_loop_pass()"), or null.
const ElfSymbol* find_function(const ElfImage& image, const std::string& name);

} // namespace emu
