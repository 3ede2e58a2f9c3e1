/*
 * Prepares a simulated run: compares its file paths, reads its seed, resets the bench and opens
 * the EEPROM's file and the trace. start_unit joins the last three, but does not call
 * bench_files_distinct, so a caller that wants that check makes it beforehand. Refusals come back
 * as a Status or as false with a text. run_script_text stands apart and runs a script with its
 * report caught in a string.
 */
#include "sim/unit/bench_setup.h"

#include <sstream>

#include "sim/ground/files.h"
#include "sim/ground/values.h"
#include "sim/host/bench.h"
#include "sim/models/eeprom.h"
#include "sim/models/eeprom_file.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"

namespace sim {

// Every file is checked before any is created, so that a run refused here
// leaves none behind: the EEPROM's file is read, and a blank one prepared
// beside its place, before the trace is opened; the blank one goes in place
// last.
Status open_bench_files(const std::string& eeprom, const std::string& vcd, bool continue_trace) {
    Status opened = eeprom.empty() ? Status{} : eeprom_file_open(eeprom);
    if (!opened.ok()) return failure(opened.code, "--eeprom: " + opened.message);
    std::string reason;
    if (!vcd.empty() && !output_path_ok(vcd, reason))
        opened = failure(kExitOutputFailed, "--vcd: cannot write the trace " + vcd + ": " + reason);
    if (opened.ok() && !vcd.empty() &&
        !(continue_trace ? vcd_continue(vcd, reason) : vcd_open(vcd, reason)))
        opened = failure(kExitOutputFailed, "--vcd: " + reason);
    if (opened.ok() && !eeprom.empty()) {
        opened = eeprom_file_commit();
        if (!opened.ok()) opened.message = "--eeprom: " + opened.message;
    }
    // Reached with the EEPROM's file already opened when the trace or the commit fails; closing
    // drops the blank one prepared for it.
    if (!opened.ok()) eeprom_file_close();
    return opened;
}

bool bench_files_distinct(const std::vector<NamedFile>& inputs, const std::string& eeprom,
                          const std::string& vcd, std::string& error) {
    auto over = [&](const NamedFile& out, const std::vector<NamedFile>& others) {
        for (const NamedFile& other : others) {
            // An empty path is a file not in use, and "-" is not compared, so neither can clash.
            if (out.path.empty() || other.path.empty() || other.path == "-") continue;
            if (!same_file(out.path, other.path)) continue;
            error = out.path + ": " + out.role + " would be written over " + other.role;
            return true;
        }
        return false;
    };
    // The trace has one more file to avoid: with a.bin for both outputs and no such input, the
    // first check passes and the second reports "a.bin: the trace would be written over the EEPROM
    // file".
    std::vector<NamedFile> under_trace = inputs;
    under_trace.push_back({eeprom, "the EEPROM file"});
    return !over({eeprom, "the EEPROM file"}, inputs) && !over({vcd, "the trace"}, under_trace);
}

bool parse_bench_seed(const std::string& text, uint64_t& seed, std::string& error) {
    if (parse_whole(text, UINT64_MAX, seed)) return true;
    error = "--seed: expected a whole number from 0 to 18446744073709551615";
    return false;
}

bool set_bench_seed(const std::string& text, std::string& error) {
    uint64_t seed;
    if (!parse_bench_seed(text, seed, error)) return false;
    eeprom_set_seed(seed);
    return true;
}

Status start_unit(const UnitStart& start) {
    std::string error;
    uint64_t seed = 0;
    if (!start.seed.empty() && !parse_bench_seed(start.seed, seed, error)) return bad_input(error);
    reset_bench();
    if (!start.seed.empty()) eeprom_set_seed(seed);
    return open_bench_files(start.eeprom, start.vcd, start.continue_trace);
}

int run_script_text(const std::string& script, std::string& out, std::string* error) {
    std::vector<Step> steps;
    std::string err;
    std::istringstream in(script);
    // The whole text is parsed before any step runs, so a script refused here leaves `out`
    // untouched.
    if (!parse_script(in, steps, err)) {
        if (error) *error = err;
        return kExitBadInput;
    }
    std::ostringstream captured;
    set_report(&captured);
    int status = run_script(steps);
    // The report must let go of `captured` before this function returns and destroys it.
    set_report(nullptr);
    out = captured.str();
    return status;
}

} // namespace sim
