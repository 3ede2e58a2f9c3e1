// The chip image under CPU emulation: a Cortex-M0 (Unicorn, Thumb, M-class)
// with the STM32F030K6's 32 KB of flash and 4 KB of RAM, its peripherals
// mapped onto the bench (emu/peripherals.h), and the virtual clock charged
// for every instruction it executes, so that the bench's events (the
// script's steps, the SysTick) fall between two blocks of the firmware.
#pragma once

#include <cstdint>
#include <string>

#include "emu/elf_image.h"

namespace emu {

// Loads the image and makes the emulated chip the bench's firmware: from
// now on each power-on starts it at its reset vector. Returns false with a
// message when the image cannot be used.
bool machine_load(const std::string& elf_path, std::string& error);

const ElfImage& machine_image();

// A byte of the emulated RAM or flash (0 outside them).
uint8_t machine_byte(uint32_t address);

// Faults of the emulated core since the load (each one stops the firmware
// in its HardFault handler, as the chip does); the first is described.
uint32_t machine_faults();
const std::string& machine_first_fault();

// Work done since the load, the passes left out by the idle skip counted.
uint64_t machine_instructions();

// The idle skip (on by default, sim/passes.h): a pass of the main loop that
// stored nothing new, ran no bench event and made no peripheral access but
// reads of port A's inputs and conversions of a steady input that left the
// ADC as it was, is repeated in one step, as many whole times as end before
// the next bench event (a script step, a tick, a model's timer), with the
// clock charged for each. The run is the same with it off, only slower.
// Whatever changes the RAM or the core's registers from outside the core
// (a debugger) calls sim::forget_last_pass() first (sim/passes.h), so that
// the next pass is not taken for a repeat of the last.
void machine_skip_idle(bool on);
uint64_t machine_skipped_passes();

// Turns of poll loops (a wait for the end of a conversion, say) counted
// without running them: each is the same as the one before it until the
// polled register can change or a bench event comes. Always on.
uint64_t machine_poll_turns();

} // namespace emu
