// The session of a unit as a script that replays it: what every window did to
// the unit (the terminal's keys, the page's controls, the debugger's monitor
// lines, the control mode's and the script's own lines), each at its virtual
// microsecond, after the EEPROM's image as the unit started with it
// (`eeprom bytes` lines). Time between two actions is a `wait`, counted from
// the end of the line before (a `tap` ends when the firmware has read its
// key), so that the replay's lines come at the same instants; the lines that
// only look at the unit (`print`, `expect`, `png`, ...) are left out, and
// `wait` lines are the time between the others. The script ends with the
// time that passed after the last action and `print screen`.
//
// There is one recorder, for the one unit of the process. The running unit
// (sim/unit) begins it and records its windows' actions; the runner's steps
// record the lines they run. A run of a script records only when asked
// (`--record`, a `record` line, a debugger or the control mode that may send
// one): a run without is as fast as before.
//
// Beside the whole session the recorder keeps a ring of its last minutes:
// `record [FILE]` writes it out. The ring starts from a moment the recorder
// marked on the way (about once a minute, and at each power-on, with no key
// held and no line under way): its image of the EEPROM, the load, the
// heatsink, the save line and the power then. The replay powers on from
// there, so a ring from a power-on (the session's start among them) replays
// exactly and is taken where there is one between ten and twenty minutes
// back; from another mark, what the firmware held only in its RAM (the
// screen on show, a setting not yet saved) and the course of the heatsink's
// model are not in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ground/status.h"

namespace sim {

// The ring's length: the last ten minutes of virtual time, from the marked
// moment before them.
constexpr uint64_t kRingSeconds = 600;

// Asks the next run to record (a `record` line in its script, a debugger
// that may send one, the control mode). The running unit records always.
void want_session_recording();
// Whether a recording is asked for, or under way: the lines parsed now keep
// their words for it (Step::text).
bool session_recording_wanted();
// The whole session goes to `path` when it ends (`--record FILE`): nothing of
// it is dropped.
void record_session_to(const std::string& path);

// The unit starts at time 0 (its power-on): the recorder starts afresh, with
// the EEPROM's image now as the start image, if recording was asked for.
void begin_session(bool always = false);
bool session_recording();

// A window's action that takes no time, in effect at microsecond `at_us`.
void record_action(uint64_t at_us, const std::string& line);

// A line of the script language begins now; its end is told with its id.
// Lines that do not act on the unit are not kept (returns 0).
uint64_t record_line_begin(const std::string& line);
void record_line_end(uint64_t id);

// Whether a line of the script language acts on the unit (and is kept).
bool acts_on_unit(const std::string& line);

// The whole session so far (the lines kept, at most the last 20,000 while no
// --record keeps them all) as the page downloads it.
std::string session_script_text();
// The ring: the last minutes from the marked moment before them.
std::string session_ring_text();

// The `eeprom bytes` lines that make `over` into `image`: the lines of 16
// bytes that differ.
std::vector<std::string> eeprom_change_lines(const std::vector<uint8_t>& image,
                                             const std::vector<uint8_t>& over);

// Writes the ring to `path`; empty: a file named by the time in the current
// folder (psu-session-DATE-TIME.psu). `written` is the path it went to.
Status write_session_ring(const std::string& path, std::string& written);
// The whole session to the --record file, once (the run's end, a kill from
// the debugger); nothing without --record.
Status finish_session_record();

} // namespace sim
