// What a run puts together around the firmware before it starts: its files
// (the EEPROM's and the trace), its seed, and a script from a text for the
// tests. Here, above the models, the outputs and the runner, the parts meet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ground/status.h"

namespace sim {

// Puts the EEPROM's contents in a file and the bus trace in another, where
// their names are not empty. A failure (kExitBadInput for an input refused,
// kExitOutputFailed for an output) leaves no new file behind.
// With `continue_trace` the trace is one a snapshot goes on with (it is
// taken back to the snapshot's point of it by the restore).
Status open_bench_files(const std::string& eeprom, const std::string& vcd,
                        bool continue_trace = false);

// Refuses a run that would write one of its files over another: the trace
// or the EEPROM's file over an input (the script, the chip image), the
// trace over the EEPROM's file. Returns false with a message.
struct NamedFile {
    std::string path;
    const char* role; // "the script"
};
bool bench_files_distinct(const std::vector<NamedFile>& inputs, const std::string& eeprom,
                          const std::string& vcd, std::string& error);

// The runners' --seed: a decimal number from 0 to 2^64 - 1 that decides
// what the bench leaves to chance (the bytes of a cut write cycle). Returns
// false with a message when the text is no such number.
bool set_bench_seed(const std::string& text, std::string& error);
// The same number read, not set.
bool parse_bench_seed(const std::string& text, uint64_t& seed, std::string& error);

// What a unit starts from besides the firmware: the command line's
// --eeprom, --vcd and --seed (empty: none given).
struct UnitStart {
    std::string eeprom, vcd, seed;
    bool continue_trace = false; // the trace goes on from a snapshot
};

// A new unit, as a new run of a program starts one: the bench at time 0
// (its clock, models, chip and the firmware's globals as they start), then
// the seed and the files. A run in a new process and a unit started anew in
// a running one are the same unit. A seed that is no number is refused
// before anything changes; a file refused leaves the unit new without it.
Status start_unit(const UnitStart& start);

// Parses and runs a script from a text; what it prints is returned in `out`.
// Returns the runner's exit status.
int run_script_text(const std::string& script, std::string& out, std::string* error = nullptr);

} // namespace sim
