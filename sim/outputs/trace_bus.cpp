// The bus as a passive analyser decodes it, for the markers of a save and
// of a load.
#include "sim/outputs/trace_parts.h"

namespace sim::trace {

void watch_bus(bool scl, bool sda, uint64_t at) {
    if (scl && bus.scl && sda != bus.sda) { // a start, a repeated start or a stop
        bool record_read = bus.in_transfer && !sda && bus.bytes == 3 && bus.head[0] == 0xA0 &&
                           bus.head[1] == 0 && bus.head[2] == 0;
        if (record_read && !bus.restarted) mark(kMarkLoad, at);
        bus.restarted = bus.in_transfer && !sda;
        bus.in_transfer = !sda;
        bus.bits = bus.bytes = 0;
        bus.value = 0;
    } else if (scl && !bus.scl && bus.in_transfer) {
        bus.value = (bus.value << 1) | (sda ? 1u : 0u);
        if (++bus.bits == 9) {
            uint8_t byte = uint8_t(bus.value >> 1);
            if (bus.bytes < 3) bus.head[bus.bytes] = byte;
            if (++bus.bytes == 4 && !bus.restarted && bus.head[0] == 0xA0) mark(kMarkSave, at);
            bus.bits = 0;
            bus.value = 0;
        }
    }
    bus.scl = scl;
    bus.sda = sda;
}

} // namespace sim::trace
