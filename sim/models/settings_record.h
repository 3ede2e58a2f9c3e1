// The settings record the firmware keeps in the EEPROM's first 28 bytes,
// described once: each field's place, size, meaning and unit, and the
// firmware global it holds. The firmware's layout is checked against it
// (at compile time in sim/host/settings_record_check.cpp, and by a save in
// tests/bench/test_record_layout.cpp); the page's decoding is built from it.
#pragma once

#include <optional>

#include "sim/host/firmware_items.h"

namespace sim {

enum class RecordMeaning {
    Number,          // as stored
    Centivolts,      // 10 mV
    Milliamps,       // mA
    Hertz,           // Hz
    Percent,         // %
    MilliampSeconds, // mA s, signed
    Kept,            // bytes the firmware keeps as it found them
};

struct RecordFieldLayout {
    int offset;
    int size;
    const char* name;
    RecordMeaning meaning;
    int read; // bytes of it that count, from the first (the firmware reads only these back)
    std::optional<FirmwareGlobal> global;
};

inline constexpr int kRecordBytes = 28;

inline constexpr RecordFieldLayout kRecordLayout[] = {
    {0, 1, "date stamp, year", RecordMeaning::Number, 1, {}},
    {1, 1, "date stamp, month", RecordMeaning::Number, 1, {}},
    {2, 1, "date stamp, day", RecordMeaning::Number, 1, {}},
    {3, 1, "version, first number", RecordMeaning::Number, 1, {}},
    {4, 1, "version, second number", RecordMeaning::Number, 1, {}},
    {5, 1, "version, third number", RecordMeaning::Number, 1, {}},
    {6, 2, "power-on count", RecordMeaning::Number, 2, FirmwareGlobal::PowOn},
    {8, 2, "(kept)", RecordMeaning::Kept, 2, {}},
    {10, 2, "voltage setpoint", RecordMeaning::Centivolts, 2, FirmwareGlobal::Uset},
    {12, 2, "current setpoint", RecordMeaning::Milliamps, 2, FirmwareGlobal::Iset},
    {14, 4, "generator frequency", RecordMeaning::Hertz, 3, FirmwareGlobal::Fset},
    {18, 2, "(kept)", RecordMeaning::Kept, 2, {}},
    {20, 1, "generator duty", RecordMeaning::Percent, 1, FirmwareGlobal::duty},
    {21, 4, "charge counter", RecordMeaning::MilliampSeconds, 4, FirmwareGlobal::Cmem},
    {25, 3, "(kept)", RecordMeaning::Kept, 3, {}},
};

// Every byte of the record in exactly one field, in order.
constexpr bool record_layout_whole() {
    int next = 0;
    for (const RecordFieldLayout& f : kRecordLayout) {
        if (f.offset != next || f.size < 1 || f.read < 1 || f.read > f.size) return false;
        next += f.size;
    }
    return next == kRecordBytes;
}
static_assert(record_layout_whole(), "the record's fields cover its bytes, each once, in order");

} // namespace sim
