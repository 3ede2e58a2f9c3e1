// The list of the firmware's globals, and the linked firmware's copy of them
// read by their names, each declaration checked against the list's type.
#include "sim/host/firmware_items.h"

#include "core/keys.h"
#include "core/main_loop.h"
#include "core/tick.h"
#include "measure/protection.h"
#include "measure/sampling.h"
#include "output/generator.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "storage/settings.h"

namespace sim {
namespace {

// Each include of the list expands it with the macros defined just before it; undefining them lets
// the next use give them another meaning. Here they yield only compile-time checks, and
// remove_cv_t lets the list leave out a global's volatile.
#define FIRMWARE_GLOBAL(name, type)                                                                \
    static_assert(std::is_same_v<std::remove_cv_t<decltype(::name)>, type>,                        \
                  "firmware_items.def gives " #name " another type than the firmware");
#define FIRMWARE_LOOP_HEAD(name, header)                                                           \
    static_assert(std::is_same_v<decltype(::name), void()>,                                        \
                  "the loop head is a function of no arguments");
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD

// Built from the same list as the enum, so an entry's index equals its FirmwareGlobal value;
// firmware_global() relies on that.
constexpr FirmwareGlobalInfo kGlobals[] = {
#define FIRMWARE_GLOBAL(name, type)                                                                \
    {FirmwareGlobal::name, #name, sizeof(type), std::is_signed_v<type>},
#define FIRMWARE_LOOP_HEAD(name, header)
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD
};

// One case per listed global. Widening keeps the sign, so an int16_t of -5 comes back as -5, not
// 65531.
long long linked_value(FirmwareGlobal global) {
    switch (global) {
#define FIRMWARE_GLOBAL(name, type)                                                                \
    case FirmwareGlobal::name:                                                                     \
        return (long long)::name;
#define FIRMWARE_LOOP_HEAD(name, header)
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD
    }
    return 0;
}

// Empty until read_firmware_from() fills it; as a local static it is built on first use, even
// during static initialisation.
FirmwareReader& other_reader() {
    static FirmwareReader reader;
    return reader;
}

} // namespace

#define FIRMWARE_GLOBAL(name, type)
// The adjacent literals join, so a head named main_loop_pass gives "main_loop_pass()".
#define FIRMWARE_LOOP_HEAD(name, header) const char* const kFirmwareLoopHead = #name "()";
#include "sim/host/firmware_items.def"
#undef FIRMWARE_GLOBAL
#undef FIRMWARE_LOOP_HEAD

std::span<const FirmwareGlobalInfo> firmware_globals() {
    return kGlobals;
}

const FirmwareGlobalInfo& firmware_global(FirmwareGlobal global) {
    // No range check: the argument must be an enumerator of the list.
    return kGlobals[size_t(global)];
}

long long firmware_value(FirmwareGlobal global) {
    const FirmwareReader& other = other_reader();
    return other ? other(global) : linked_value(global);
}

void read_firmware_from(FirmwareReader reader) {
    // An empty reader brings back the linked firmware's own globals.
    other_reader() = std::move(reader);
}

} // namespace sim
