// The chip's peripherals as the emulated image reaches them: the chip's
// register file (register_file.h) with its reset values and the behaviour
// the board relies on, a file per block, which drives the substitute chip
// state (sim/host/chip.h) and so the bench's models the way the substitute
// board does: pins and compare registers, the beeper's and the generator's
// output stages, the bus lines, LCD frames, conversions, and the SysTick
// timer. The chip's rules (chip_rules.h) are checked on every write; a
// breach is told on standard error, once per rule.
#pragma once

#include <cstdint>

namespace emu {

// Every register at its power-on value; SysTick stopped.
void peripherals_reset();

// An access of `size` bytes (1, 2 or 4) at a peripheral address.
uint32_t peripheral_read(uint32_t addr, unsigned size);
void peripheral_write(uint32_t addr, unsigned size, uint32_t value);
// A debugger's read: what the core would read, with the chip's own effects
// of the read (a data register's read clears its flag), and none that only
// the bench gives a read (a key read of the firmware).
uint32_t peripheral_debug_read(uint32_t addr, unsigned size);
// A debugger's write: the core's, and DHCSR, which only a debugger writes.
void peripheral_debug_write(uint32_t addr, unsigned size, uint32_t value);

// The idle skip's view. A steady access is a read of port A's inputs or an
// access of the ADC's conversion registers: a pass made only of them repeats
// itself exactly when the ADC is in the same state at its end as at its
// start and none of its conversions sampled an input that moves with time.
bool steady_access(uint32_t addr, bool write);
struct AdcState {
    uint32_t cr = 0, chselr = 0, isr = 0, dr = 0;
    bool running = false;
    uint32_t result = 0;
    uint64_t unsteady = 0; // conversions so far of an input that moves with time
    bool operator==(const AdcState&) const = default;
};
AdcState adc_state();

// The cycle before which a read of `addr` returns what it returns now and
// changes nothing (0: no such promise), for the fast-forward of a poll loop.
uint64_t steady_until(uint32_t addr);

// The SysTick exception: raised every reload + 1 cycles while the counter
// and its interrupt are on; pending until the core takes it.
bool systick_pending();
void systick_taken();
uint64_t systick_raised();  // since the bench started
uint64_t systick_next_at(); // cycle of the next one, UINT64_MAX while off

// The exception the core is in, for the SCB's ICSR (VECTACTIVE).
void scb_set_active(unsigned exception);

// The core's debug state as DHCSR shows it: a debugger attached (C_DEBUGEN),
// the core held by it (C_HALT, S_HALT).
void debug_unit_attached(bool attached);
void debug_unit_halted(bool halted);
// A debugger wrote DHCSR with its key and C_HALT (or C_DEBUGEN) clear while
// the core was held: whether it did since the last call.
bool debug_unit_take_resume();

} // namespace emu
