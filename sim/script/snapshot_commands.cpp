// Script commands of snapshots: the unit's whole state written to a file and
// set from one, where the firmware stands between two passes of its loop.
#include <string>

#include "sim/ground/files.h"
#include "sim/host/clock.h"
#include "sim/host/snapshot.h"
#include "sim/script/runner.h"

namespace sim {

Step snapshot_step(const std::string& path, int line) {
    Step s;
    s.line = line;
    s.kind = Step::Kind::AtPass;
    s.at_pass = [path, line]() -> Status {
        // the script's and the windows' events are not the unit's: a
        // snapshot is taken where only the unit's are under way
        std::string other;
        if (!events_all_kept(other))
            return bad_input("snapshot: the bench has " + other +
                             " under way that a snapshot cannot hold");
        Status written = write_snapshot(path);
        if (!written.ok())
            written.message = "line " + std::to_string(line) + ": snapshot: " + written.message;
        return written;
    };
    return s;
}

Step restore_step(const std::string& path, int line) {
    Step s;
    s.line = line;
    s.kind = Step::Kind::AtPass;
    s.restores = true;
    s.at_pass = [path] {
        Status read = read_snapshot(path);
        if (!read.ok()) read.message = "restore: " + read.message;
        return read;
    };
    return s;
}

void register_snapshot_commands() {
    command_usage("snapshot", "snapshot FILE",
                  "write the unit's whole state to FILE, at the end of the running pass");
    add_command("snapshot", [](const Args& a, Step& s, std::string& exp) {
        exp = "the name of a snapshot file that can be written";
        if (a.size() != 1) return false;
        std::string reason;
        if (!output_path_ok(a[0], reason)) {
            exp += " (" + a[0] + ": " + reason + ")";
            return false;
        }
        s = snapshot_step(a[0], s.line);
        return true;
    });
    command_usage(
        "restore", "restore FILE",
        "set the unit's whole state from a snapshot FILE, at the end of the running pass");
    add_command("restore", [](const Args& a, Step& s, std::string& exp) {
        exp = "the name of a snapshot file";
        if (a.size() != 1) return false;
        s = restore_step(a[0], s.line);
        return true;
    });
}

} // namespace sim
