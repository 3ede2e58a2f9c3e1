#include "sim/cli/exit_status.h"

#include "sim/host/bench.h"
#include "sim/host/firmware_process.h"

namespace sim {
namespace {

const char* name = "psu-sim";
std::string failure;

[[maybe_unused]] const bool registered = on_bench_reset([] { failure.clear(); });

} // namespace

const char* program_name() {
    return name;
}

void set_program_name(const char* program) {
    name = program;
}

void fail_output(const std::string& message) {
    if (failure.empty()) failure = message.empty() ? "an output failed" : message;
    request_halt();
}

const std::string& output_failure() {
    return failure;
}

} // namespace sim
