#include "sim/cli/program.h"

#include "sim/cli/junit.h"
#include "sim/ground/files.h"
#include "sim/host/output_failure.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"
#include "sim/script/session_record.h"
#include "sim/windows/control.h"
#include "sim/windows/windows.h"

namespace sim {
namespace {

UnitStart unit_start(const CommonOptions& options) {
    return {options.eeprom, options.vcd, options.seed, !options.from_snapshot.empty()};
}

Status prepare_script(const CommonOptions& options, std::vector<Step>& steps) {
    std::string error, text;
    if (!read_input_file(options.script, kScriptLimit, text, error))
        return bad_input("--script: " + error);
    if (!parse_script_bytes(options.script, text, steps, error)) return bad_input(error);
    if (std::string reason;
        !options.save_snapshot.empty() && !output_path_ok(options.save_snapshot, reason))
        return bad_input("--save-snapshot: " + options.save_snapshot + ": " + reason);
    // one call: no file is created unless every one of them can be
    return start_unit(unit_start(options));
}

// The --record file, written as the session ends; one that cannot be is the
// run's failure.
int with_record(int status) {
    Status written = finish_session_record();
    if (written.ok()) return status;
    tell(written);
    return kExitOutputFailed;
}

// The --record file: refused before the run where it cannot be written or
// is one of the run's other files.
Status check_record(const CommonOptions& options, const std::vector<NamedFile>& inputs) {
    if (options.record.empty()) return {};
    std::string reason;
    if (!output_path_ok(options.record, reason))
        return bad_input("--record: " + options.record + ": " + reason);
    std::vector<std::string> others = {options.eeprom, options.vcd};
    for (const NamedFile& input : inputs) others.push_back(input.path);
    for (const std::string& other : others)
        if (!other.empty() && other != "-" && same_file(options.record, other))
            return bad_input("--record: " + options.record + " is another file of the run");
    record_session_to(options.record);
    return {};
}

// The outputs' end: a trace that cannot be finished is the run's failure.
int close_outputs(int status) {
    // vcd_close runs whatever the status is. A 1 from a failed `expect` becomes 3 when the close
    // fails; a 3 is passed on with no further message from here.
    if (vcd_close() || status == kExitOutputFailed) return status;
    return tell(failure(kExitOutputFailed, output_failure()));
}

int run_script_mode(const CommonOptions& options, const ProgramSteps& steps) {
    std::vector<Step> script;
    if (Status refused = prepare_script(options, script); !refused.ok()) return tell(refused);
    if (Status refused = steps.before_run(false); !refused.ok()) {
        vcd_close();
        return tell(refused);
    }
    int status = run_script(script, {options.from_snapshot, options.save_snapshot});
    return steps.after_run(close_outputs(with_record(status)));
}

// Several scripts, each on a unit of its own, and their JUnit report.
int run_junit_mode(const CommonOptions& options, const ProgramSteps& steps) {
    std::vector<std::string> scripts;
    std::string error;
    if (!expand_scripts(options.scripts, scripts, error)) return tell(bad_input(error));
    return run_junit(scripts, options.junit, [&](const std::string& script) {
        CommonOptions one = options;
        one.script = script;
        return run_script_mode(one, steps);
    });
}

// A script fed a command at a time: the same files as a script's run. A
// unit started anew in it is started as the first one.
int run_control_mode(const CommonOptions& options, const ProgramSteps& steps) {
    if (Status refused = start_unit(unit_start(options)); !refused.ok()) return tell(refused);
    if (Status refused = steps.before_run(false); !refused.ok()) {
        vcd_close();
        return tell(refused);
    }
    want_session_recording(); // a line may ask for the ring
    ControlUnits units{.start = start_unit, .ended = [&](int status) {
                           return steps.unit_ended(close_outputs(status));
                       }};
    return steps.after_run(close_outputs(with_record(run_control(units))));
}

int run_real_time_mode(const CommonOptions& options, const ProgramSteps& steps) {
    if (Status refused = steps.before_run(true); !refused.ok()) return tell(refused);
    int status = run_real_time({options.speed, options.eeprom, options.web, options.any_address});
    return steps.after_run(with_record(status));
}

} // namespace

int run_program(const CommonOptions& options, const ProgramSteps& steps) {
    std::string error;
    if (Status refused = check_modes(options); !refused.ok()) return tell(refused);
    if (!vcd_options(options.vcd, options.vcd_signals, options.vcd_window, error))
        return tell(bad_input(error));
    std::vector<NamedFile> inputs = steps.inputs;
    inputs.insert(inputs.begin(), {options.script, "the script"});
    if (!bench_files_distinct(inputs, options.eeprom, options.vcd, error))
        return tell(bad_input(error));
    if (Status refused = check_record(options, inputs); !refused.ok()) return tell(refused);
    if (Status refused = steps.prepare(); !refused.ok()) return tell(refused);
    if (options.control) return run_control_mode(options, steps);
    if (!options.junit.empty()) return run_junit_mode(options, steps);
    if (options.script.empty()) return run_real_time_mode(options, steps);
    return run_script_mode(options, steps);
}

} // namespace sim
