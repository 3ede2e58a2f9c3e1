// A capture for a window's logic analyser: the trace's signals over a stretch
// of virtual time, written by the trace's own parts as its Value Change Dump,
// into memory instead of a file. The stretch starts now, or around the first
// edge of a signal or the first moment of a marker (the trigger): a tenth of
// it before, as at the first of a scope's ten divisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/ground/status.h"

namespace sim {

constexpr int kCaptureDivisions = 10;
// A capture that outgrows this many bytes ends there, cut short (the LCD
// link alone writes about a megabyte a second while the screen changes).
constexpr size_t kCaptureBytesMax = size_t(8) << 20;

struct CaptureRequest {
    uint64_t span = 0; // cycles of virtual time
    int trigger = -1;  // a signal of the trace's table (its edge) or a marker; -1: none
    int edge_to = 1;   // the level a signal's edge goes to: 1 rising, 0 falling
};

enum class CaptureState { None, Armed, Recording, Done };

struct CaptureStatus {
    CaptureState state = CaptureState::None;
    uint64_t number = 0; // of the capture started last, from 1
    uint64_t bytes = 0;  // of the last capture that ended
    std::string note;    // why the last one ended short, or was refused
    int trigger = -1;    // of the capture started last, as asked
    int edge_to = 1;
};

// Starts a capture (one under way is dropped). Refused while the trace
// writes its file (--vcd, a script's trace): the capture would end it.
Status capture_start(const CaptureRequest& request);
// Ends the capture under way now, with what it holds.
void capture_stop();
// Brings the capture under way up to the current time, and ends it once its
// stretch has passed or it has outgrown kCaptureBytesMax.
void capture_poll();
CaptureStatus capture_status();
// The last capture that ended, as a Value Change Dump; before the first
// has ended, the header of one (the signals it holds).
const std::string& capture_text();

// The names a trigger takes: a signal of one bit or a marker of the trace's
// table; its index, or -1.
int capture_trigger_of(const std::string& name);
bool capture_trigger_is_marker(int trigger);
// The names, as a message lists them: "sck, mosi, ... power".
std::string capture_trigger_names();

} // namespace sim
