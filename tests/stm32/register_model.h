// The register-level board built for the host, against the chip's model:
// the emulated chip's register file and its rules (emu/peripherals/), with
// the timing a test steers. Every access is logged in order; a ready bit
// shows a few reads after the bit that starts it is set (so that a missing
// wait shows), a conversion ends with EOC and its result in DR, a frame keeps
// SPI1 busy for a few status reads, and the timer registers keep their low
// 16 bits. Breaches of the chip's rules (PLL settings changed while it runs,
// a switch to an unready clock, a fast clock without the flash wait state,
// ...) are recorded for the tests to check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint32_t reg_read(uint32_t addr);
void reg_write(uint32_t addr, uint32_t value);
uint16_t reg_read16(uint32_t addr);
void reg_write16(uint32_t addr, uint16_t value);

namespace regmodel {

struct Access {
    char kind; // 'R' read, 'W' write, 'D' delay_cycles (addr 0, value = cycles)
    uint32_t addr;
    uint32_t value; // read: the value returned; write: the value written
};

extern std::vector<Access> log;
extern std::vector<std::string> breaches;
extern std::vector<uint16_t> spi_frames; // frames sent, as the link sees them
extern uint16_t adc_input[19];           // conversion result per channel
extern int ready_reads;                  // reads of its register before a ready bit shows
extern bool refuse_next_aden;            // the next ADEN set does not take

void reset();                                // the chip after power-on reset, empty log
uint32_t peek(uint32_t addr);                // a register without side effects or logging
void poke(uint32_t addr, uint32_t value);    // a register set from outside (pins, a dirty start)
std::vector<uint32_t> writes(uint32_t addr); // the values written, in order
std::string name(uint32_t addr);             // register name, for messages

} // namespace regmodel
