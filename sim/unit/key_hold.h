#pragma once

#include <cstdint>

namespace sim {

// A terminal's key presses turned into holds of a device key. A terminal
// tells only of presses and of its auto-repeat, never of a release, so:
// - a lone press is held until the firmware has read it once (one step);
// - presses of the same key closer than `repeat_gap` continue one hold, from
//   the first press to the last plus `repeat_gap`, rounded up to whole key
//   scans, so that a hold of a second gives ten steps as on the unit;
// - a press of another key ends the hold at once.
// Times are virtual, in core cycles.
class KeyHold {
public:
    KeyHold(uint64_t repeat_gap, uint64_t scan_period);

    void press(int code, uint64_t now);
    void read(int code, uint64_t now); // the firmware read the keys as `code`
    void release();
    void set_repeat_gap(uint64_t gap) { gap_ = gap; }

    int held(uint64_t now); // the code held at `now` (ends an expired hold)
    // When the hold ends by itself; UINT64_MAX while it waits for a read.
    uint64_t release_at() const;

private:
    uint64_t gap_, scan_;
    int code_ = 0;
    bool down_ = false;     // the key is held now
    bool repeated_ = false; // more than one press: a timed hold
    bool read_ = false;     // the firmware has seen it
    uint64_t first_ = 0, last_ = 0, end_ = 0;
};

} // namespace sim
