// Frames on the LCD link, captured from the controller model.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "bench_fixture.h"
#include "sim/lcd.h"

using Frames = std::vector<uint16_t>;

// A fresh bench with an empty frame log.
class DisplayTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        sim::lcd_take_frames();
    }

    // The frames that `draw` sends.
    static Frames frames_of(const std::function<void()>& draw) {
        sim::lcd_take_frames();
        draw();
        return sim::lcd_take_frames();
    }
};

// Frames written as the link carries them: commands as bytes, data bytes
// with 0x100 added.
inline Frames commands(std::initializer_list<uint16_t> bytes) {
    return Frames(bytes);
}
inline Frames data(std::initializer_list<uint16_t> bytes) {
    Frames f;
    for (uint16_t b : bytes) f.push_back(uint16_t(0x100 | b));
    return f;
}
inline Frames operator+(Frames a, const Frames& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
