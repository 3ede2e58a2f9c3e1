/*
 * Keeps the firmware items in a table built on first use and adds each name once, so a repeated
 * registration leaves the first entry.
 */
#include "sim/script/firmware_items.h"

namespace sim {
namespace {

std::vector<FirmwareItem>& items() {
    static std::vector<FirmwareItem> table;
    return table;
}

} // namespace

const std::vector<FirmwareItem>& firmware_items() {
    return items();
}

void remember_firmware_item(FirmwareItem item) {
    for (const FirmwareItem& known : items())
        if (known.name == item.name) return;
    items().push_back(std::move(item));
}

} // namespace sim
