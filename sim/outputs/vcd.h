// The trace: every pin of the chip as the bench's models see it, and the
// bench's analogue values, as a Value Change Dump in nanoseconds of virtual
// time, for GTKWave, PulseView or sigrok-cli.
//
// One scope per block: lcd (sck, mosi), eeprom (scl, sda), power
// (out_switch, fan, beeper, and the reference compare values uref, iref),
// generator (gen), keys (up, stepup, enter, stepdown, down, output: the pin
// levels, low while pressed; save: the save line), bench (vout in V, iout in
// A, heatsink in degrees C). Only changes are written: an idle stretch costs
// one time stamp at its end. The LCD link's pins are synthesised from each
// frame at the link's bit timing (26 MHz, SPI mode 0, MSB first); the
// beeper's and the generator's pins from their timers' registers. The
// heatsink's temperature is written at each crossing of a step of 0.1 C,
// found from its thermal course, the output voltage and current to 1 mV and
// 1 mA when they change.
//
// The trace listens to the signals of the hosts and the models
// (sim/host/signals.h) while its file is open.
//
// A write error is an output failure of the run (fail_output): it stops the
// running script with kExitOutputFailed.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Picks the signals to record: names of signals or of blocks, joined by
// commas. Returns false with a message naming the valid ones when a name is
// unknown. All are recorded unless this is called.
bool vcd_select(const std::string& list, std::string& error);
void vcd_select_all();

// The options of a runner: `--vcd FILE`, `--vcd-signals LIST` and
// `--vcd-window WINDOW` (which need the first). Checks the list and the
// window; false with a message when one is bad.
//
// A window is FROM[:TO] in virtual time ("2s", "2s:2.5s"): only that
// stretch is written; or MARKER[-BEFORE][:AFTER] ("saveline",
// "trip-50ms:2s"): only the stretches around each moment of the marker,
// from BEFORE ahead of it (10 ms unless given) to AFTER behind it (100 ms),
// joined where they overlap.
bool vcd_options(const std::string& path, const std::string& list, const std::string& window,
                 std::string& error);

// Starts the trace into a file (replacing it) with the levels at the
// current time. Returns false with a message, creating nothing, when the
// file cannot be written.
bool vcd_open(const std::string& path, std::string& error);

// Opens a trace that a snapshot goes on with (--from-snapshot): the file as
// the run that took the snapshot left it, which the restore takes back to
// the snapshot's point. False with a message when it cannot be opened.
bool vcd_continue(const std::string& path, std::string& error);

// Finishes the trace at the current time and closes it. Returns false when
// a write failed, at any time since the open (the failure is the run's
// output_failure()).
bool vcd_close();

// Nanoseconds of virtual time at a cycle count of the core clock.
uint64_t cycles_to_ns(uint64_t cycle);

} // namespace sim
