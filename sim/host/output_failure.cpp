/*
 * Holds the first output failure's message and turns each report into a halt request.
 */
#include "sim/host/output_failure.h"

#include "sim/host/bench.h"
#include "sim/host/firmware_process.h"

namespace sim {
namespace {

std::string first_output_failure;

[[maybe_unused]] const bool registered = on_bench_reset([] { first_output_failure.clear(); });

} // namespace

void fail_output(const std::string& message) {
    // Empty stands for no failure, so an empty message gets a fixed text.
    if (first_output_failure.empty())
        first_output_failure = message.empty() ? "an output failed" : message;
    request_halt();
}

const std::string& output_failure() {
    return first_output_failure;
}

} // namespace sim
