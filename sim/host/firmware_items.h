// The firmware's globals that the state items show, from the one list
// (firmware_items.def), and how the host that runs the firmware reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>

namespace sim {

enum class FirmwareGlobal {
#define FIRMWARE_GLOBAL(name, type) name,
#define FIRMWARE_LOOP_HEAD(name, header)
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD
};

// The type the firmware declares a global with (less volatile).
template <FirmwareGlobal> struct FirmwareGlobalType;
#define FIRMWARE_GLOBAL(name, value_type)                                                          \
    template <> struct FirmwareGlobalType<FirmwareGlobal::name> { using type = value_type; };
#define FIRMWARE_LOOP_HEAD(name, header)
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD

// A global's size and signedness, at compile time.
constexpr size_t firmware_global_size(FirmwareGlobal global) {
    switch (global) {
#define FIRMWARE_GLOBAL(name, type)                                                                \
    case FirmwareGlobal::name:                                                                     \
        return sizeof(type);
#define FIRMWARE_LOOP_HEAD(name, header)
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD
    }
    return 0;
}

constexpr bool firmware_global_signed(FirmwareGlobal global) {
    switch (global) {
#define FIRMWARE_GLOBAL(name, type)                                                                \
    case FirmwareGlobal::name:                                                                     \
        return std::is_signed_v<type>;
#define FIRMWARE_LOOP_HEAD(name, header)
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD
    }
    return false;
}

struct FirmwareGlobalInfo {
    FirmwareGlobal global;
    const char* name;
    size_t size;
    bool is_signed;
};

// Every global of the list, in its order.
std::span<const FirmwareGlobalInfo> firmware_globals();
const FirmwareGlobalInfo& firmware_global(FirmwareGlobal global);

// The loop head's name as a demangler spells it ("main_loop_pass()").
extern const char* const kFirmwareLoopHead;

// A global's value as the host running the firmware holds it: the linked
// firmware's own, unless another host (the emulated chip) reads them.
long long firmware_value(FirmwareGlobal global);
using FirmwareReader = std::function<long long(FirmwareGlobal)>;
void read_firmware_from(FirmwareReader reader);

} // namespace sim
