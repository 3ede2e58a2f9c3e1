// psu-emu's register log: each access of the image to a peripheral
// register, with the virtual time, the register's name, the value and the
// function of the image that made it.
#include "emu/register_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <vector>

#include "board/stm32/regs.h"
#include "emu/machine.h"
#include "emu/peripherals/register_map.h"
#include "sim/host/clock.h"

namespace emu {
namespace {

using chip_model::kRegisterMap;
using Register = chip_model::RegisterInfo;

// The blocks by the first word of their registers' names.
const char* const kBlocks[] = {"FLASH", "RCC",   "GPIOA", "GPIOB", "SPI1", "TIM1",
                               "TIM3",  "TIM16", "ADC",   "SYST",  "SCB",  "NVIC"};

// Covers start up to but not including end. `name` borrows from Log::names, so it is valid only
// while that vector stays unchanged.
struct Function {
    uint32_t start, end;
    const char* name;
};

struct Log {
    std::FILE* file = nullptr;
    std::string path;
    bool on = false;
    std::vector<bool> block_on = std::vector<bool>(std::size(kBlocks), true);
    std::vector<Function> functions; // by start address
    std::vector<std::string> names;  // what `functions` points into
};
Log log;

// Cuts at the first underscore, so TIM16_CR1 gives "TIM16", which block_index() compares as a
// whole word and does not confuse with TIM1.
std::string block_of(const char* name) {
    const char* end = std::strchr(name, '_');
    return std::string(name, end ? size_t(end - name) : std::strlen(name));
}

int block_index(const std::string& block) {
    for (size_t k = 0; k < std::size(kBlocks); ++k)
        if (block == kBlocks[k]) return int(k);
    return -1;
}

const Register* register_at(uint32_t address) {
    for (const Register& r : kRegisterMap)
        if (r.address == address) return &r;
    return nullptr;
}

// A name without what its last bracketed part, `open` to `close`, holds.
std::string without_last(const std::string& name, char open, char close) {
    // Scans from the back and stops where the last bracket's partner brings the depth to zero, so
    // nested pairs stay together: "run(void (*)(int))" gives "run". The name has to end in
    // `close`; with any other ending the depth is zero at once and just the last character is
    // lost. Both callers test for this first.
    int depth = 0;
    for (size_t k = name.size(); k-- > 0;) {
        depth += name[k] == close ? 1 : name[k] == open ? -1 : 0;
        if (depth == 0) return name.substr(0, k);
    }
    return name;
}

// A function template's instance reads with its return type in front
// ("void take<Pin>"): the name alone, one word in the log's line.
std::string without_return_type(const std::string& name) {
    if (name.empty() || name.back() != '>') return name;
    // The template arguments go before the search because they may hold spaces themselves: "void
    // take<Pin<1, 2>>" is searched as "void take", and the result is "take<Pin<1, 2>>".
    size_t space = without_last(name, '<', '>').rfind(' ');
    return space == std::string::npos ? name : name.substr(space + 1);
}

// A function's name as its source says it, without its parameters.
std::string readable(const std::string& symbol) {
    int status = 0;
    char* text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    // A symbol that is not a mangled C++ name, such as that of a C function, fails to demangle and
    // is logged as it stands.
    if (status != 0 || !text) return symbol;
    std::string name = text;
    std::free(text);
    for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;)
        name.erase(at, std::strlen("(anonymous namespace)::")); // one word for a reader
    if (!name.empty() && name.back() == ')') name = without_last(name, '(', ')');
    return without_return_type(name);
}

// The image's functions, from its symbols (a Thumb address has bit 0 set).
void find_functions() {
    log.functions.clear();
    log.names.clear();
    // All names are stored before any pointer to them is taken, since a growing vector moves its
    // strings and would leave earlier c_str() pointers dangling. The second pass needs the same
    // filter and order, because `k` pairs each symbol with its name by position alone.
    for (const auto& [name, sym] : machine_image().symbols)
        if (sym.function && sym.size > 0) log.names.push_back(readable(name));
    size_t k = 0;
    for (const auto& [name, sym] : machine_image().symbols) {
        if (!sym.function || sym.size == 0) continue;
        uint32_t start = sym.address & ~1u;
        log.functions.push_back({start, start + sym.size, log.names[k++].c_str()});
    }
    std::sort(log.functions.begin(), log.functions.end(),
              [](const Function& a, const Function& b) { return a.start < b.start; });
}

// The function starting last at or before pc is the only candidate, which relies on the sort in
// find_functions(). Its end is checked too, so with functions at 0x100 to 0x120 and from 0x140, a
// pc of 0x124 gives "?" and not the first one.
const char* function_at(uint32_t pc) {
    auto it = std::upper_bound(log.functions.begin(), log.functions.end(), pc,
                               [](uint32_t at, const Function& f) { return at < f.start; });
    if (it == log.functions.begin()) return "?";
    --it;
    return pc < it->end ? it->name : "?";
}

} // namespace

bool register_log_open(const std::string& path, const std::string& blocks, std::string& error) {
    // An empty list wants every block; otherwise all start unwanted and the loop turns on those
    // named.
    std::vector<bool> wanted(std::size(kBlocks), blocks.empty());
    for (size_t start = 0; !blocks.empty();) {
        size_t comma = blocks.find(',', start);
        // With no comma left, `comma - start` is still a huge count and substr() takes the rest.
        // An empty item, as after the trailing comma of "rcc,", matches no block and is refused.
        std::string block = blocks.substr(start, comma - start);
        for (char& c : block) c = char(std::toupper(static_cast<unsigned char>(c)));
        int k = block_index(block);
        if (k < 0) {
            error = "--log-blocks: unknown block '" + blocks.substr(start, comma - start) +
                    "'; the blocks: flash, rcc, gpioa, gpiob, spi1, tim1, tim3, tim16, adc, "
                    "syst, scb, nvic";
            return false;
        }
        wanted[size_t(k)] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (path.empty()) {
        if (!blocks.empty()) error = "--log-blocks needs --log-registers FILE";
        return blocks.empty();
    }
    // Opening with "w" empties an existing file, so it comes after the block list has been
    // accepted: a mistyped block leaves the previous log intact.
    log.file = std::fopen(path.c_str(), "w");
    if (!log.file) {
        error = "cannot write the register log " + path + ": " + std::strerror(errno);
        return false;
    }
    log.path = path;
    log.block_on = wanted;
    log.on = true;
    find_functions();
    std::fprintf(log.file, "# seconds, R or W, register, value, function\n");
    return true;
}

bool register_log_close() {
    if (!log.file) return true;
    // Buffered lines may reach the disk only here, so a failed write can first show in this
    // result. The stream is gone either way, hence the pointer is cleared even on failure.
    bool ok = std::fclose(log.file) == 0;
    log.file = nullptr;
    return ok;
}

bool register_log_switch(bool on) {
    if (!log.file) return false;
    log.on = on;
    return true;
}

bool register_log_wanted() {
    return log.file && log.on;
}

// Writes to log.file without testing it, so callers ask register_log_wanted() first.
void register_log_access(uint32_t pc, uint32_t address, unsigned size, uint32_t value, bool write) {
    // The table is searched by the word's address; the low two bits come back below as the "+N" of
    // a byte or half-word access.
    const Register* r = register_at(address & ~3u);
    // The block list filters known registers only; an access to an address outside the table is
    // logged whatever the list says.
    if (r && !log.block_on[size_t(block_index(block_of(r->name)))]) return;
    char place[40]; // the register, and where in it a byte or half-word lies
    if (!r)
        std::snprintf(place, sizeof place, "0x%08X", address);
    else if (address & 3)
        std::snprintf(place, sizeof place, "%s+%u", r->name, address & 3);
    else
        std::snprintf(place, sizeof place, "%s", r->name);
    uint64_t cycle = sim::now();
    // Whole seconds are split off first, so that only the remainder is multiplied by 10^9 and the
    // product stays bounded however long the run. At 48000000 cycles a second, cycle 72000000
    // would print as 1.500000000. The value gets two hex digits per byte: 0x1F as a half-word
    // reads 0x001F.
    std::fprintf(
        log.file, "%llu.%09llu %c %s 0x%0*X %s\n",
        (unsigned long long)(cycle / sim::kCyclesPerSecond),
        (unsigned long long)(cycle % sim::kCyclesPerSecond * 1000000000ull / sim::kCyclesPerSecond),
        write ? 'W' : 'R', place, int(2 * size), value, function_at(pc));
}

} // namespace emu
