/*
 * Keeps one program name for the whole process, which tell() puts before each message it prints.
 */
#include "sim/ground/status.h"

#include <cstdio>
#include <utility>

namespace sim {
namespace {

const char* name = "psu-sim";

} // namespace

const char* program_name() {
    return name;
}

// Only the pointer is kept, so the text must last as long as messages are told.
void set_program_name(const char* program) {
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

} // namespace sim
