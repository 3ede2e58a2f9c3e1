// The LCD link: a frame's pins drawn out at the link's bit timing.
#include "sim/outputs/trace_parts.h"

namespace sim::trace {

uint64_t shift_next() {
    return shift.active ? shift.start + uint64_t(shift.edge) : kNever;
}

// Edge `e` (0 .. 2 * kFrameBits) of a frame, as the pins it sets.
template <typename Put> void frame_edge(uint16_t frame, int e, Put put) {
    int bit = e / 2; // the bit whose clock this edge belongs to
    if (e == 0) {
        put(kMosi, (frame >> (kFrameBits - 1)) & 1);
    } else if (e % 2 == 1) {
        put(kSck, 1);
    } else {
        put(kSck, 0);
        if (bit < kFrameBits) put(kMosi, (frame >> (kFrameBits - 1 - bit)) & 1);
    }
}

void shift_pop() {
    uint64_t at = shift_next();
    frame_edge(shift.frame, shift.edge++, [at](int s, int v) { emit(s, v, at); });
    if (shift.edge > 2 * kFrameBits) shift.active = false;
}

// A kept frame written out: its edges in time order with the kept changes
// that follow it, up to `until`.
void write_frame_until(KeptFrame& f, uint64_t until) {
    for (; f.edge <= 2 * kFrameBits && f.start + uint64_t(f.edge) <= until; ++f.edge) {
        uint64_t at = f.start + uint64_t(f.edge);
        frame_edge(f.frame, f.edge, [at](int s, int v) {
            if (recorded(s)) write_change(s, v, at);
        });
    }
}

// Without a supply the link's pins fall with the chip's, in the middle of a
// frame too.
void link_unpowered(uint64_t at) {
    shift.active = false;
    emit(kSck, 0, at);
    emit(kMosi, 0, at);
}

} // namespace sim::trace
