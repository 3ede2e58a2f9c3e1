// What gdb reads of the target through qXfer: the registers of the core
// (an M-profile core with its system registers) and the memory map of the
// STM32F030K6 (flash with its erase blocks, its alias at 0, RAM, system
// memory and the peripherals' pages), so that gdb tells flash from RAM,
// programs flash with `load` and refuses addresses the chip does not have.
#pragma once

#include <string>

namespace emu {

const std::string& target_description();
const std::string& memory_map();

// The part of `document` that a qXfer read of OFFSET,LENGTH asks for, with
// its 'm' (more follows) or 'l' (last) mark; "E00" for a bad request.
std::string xfer_part(const std::string& document, const std::string& offset_length);

constexpr unsigned kFlashBlock = 1024; // the flash's erase page

} // namespace emu
