// A Value Change Dump of the two wired bus lines, `scl` and `sda`, in
// nanoseconds of virtual time, for GTKWave or sigrok's I2C decoder.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Starts the dump into a file (replacing it); the lines' levels at the
// current time open it. Returns false with a message when the file cannot
// be written.
bool vcd_open(const std::string& path, std::string& error);

// The wired levels at `cycle`; only changes are written.
void vcd_lines(uint64_t cycle, bool scl, bool sda);

// Finishes and closes the dump.
void vcd_close();

// Nanoseconds of virtual time at a cycle count of the core clock.
uint64_t cycles_to_ns(uint64_t cycle);

} // namespace sim
