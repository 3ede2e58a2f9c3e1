// The firmware's globals in `print state`, read from the emulated RAM at
// the addresses the image's symbol table gives. Each item keeps the name
// and the type the substitute board's items have (the firmware's headers
// say the type; the image must agree on the size).
#include "emu/emu_items.h"

#include <ostream>
#include <set>
#include <type_traits>

#include "core/keys.h"
#include "core/tick.h"
#include "emu/machine.h"
#include "emu/peripherals.h"
#include "measure/protection.h"
#include "measure/sampling.h"
#include "output/generator.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "sim/script/runner.h"
#include "storage/settings.h"

namespace emu {
namespace {

long long read_global(const ElfSymbol& sym, bool is_signed) {
    uint64_t raw = 0;
    for (uint32_t k = 0; k < sym.size; ++k)
        raw |= uint64_t(machine_byte(sym.address + k)) << (8 * k);
    if (is_signed && sym.size < 8 && (raw >> (8 * sym.size - 1)) & 1)
        raw |= ~uint64_t(0) << (8 * sym.size);
    return (long long)raw;
}

struct Global {
    const char* name;
    size_t size;
    bool is_signed;
};

template <typename T> constexpr Global global(const char* name) {
    using V = std::remove_cvref_t<T>;
    return {name, sizeof(V), std::is_signed_v<V>};
}

#define FIRMWARE_GLOBAL(name) global<decltype(name)>(#name)

// The firmware's globals among the bench's state items.
const Global kGlobals[] = {
    FIRMWARE_GLOBAL(Dsec_fl),  FIRMWARE_GLOBAL(sec_fl),      FIRMWARE_GLOBAL(ptr),
    FIRMWARE_GLOBAL(key),      FIRMWARE_GLOBAL(reg),         FIRMWARE_GLOBAL(Uset),
    FIRMWARE_GLOBAL(Iset),     FIRMWARE_GLOBAL(Umes),        FIRMWARE_GLOBAL(Imes),
    FIRMWARE_GLOBAL(Tmes),     FIRMWARE_GLOBAL(bar),         FIRMWARE_GLOBAL(therm),
    FIRMWARE_GLOBAL(Cmem),     FIRMWARE_GLOBAL(oute),        FIRMWARE_GLOBAL(out_old),
    FIRMWARE_GLOBAL(g_sw),     FIRMWARE_GLOBAL(PowOn),       FIRMWARE_GLOBAL(save),
    FIRMWARE_GLOBAL(save_old), FIRMWARE_GLOBAL(save_failed), FIRMWARE_GLOBAL(m_ptr),
    FIRMWARE_GLOBAL(g_ptr),    FIRMWARE_GLOBAL(Fset),        FIRMWARE_GLOBAL(Fout),
    FIRMWARE_GLOBAL(KF1),      FIRMWARE_GLOBAL(KF2),         FIRMWARE_GLOBAL(KFd),
    FIRMWARE_GLOBAL(duty),     FIRMWARE_GLOBAL(Fen),
};

bool ram_variable(const ElfSymbol& sym) {
    return sym.object && sym.address >= 0x20000000 && sym.address < 0x20001000;
}

} // namespace

bool register_emu_items(std::string& error) {
    sim::register_core_commands();
    const auto& symbols = machine_image().symbols;
    std::set<std::string> known;
    for (const Global& g : kGlobals) {
        known.insert(g.name);
        auto it = symbols.find(g.name);
        if (it == symbols.end() || !ram_variable(it->second) || it->second.size != g.size) {
            error = std::string("the image has no ") + std::to_string(g.size) + "-byte variable " +
                    g.name;
            return false;
        }
        ElfSymbol sym = it->second;
        bool is_signed = g.is_signed;
        sim::add_state_item(g.name, [sym, is_signed] { return read_global(sym, is_signed); });
    }
    // An item the emulator does not re-point would show the linked firmware's
    // copy of a global, not the image's.
    for (const std::string& name : sim::state_item_names()) {
        auto it = symbols.find(name);
        if (!known.count(name) && it != symbols.end() && ram_variable(it->second)) {
            error = "state item " + name + " is a firmware global the emulator does not read";
            return false;
        }
    }
    sim::add_state_item("ticks", [] { return (long long)systick_raised(); });
    // Only the chip image has a stack of its own to measure.
    sim::add_command("print stack", [](const sim::Args& a, sim::Step& s, std::string& exp) {
        exp = "no arguments";
        if (!a.empty()) return false;
        s.act = [] { sim::report() << "stack_bytes=" << machine_stack_deepest() << '\n'; };
        return true;
    });
    return true;
}

} // namespace emu
