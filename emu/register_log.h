// psu-emu's register log (--log-registers FILE): a line for each access
// of the image to a peripheral register,
//
//   0.000012345 W RCC_CR 0x01000083 init_clock
//
// the virtual time in seconds, R or W, the register by name (an address
// where none is known; "+N" for a byte or half-word N bytes in), the value
// read or written, and the function of the image that made the access, from
// its symbols. --log-blocks LIST keeps only some blocks (rcc,tim3).
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// Starts the log (replacing the file) once the image is loaded; false with
// a message when the file cannot be written or a block is unknown. With an
// empty path nothing is logged (and a block list is refused).
bool register_log_open(const std::string& path, const std::string& blocks, std::string& error);
bool register_log_close(); // false when the file could not be finished

// The log paused and taken up again (the monitor's `log registers off`);
// false while there is no log.
bool register_log_switch(bool on);

// Whether accesses are being logged now, and one access.
bool register_log_wanted();
void register_log_access(uint32_t pc, uint32_t address, unsigned size, uint32_t value, bool write);

} // namespace emu
