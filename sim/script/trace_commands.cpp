// Script commands of the trace: one started and ended at moments of the
// run, for a stretch of it (a test's `with unit.trace(...)`), beside or
// instead of --vcd's trace of the whole run.
#include <algorithm>

#include "sim/ground/files.h"
#include "sim/host/output_failure.h"
#include "sim/outputs/trace_signals.h"
#include "sim/outputs/vcd.h"
#include "sim/script/runner.h"

namespace sim {
namespace {

// Checked as the line is read; the trace under way keeps its own until the
// step runs.
bool known_signals(const std::string& list, std::string& exp) {
    std::vector<std::string> words = trace_signal_words();
    for (size_t start = 0; !list.empty();) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma - start);
        if (std::find(words.begin(), words.end(), name) == words.end()) {
            std::string near = nearest_name(name, words);
            exp = "signals joined by commas, got '" + name + "'" +
                  (near.empty() ? "" : " (did you mean '" + near + "'?)");
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

} // namespace

void register_trace_commands() {
    command_usage("trace", "trace FILE [SIGNALS]|off",
                  "a trace from now into FILE (replacing a trace under way), of the signals "
                  "joined by commas; off: ended here");
    add_command("trace", [](const Args& a, Step& s, std::string& exp) {
        exp = "the name of a trace file that can be written and an optional list of signals, "
              "or off";
        if (a.size() == 1 && a[0] == "off") {
            s.act = [] { vcd_close(); }; // a write that failed is the run's output failure
            return true;
        }
        if (a.empty() || a.size() > 2) return false;
        std::string reason;
        if (!output_path_ok(a[0], reason)) {
            exp += " (" + a[0] + ": " + reason + ")";
            return false;
        }
        std::string signals = a.size() == 2 ? a[1] : "";
        if (!known_signals(signals, exp)) return false;
        std::string path = a[0];
        int line = s.line;
        s.act = [path, signals, line] {
            std::string why;
            if (signals.empty())
                vcd_select_all();
            else
                vcd_select(signals, why);
            if (!vcd_open(path, why))
                fail_output("line " + std::to_string(line) + ": trace: " + why);
        };
        return true;
    });
}

} // namespace sim
