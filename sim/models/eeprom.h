// The settings EEPROM as the bench models it: a serial EEPROM on the two
// open-drain bus lines, seeing nothing but their levels. 4096 bytes in pages
// of 32, device address 0xA0, 16-bit memory addresses (the top four bits
// ignored), a 5 ms write cycle in virtual time during which it does not
// acknowledge its address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ground/status.h"

namespace sim {

constexpr int kEepromSize = 4096;
constexpr int kEepromPage = 32;
constexpr uint64_t kEepromWriteCycleUs = 5000;

// Completed write cycles since the bench started.
uint32_t eeprom_write_cycles();

// Whether the device is in a write cycle (a bench indicator of activity).
bool eeprom_busy();
// Whether a transfer is under way on the bus (from a start to its stop).
bool eeprom_bus_transfer();

// Write cycles cut short by a power cut since the bench started: each byte
// of the page being written was left old, new or scrambled.
uint32_t eeprom_cut_cycles();

// The seed that decides the fate of each byte of a cut write cycle (1 unless
// set). The same seed and the same cuts give the same bytes.
void eeprom_set_seed(uint64_t seed);
uint64_t eeprom_seed();

// Completes a write cycle under way at once: the end of a run is not a power
// cut, and what the device was programming reaches the memory and its file.
void eeprom_settle();

// Protocol violations in the transfers the device takes part in: data
// changing while the clock is high anywhere but where a start or a stop may
// come (between bytes, or on an idle bus).
uint32_t eeprom_violations();

// The memory as the device holds it (a write counts once its cycle is over).
uint8_t eeprom_peek(int address);
void eeprom_poke(int address, uint8_t value); // the bench's own hand, not the bus
// All kEepromSize bytes at once, written to the file once.
void eeprom_replace(const uint8_t* image);

// Faults: off the bus (it neither answers nor pulls), or holding the data
// line low for good. Either ends whatever transfer the device was in.
void eeprom_set_present(bool present);
void eeprom_set_stuck_low(bool stuck);

// Backs the memory with a file of 4096 bytes, created full of 0xFF when
// missing; every completed write cycle is written through to it at once
// (sim/models/eeprom_file.h). A failure says why the file cannot be used.
Status eeprom_attach_file(const std::string& path);

// What passed on the bus, decoded from the wired lines by a passive monitor
// (a logic analyser beside the device): "S" start, "Sr" repeated start, "P"
// stop, and each byte as two hex digits followed by "a" when the ninth
// clock saw the data line low, "n" when high.
const std::vector<std::string>& bus_log();
void clear_bus_log();

} // namespace sim
