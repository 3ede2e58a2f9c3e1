#include "sim/unit/key_hold.h"

namespace sim {

KeyHold::KeyHold(uint64_t repeat_gap, uint64_t scan_period)
    : gap_(repeat_gap), scan_(scan_period) {}

void KeyHold::press(int code, uint64_t now) {
    bool same_hold = code == code_ && (down_ || repeated_ || read_) && now - last_ <= gap_;
    if (!same_hold) {
        code_ = code;
        first_ = now;
        repeated_ = false;
        read_ = false;
    } else {
        repeated_ = true;
        // Whole key scans from the first press: a scan at any phase falls
        // into the hold exactly as often as the hold has scans.
        uint64_t scans = (now - first_ + gap_ + scan_ - 1) / scan_;
        end_ = first_ + scans * scan_;
    }
    last_ = now;
    down_ = true;
}

void KeyHold::read(int code, uint64_t now) {
    if (!down_ || (code & code_) == 0) return;
    read_ = true;
    if (!repeated_ || now >= end_) down_ = false;
}

void KeyHold::release() {
    down_ = false;
    repeated_ = false;
    read_ = false;
    code_ = 0;
}

int KeyHold::held(uint64_t now) {
    if (down_ && repeated_ && read_ && now >= end_) down_ = false;
    return down_ ? code_ : 0;
}

uint64_t KeyHold::release_at() const {
    if (!down_ || !repeated_ || !read_) return UINT64_MAX;
    return end_;
}

} // namespace sim
