// The firmware's globals among the `print state` items. Each is named once
// in the list (sim/host/firmware_items.def) and registered where its family
// registers its items, so that the items keep their order; it reads the
// global as the host running the firmware holds it.
#pragma once

#include <type_traits>

#include "sim/host/firmware_items.h"
#include "sim/script/runner.h"

namespace sim {

template <FirmwareGlobal global> void add_firmware_item() {
    using Value = typename FirmwareGlobalType<global>::type;
    static_assert(std::is_integral_v<Value>, "a state item shows an integer");
    add_state_item(firmware_global(global).name, [] { return firmware_value(global); });
}

// The state item named as the global it shows (a name of the list).
#define FIRMWARE_ITEM(global) ::sim::add_firmware_item<::sim::FirmwareGlobal::global>()

} // namespace sim
