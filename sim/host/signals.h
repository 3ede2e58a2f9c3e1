// What the hosts and the models tell of as it happens, for whoever listens:
// the trace, and any other observer above them. A host or a model raises a
// signal; it never knows who hears it. A signal nobody hears costs a test of
// one count, as the firmware's hottest operations raise them.
#pragma once

#include <cstdint>

namespace sim {

template <typename... Args> class Signal {
public:
    using Listener = void (*)(Args...);

    // Only the test of the count is inline: the loop over the listeners
    // stays out of the hot paths that raise a signal nobody hears.
    void raise(Args... args) const {
        if (count_ != 0) [[unlikely]]
            tell(args...);
    }
    bool heard() const { return count_ != 0; }

    // A listener is heard once however often it listens.
    void listen(Listener listener) {
        for (int k = 0; k < count_; ++k)
            if (listeners_[k] == listener) return;
        if (count_ < kMaxListeners) listeners_[count_++] = listener;
    }
    void stop_listening(Listener listener) {
        for (int k = 0; k < count_; ++k)
            if (listeners_[k] == listener) {
                listeners_[k] = listeners_[--count_];
                return;
            }
    }

private:
    [[gnu::noinline]] void tell(Args... args) const {
        for (int k = 0; k < count_; ++k) listeners_[k](args...);
    }

    static constexpr int kMaxListeners = 4;
    Listener listeners_[kMaxListeners] = {};
    int count_ = 0;
};

// The chip's pins or the bench's inputs may have changed now: a register
// write of the firmware, a bench event, a step of the power stage.
inline Signal<> pins_changed;
// The levels of the EEPROM's wired bus lines, SCL and SDA, from `cycle` on.
inline Signal<uint64_t, bool, bool> bus_lines;
// A 9-bit frame starts on the LCD's link now.
inline Signal<uint16_t> link_frame;
// The heatsink's thermal course is about to change (the load, the switch,
// the fan or a forced temperature); the stretch up to now is still the old
// course.
inline Signal<> heatsink_course_ends;

} // namespace sim
