// The run both programs share once their command line is parsed: the checks
// of the options that go together, the files a run must not write over, and
// the two modes: a script in virtual time (its files opened, the script run,
// the trace closed) or the unit in real time in one of its windows. Each
// program adds its own steps around it.
#pragma once

#include <functional>
#include <vector>

#include "sim/cli/options.h"
#include "sim/ground/status.h"
#include "sim/host/bench.h"
#include "sim/unit/bench_setup.h"

namespace sim {

struct ProgramSteps {
    // Its inputs besides the script, which no output may be written over.
    std::vector<NamedFile> inputs;
    // After the shared checks, before either mode (loading an image).
    std::function<Status()> prepare = [] { return Status{}; };
    // Just before the unit runs, in real time or not (a debugger's server).
    std::function<Status(bool real_time)> before_run = [](bool) { return Status{}; };
    // The status a unit's run ends with, as the program tells it (a fault
    // of the firmware); applied again by after_run.
    std::function<int(int status)> unit_ended = [](int status) { return status; };
    // The run's status, as the program ends it.
    std::function<int(int status)> after_run = [](int status) { return status; };
};

// Runs the program as its options ask; returns the exit status, every
// failure told on standard error.
int run_program(const CommonOptions& options, const ProgramSteps& steps);

} // namespace sim
