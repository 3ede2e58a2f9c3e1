// The `print state` items as the chip image answers them: every global of
// the firmware's list (sim/host/firmware_items.def) read from the emulated
// RAM at the address the image's symbol table gives, with the list's size
// and signedness.
#include "emu/image_items.h"

#include <ostream>
#include <set>
#include <vector>

#include "emu/machine.h"
#include "emu/peripherals/peripherals.h"
#include "sim/host/firmware_items.h"
#include "sim/script/runner.h"

namespace emu {
namespace {

long long read_global(const ElfSymbol& symbol, bool is_signed) {
    uint64_t raw = 0;
    for (uint32_t k = 0; k < symbol.size; ++k)
        raw |= uint64_t(machine_byte(symbol.address + k)) << (8 * k);
    if (is_signed && symbol.size < 8 && (raw >> (8 * symbol.size - 1)) & 1)
        raw |= ~uint64_t(0) << (8 * symbol.size);
    return (long long)raw;
}

bool ram_variable(const ElfSymbol& symbol) {
    return symbol.object && symbol.address >= 0x20000000 && symbol.address < 0x20001000;
}

struct ImageGlobal {
    ElfSymbol symbol;
    bool is_signed = false;
};

bool find_in_image(const sim::FirmwareGlobalInfo& global, ImageGlobal& found, std::string& error) {
    const auto& symbols = machine_image().symbols;
    auto at = symbols.find(global.name);
    if (at == symbols.end() || !ram_variable(at->second) || at->second.size != global.size) {
        error = "the image has no " + std::to_string(global.size) + "-byte variable " + global.name;
        return false;
    }
    found = {at->second, global.is_signed};
    return true;
}

bool is_state_item(const std::string& name) {
    for (const std::string& known : sim::state_item_names())
        if (known == name) return true;
    return false;
}

// An item that reads a firmware global without being a firmware item would
// show the linked firmware's copy of it, not the image's.
bool every_global_pointed(const std::set<std::string>& pointed, std::string& error) {
    const auto& symbols = machine_image().symbols;
    for (const std::string& name : sim::state_item_names()) {
        auto found = symbols.find(name);
        if (!pointed.count(name) && found != symbols.end() && ram_variable(found->second)) {
            error = "state item " + name + " is a firmware global the emulator does not read";
            return false;
        }
    }
    return true;
}

} // namespace

bool register_emu_items(std::string& error) {
    sim::register_core_commands();
    std::vector<ImageGlobal> image;
    std::set<std::string> pointed;
    for (const sim::FirmwareGlobalInfo& global : sim::firmware_globals()) {
        if (!is_state_item(global.name)) {
            error = std::string("the firmware's global ") + global.name + " is no state item";
            return false;
        }
        image.emplace_back();
        if (!find_in_image(global, image.back(), error)) return false;
        pointed.insert(global.name);
    }
    if (!every_global_pointed(pointed, error)) return false;
    sim::read_firmware_from([image](sim::FirmwareGlobal global) {
        const ImageGlobal& at = image[size_t(global)];
        return read_global(at.symbol, at.is_signed);
    });
    sim::add_state_item("ticks", [] { return (long long)systick_raised(); });
    // Only the chip image has a stack of its own to measure.
    sim::add_command(
        "print stack", [](const sim::Args& args, sim::Step& step, std::string& expected) {
            expected = "no arguments";
            if (!args.empty()) return false;
            step.act = [] { sim::report() << "stack_bytes=" << machine_stack_deepest() << '\n'; };
            return true;
        });
    return true;
}

} // namespace emu
