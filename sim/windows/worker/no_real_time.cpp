// The command runner of the WebAssembly build runs scripts only: the unit in
// real time is the site's page, with the module in a worker.
#include "sim/windows/windows.h"

namespace sim {

int run_real_time(const RealTimeOptions&) {
    return tell(bad_input("this build runs scripts only (--script FILE); the unit in real time "
                          "is the page of its site"));
}

} // namespace sim
