// Who looks at the firmware's operations as they happen: the watch of a
// `wait until` (clock.h), the trace (sim/outputs/vcd.h) and the log of the
// LCD frames (sim/models/lcd_controller.h). While none does, an LCD frame,
// most of the traffic, takes the substitute board's short path, which tests
// this one byte in place of each of them.
#pragma once

#include <cstdint>

namespace sim {

enum Observer : uint8_t {
    kWatchObserver = 1,
    kTraceObserver = 2,
    kFrameLogObserver = 4,
};

inline uint8_t g_observers = 0; // the observers looking now, a bit each

inline void set_observing(Observer who, bool on) {
    if (on)
        g_observers = uint8_t(g_observers | who);
    else
        g_observers = uint8_t(g_observers & ~who);
}

} // namespace sim
