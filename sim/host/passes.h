// The passes of the main loop as the bench sees them: their length, from one
// pass's start to the next, in core cycles, and the idle skip that both hosts
// share.
//
// The idle skip: a pass whose only traffic with the chip's peripherals was
// steady reads (inputs that depend only on the chip's outputs and the bench's
// state), in which no bench event ran, and which left every firmware global
// as it found it, repeats unchanged until the next scheduled event. The host
// charges all those whole passes at once and goes on from the first pass
// that can differ: the one into which the next event falls. What the unit
// shows, stores and outputs is the same with every pass run.
#pragma once

#include <cstdint>

namespace sim {

// A pass of the main loop begins now (each host knows where its passes
// start: the substitute board at the save-line read, the emulated chip at
// the entry of the loop's pass).
void pass_started();

// Passes that the host ran in one step up to now, each as long as the one
// before them: the next pass starts now.
void passes_skipped();

// The longest pass since the last reset (power-on, or the last read).
uint64_t longest_pass_cycles();
void reset_passes();

// Every pass run, no skip (the hosts' --every-pass); off by default, and
// kept across bench resets like any option of the host.
void set_every_pass(bool on);
bool every_pass();

// At the start of a pass, right after pass_started(): the host's verdict on
// the pass that has just ended (steady reads only, globals unchanged). The
// result is how many passes just like it end before the next bench event;
// the host charges them with skip_passes(). 0 with every pass run, after
// forget_last_pass(), when a bench event ran in the pass or a halt is asked.
uint64_t repeatable_passes(bool quiet);

// Whether the pass that ends now may be a repeat, as far as the bench can
// tell: a pass started since the host was entered, and no bench event ran
// since; and how many passes of its length would fit before the next event.
// Both before repeatable_passes().
bool last_pass_eventless();
uint64_t passes_before_next_event();

// Charges `passes` passes of the last pass's length at once.
void skip_passes(uint64_t passes);

// The next pass is not compared with the one before: the host was left
// between them (a power-on, a test driving the loop), so an input may have
// changed outside the bench's events.
void forget_last_pass();

// Whether the host runs the loop on its own (a power-on, run_loop_until):
// only then may passes be left out. A test that calls the loop's pass
// itself, and may change the bench between two calls, gets every pass run.
void set_loop_owned(bool on);
bool loop_owned();

// Passes left out since the bench started.
uint64_t skipped_passes();

} // namespace sim
