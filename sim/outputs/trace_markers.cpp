// The markers: the moments a person looks for in a trace.
#include "sim/outputs/trace_parts.h"

#include "sim/host/chip.h"
#include "sim/host/firmware_process.h"

namespace sim::trace {

// One moment of a marker at one instant: a key let go and the next pressed
// in one step of the bench are one key change.
void mark(int marker, uint64_t at) {
    if (marked_at[marker] == at + 1) return;
    marked_at[marker] = at + 1;
    emit(marker, 1, at);
    if (tracing() && win.request.marker == marker) window_marker(at);
}

constexpr int kOutputKeyBit = 1 << 5;

void seen_now() {
    seen = {powered(), inputs.keys_held, inputs.save_line, chip.beeper_moe, chip.out_switch, false};
}

// A trip (or the overheat cut) opens the switch with no Output key pressed
// since it closed; a power cut is none.
void mark_changes(uint64_t at) {
    if (powered() != seen.powered) mark(kMarkPower, at);
    if (inputs.keys_held != seen.keys) mark(kMarkKey, at);
    if (inputs.keys_held & kOutputKeyBit) seen.output_key_since_on = true;
    if (!inputs.save_line && seen.save_line) mark(kMarkSaveLine, at);
    if (chip.beeper_moe && !seen.beeping) mark(kMarkBeep, at);
    if (chip.out_switch && !seen.out_switch) seen.output_key_since_on = false;
    if (!chip.out_switch && seen.out_switch && powered() && !seen.output_key_since_on)
        mark(kMarkTrip, at);
    bool key_since_on = seen.output_key_since_on;
    seen_now();
    seen.output_key_since_on = key_since_on;
}

} // namespace sim::trace
