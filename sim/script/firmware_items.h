// The firmware's globals among the `print state` items. Each is named once,
// where its family registers its items: the host reads the linked global by
// its address; under emulation the same item is re-pointed at the image's
// symbol of that name, which must have the global's size.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/script/runner.h"

namespace sim {

struct FirmwareItem {
    std::string name;
    size_t size;
    bool is_signed;
};

// The firmware items in registration order.
const std::vector<FirmwareItem>& firmware_items();
void remember_firmware_item(FirmwareItem item);

template <typename T> void add_firmware_item(const char* name, const T& global) {
    using Value = std::remove_cvref_t<T>;
    static_assert(std::is_integral_v<Value>, "a state item shows an integer");
    remember_firmware_item({name, sizeof(Value), std::is_signed_v<Value>});
    add_state_item(name, [&global] { return (long long)global; });
}

// The state item named as the global it shows. The chip build keeps every
// global named this way in the image (target/chip.cmake reads these lines).
#define FIRMWARE_ITEM(global) ::sim::add_firmware_item(#global, global)

} // namespace sim
