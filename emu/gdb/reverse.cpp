// Reverse execution for the gdb server (reverse.h): the marks of the run and
// the motions that go back through them.
#include "emu/gdb/reverse.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/snapshot.h"

namespace emu {
namespace {

// A mark every so many instructions the core executed (the idle skip's
// passes cost nothing to run again): going back runs at most that many, and
// taking one (a snapshot in memory) costs a small share of running them.
constexpr uint64_t kMarkEvery = 400000;
// The ring's bound; the oldest marks go first.
constexpr size_t kRingBytes = size_t(96) << 20;

struct Mark {
    uint64_t position = 0; // machine_position()
    uint64_t executed = 0; // machine_executed_instructions()
    uint64_t outside = 0;  // sim::outside_events_run()
    sim::Inputs inputs;    // as the world outside the unit set them
    std::string state;     // sim::snapshot_bytes()
};

bool same_inputs(const sim::Inputs& a, const sim::Inputs& b) {
    return a.keys_held == b.keys_held && a.save_line == b.save_line &&
           std::equal(std::begin(a.adc_forced), std::end(a.adc_forced), std::begin(b.adc_forced));
}
std::deque<Mark> ring;
size_t ring_bytes = 0;

// A breakpoint or watchpoint met on a run forward: where, and its stop reply.
struct Hit {
    uint64_t position;
    std::string reply;
};

// A motion back: to a position (a reverse step, or the last hit found), or a
// run of the stretch from a mark up to `target` that notes the hits.
enum class Phase { None, Seek, Replay };
struct Motion {
    Phase phase = Phase::None;
    uint64_t target = 0;
    size_t mark = 0;       // Replay: the mark the stretch starts at
    bool close = false;    // the core stands in the block of the target: every instruction now
    bool reached = false;  // the look in front of an instruction stopped the core at the target
    std::string reply;     // Seek: the stop reply at the target
    std::vector<Hit> hits; // Replay: met on the stretch
    bool begins = false;   // Seek: the history ends here, gdb is told so
};
Motion motion;
ReverseHost host;

const char kHistoryBegins[] = "T05replaylog:begin;";

void ring_clear() {
    ring.clear();
    ring_bytes = 0;
}

void drop_oldest() {
    ring_bytes -= ring.front().state.size();
    ring.pop_front();
}

// Marks from before a change that came from outside the unit's run: an
// event of the world outside, or the inputs it sets changed between two
// events (a tap's key let go where the firmware read it).
void drop_stale() {
    if (!ring.empty() && !same_inputs(ring.back().inputs, sim::inputs)) ring_clear();
    uint64_t outside = sim::outside_events_run();
    while (!ring.empty() && ring.front().outside != outside) drop_oldest();
}

// Marks past the instruction the core went back to: a run on from here
// takes them again (the run may not be the same: the debugger may change it).
void drop_after(uint64_t position) {
    while (!ring.empty() && ring.back().position > position) {
        ring_bytes -= ring.back().state.size();
        ring.pop_back();
    }
}

void take_mark() {
    Mark m{machine_position(), machine_executed_instructions(), sim::outside_events_run(),
           sim::inputs, sim::snapshot_bytes()};
    ring_bytes += m.state.size();
    ring.push_back(std::move(m));
    while (ring_bytes > kRingBytes && ring.size() > 1) drop_oldest();
}

// The newest mark strictly before `position`; ring.size() when there is none.
size_t mark_before(uint64_t position) {
    for (size_t k = ring.size(); k-- > 0;)
        if (ring[k].position < position) return k;
    return ring.size();
}

// The unit as a mark left it, the events from outside kept as they are.
bool go_to_mark(size_t k) {
    sim::keep_outside_events_at_restore(true);
    sim::Status restored = sim::restore_snapshot_bytes(ring[k].state, "the run's history");
    sim::keep_outside_events_at_restore(false);
    return restored.ok();
}

void seek(size_t mark, uint64_t target, std::string reply) {
    motion = Motion{};
    motion.phase = Phase::Seek;
    motion.mark = mark;
    motion.target = target;
    motion.reply = std::move(reply);
    go_to_mark(mark);
    machine_stop_at(target);
    host.go(false);
}

void replay(size_t mark, uint64_t until) {
    motion = Motion{};
    motion.phase = Phase::Replay;
    motion.mark = mark;
    motion.target = until;
    go_to_mark(mark);
    machine_stop_at(until);
    host.go(false);
}

void end_motion() {
    motion = Motion{};
    machine_stop_at(UINT64_MAX);
}

// A stretch ran to its end: the last hit on it is where the core goes;
// with none, the stretch before it runs; with no mark before, the oldest
// is where the history begins.
void stretch_done(std::string& pending) {
    if (!motion.hits.empty()) {
        Hit last = motion.hits.back();
        return seek(motion.mark, last.position, last.reply);
    }
    if (motion.mark > 0) return replay(motion.mark - 1, ring[motion.mark].position);
    go_to_mark(0);
    end_motion();
    pending = kHistoryBegins;
}

} // namespace

void reverse_attach(ReverseHost h) {
    host = std::move(h);
}

void reverse_between() {
    if (motion.phase != Phase::None) return;
    drop_stale();
    if (ring.empty() || machine_executed_instructions() - ring.back().executed >= kMarkEvery)
        take_mark();
}

void reverse_forget() {
    ring_clear();
}

std::string reverse_begin(bool to_breakpoint) {
    drop_stale();
    uint64_t now = machine_position();
    if (to_breakpoint) {
        size_t k = mark_before(now);
        if (k == ring.size()) return kHistoryBegins;
        replay(k, now);
        return "";
    }
    size_t k = now == 0 ? ring.size() : mark_before(now - 1);
    if (k == ring.size()) return kHistoryBegins;
    seek(k, now - 1, "S05");
    return "";
}

bool reverse_running() {
    return motion.phase != Phase::None;
}

bool reverse_every_instruction() {
    return motion.close;
}

bool reverse_stop_before(uint32_t pc, std::string& pending) {
    bool watched = pending.find("watch:") != std::string::npos;
    if (!pending.empty() && !watched) return true; // the client's own stop
    uint64_t at = machine_position_before(pc);
    if (at >= motion.target) {
        motion.reached = true;
        return true;
    }
    if (motion.phase == Phase::Replay) {
        std::string hit = pending.empty() ? host.breakpoint_at(pc) : pending;
        if (!hit.empty()) motion.hits.push_back({at, hit});
    }
    pending.clear();
    return false;
}

bool reverse_passes_fault() {
    return motion.phase != Phase::None;
}

bool reverse_halted(std::string& pending) {
    if (!pending.empty()) {
        // the client's own stop (Ctrl-C): the motion ends where the core is
        end_motion();
        return false;
    }
    if (!motion.reached) {
        // in front of the block the target lies in: its instructions one by one
        motion.close = true;
        machine_stop_at(UINT64_MAX);
        host.go(true);
        return true;
    }
    if (motion.phase == Phase::Replay) {
        motion.close = false;
        motion.reached = false;
        stretch_done(pending);
        return reverse_running();
    }
    pending = motion.reply;
    end_motion();
    drop_after(machine_position());
    return false;
}

namespace {

std::string history_note() {
    drop_stale();
    if (ring.empty()) return "no history yet: it begins when the core runs\n";
    char text[200];
    std::snprintf(text, sizeof text,
                  "%zu marks of the run in %.1f MB, from instruction %llu to %llu (the core is "
                  "at %llu)\n",
                  ring.size(), double(ring_bytes) / (1 << 20),
                  static_cast<unsigned long long>(ring.front().position),
                  static_cast<unsigned long long>(ring.back().position),
                  static_cast<unsigned long long>(machine_position()));
    return text;
}

} // namespace

bool reverse_monitor(const std::string& line, std::string& said, bool& failed) {
    failed = false;
    if (line == "history") {
        said = history_note();
        return true;
    }
    bool saves = line.rfind("snapshot ", 0) == 0, restores = line.rfind("restore ", 0) == 0;
    if (!saves && !restores) return false;
    std::string path = line.substr(line.find(' ') + 1);
    if (saves) {
        sim::Status written = sim::write_snapshot(path);
        failed = !written.ok();
        said = failed ? "snapshot: " + written.message + "\n"
                      : "the unit's whole state is in " + path + "\n";
        return true;
    }
    // the world outside the unit (a script's steps) goes on as it was
    sim::keep_outside_events_at_restore(true);
    sim::Status read = sim::read_snapshot(path);
    sim::keep_outside_events_at_restore(false);
    reverse_forget();
    failed = !read.ok();
    said = failed ? "restore: " + read.message + "\n"
                  : "the unit is as " + path +
                        " left it (gdb reads the core again after `maintenance flush "
                        "register-cache`)\n";
    return true;
}

bool reverse_keeps_history(const std::string& line) {
    for (const char* look :
         {"help", "fault", "version", "history", "record", "flash info", "flash banks"})
        if (line == look) return true;
    for (const char* look : {"snapshot ", "record ", "mdw", "mdh", "mdb", "print ", "expect "})
        if (line.rfind(look, 0) == 0) return true;
    return line == "reg" || (line.rfind("reg ", 0) == 0 && line.find(' ', 4) == std::string::npos);
}

} // namespace emu
