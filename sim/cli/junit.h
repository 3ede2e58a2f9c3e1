// Scripts in CI: several scripts (or a folder of them) run each on a unit of
// its own, and a JUnit report with a test case a script: its failures with
// the messages of its checks, its errors with the run's message.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sim {

// Runs each script in a child of this process (a unit of its own, from
// power-on at time 0) with `run_one`, which runs the script it is given and
// returns its exit status; writes the report to `report`. Returns the worst
// exit status of the scripts, or kExitOutputFailed when the report cannot
// be written.
int run_junit(const std::vector<std::string>& scripts, const std::string& report,
              const std::function<int(const std::string& script)>& run_one);

// The scripts a --script list names: each file as given, each folder's
// .psu files in order of their names. False with the error for a folder
// that cannot be read or holds none.
bool expand_scripts(const std::vector<std::string>& given, std::vector<std::string>& scripts,
                    std::string& error);

} // namespace sim
