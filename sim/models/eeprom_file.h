// The file behind the settings EEPROM. It always holds the device's whole
// memory: a store writes a new file beside it and renames that into place,
// so the file is the memory before a store or after it, never a part, and a
// store that fails leaves it as it was.
#pragma once

#include <cstdint>
#include <string>

#include "sim/ground/status.h"
#include "sim/host/output_failure.h"

namespace sim {

// Reads and checks the file and gives the device its contents; a missing or
// empty file is a blank device, whose image is written beside it but not
// yet put in place. A failure is kExitBadInput (a directory, unreadable,
// not a regular file, not 4096 bytes) or kExitOutputFailed (it cannot be
// written).
Status eeprom_file_open(const std::string& path);

// Puts the blank image that eeprom_file_open wrote in place of the file.
Status eeprom_file_commit();

// The device's memory into the file, once one is open. A failure is an
// output failure of the run (fail_output); later stores are skipped.
void eeprom_file_store(const uint8_t* memory);

// Lets go of the file; a blank image not yet in place is removed.
void eeprom_file_close();

} // namespace sim
