// The stop of a run whose output has failed.
#pragma once

#include <string>

namespace sim {

// An output of the running unit could not be written (a file, with the
// reason, in `message`). The first failure is kept, and the run stops at
// the firmware's next board operation with kExitOutputFailed; the runner
// prints it. Safe to call from the models and from bench events.
void fail_output(const std::string& message);

// The kept failure since the bench's last reset; empty while there is none.
const std::string& output_failure();

} // namespace sim
