/*
 * Builds and prints error statuses and keeps the first output failure of a run. Later failures
 * leave that message alone but still request the halt, and a bench reset clears it.
 */
#include "sim/cli/exit_status.h"

#include <cstdio>
#include <utility>

#include "sim/host/bench.h"
#include "sim/host/firmware_process.h"

namespace sim {
namespace {

const char* name = "psu-sim";
std::string first_output_failure;

[[maybe_unused]] const bool registered = on_bench_reset([] { first_output_failure.clear(); });

} // namespace

const char* program_name() {
    return name;
}

void set_program_name(const char* program) {
    // Only the pointer is kept, so the string must outlive its use.
    name = program;
}

Status failure(int code, std::string message) {
    return {code, std::move(message)};
}

Status bad_input(std::string message) {
    return failure(kExitBadInput, std::move(message));
}

int tell(const Status& status) {
    if (!status.ok() && !status.message.empty())
        std::fprintf(stderr, "%s: %s\n", name, status.message.c_str());
    return status.code;
}

void fail_output(const std::string& message) {
    if (first_output_failure.empty())
        first_output_failure = message.empty() ? "an output failed" : message;
    request_halt();
}

const std::string& output_failure() {
    return first_output_failure;
}

} // namespace sim
