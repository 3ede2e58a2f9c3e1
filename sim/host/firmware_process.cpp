#include "sim/host/firmware_process.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/main_loop.h"
#include "sim/ground/status.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_memory.h"
#include "sim/host/output_failure.h"
#include "sim/host/passes.h"
#include "sim/host/snapshot.h"

namespace sim {
namespace {

// The firmware's globals as runs of adjacent bytes, lowest address first
// (globals that lie side by side are copied and compared as one), and their
// initial image.
struct Run {
    unsigned char* at;
    size_t size;
    size_t offset; // into the images below
};

std::vector<Run> take_runs() {
    std::vector<FirmwareVariable> globals(kFirmwareVariables,
                                          kFirmwareVariables + kFirmwareVariableCount);
    std::sort(globals.begin(), globals.end(),
              [](const FirmwareVariable& a, const FirmwareVariable& b) { return a.at < b.at; });
    std::vector<Run> runs;
    size_t offset = 0;
    for (const FirmwareVariable& g : globals) {
        if (!runs.empty() && runs.back().at + runs.back().size == g.at)
            runs.back().size += g.size;
        else
            runs.push_back({g.at, g.size, offset});
        offset += g.size;
    }
    return runs;
}

// Inlined: the idle skip's look at the globals after every pass goes through it.
[[gnu::always_inline]] inline const std::vector<Run>& runs() {
    static const std::vector<Run> all = take_runs();
    return all;
}

size_t total_bytes() {
    return runs().empty() ? 0 : runs().back().offset + runs().back().size;
}

std::vector<unsigned char>& initial_image() {
    static std::vector<unsigned char> image;
    return image;
}

void copy_out(std::vector<unsigned char>& into) {
    into.resize(total_bytes());
    for (const Run& r : runs()) std::memcpy(into.data() + r.offset, r.at, r.size);
}

// Taken before main, while the globals still hold their initial values (the
// firmware has no constructors: its globals are constant-initialised).
struct InitialImage {
    InitialImage() { copy_out(initial_image()); }
} taken_at_start;

std::jmp_buf halt_jump;
bool running = false;
bool halt_asked = false;
bool has_power = true;
std::function<void(bool resumed)> other_host;
bool other_host_running = false; // the other host runs the firmware now

// Whether the firmware runs now, on either host.
bool firmware_under_way() {
    return running || other_host_running;
}

// What waits for the firmware to stand between two passes (a snapshot, a
// restore), and whether the next power-on goes on from the globals as a
// snapshot left them instead of starting up.
std::vector<std::function<void()>> at_boundary;
bool boundary_wanted = false;
bool resume_pending = false;

std::vector<std::function<void(bool)>>& power_listeners() {
    static std::vector<std::function<void(bool)>> fns;
    return fns;
}

void switch_power(bool on) {
    has_power = on;
    for (auto& fn : power_listeners()) fn(on);
}

// The firmware's globals, kept to see whether a pass left them as it found
// them.
std::vector<unsigned char>& kept_globals() {
    static std::vector<unsigned char> kept;
    return kept;
}

// Runs what waits for a pass boundary.
[[gnu::noinline, gnu::cold]] void serve_boundary() {
    std::vector<std::function<void()>> fns;
    fns.swap(at_boundary);
    boundary_wanted = false;
    for (auto& fn : fns) fn();
}

// The firmware's main as the chip runs it (its start-up, then the passes of
// its loop for ever), with the bench's look at each boundary between two
// passes: there the firmware's stack holds nothing but this loop, so its
// state is all in its globals.
void run_firmware(bool resumed) {
    if (!resumed) start_up();
    for (;;) {
        // what runs there may ask for the boundary again (a snapshot right
        // after a restore): it gets the same one
        if (boundary_wanted) [[unlikely]] {
            while (boundary_wanted) serve_boundary();
            // a halt asked there (a restore of a unit that was off, the
            // end of the script) leaves the firmware between two passes
            if (halt_pending()) halt_firmware();
        }
        main_loop_pass();
    }
}

// The firmware in a snapshot: the power, and every global as its bytes.
void save_globals(SnapshotWriter& w) {
    std::vector<unsigned char> bytes;
    copy_out(bytes);
    w.value(has_power);
    w.value(uint64_t(bytes.size()));
    w.bytes(bytes.data(), bytes.size());
}

void load_globals(SnapshotReader& r) {
    bool power = r.value<bool>();
    if (r.value<uint64_t>() != total_bytes()) return r.fail();
    std::vector<unsigned char> bytes(total_bytes());
    if (!r.bytes(bytes.data(), bytes.size())) return;
    for (const Run& run : runs()) std::memcpy(run.at, bytes.data() + run.offset, run.size);
    has_power = power;
    // A unit that had power goes on from these globals: at once when the
    // firmware stands at a boundary now (the restore runs there), else at
    // the next run of the power switch; one that had none stops here.
    resume_pending = power && !firmware_under_way();
    if (power != firmware_under_way()) request_halt();
}

const bool globals_kept_in_snapshots = keep_in_snapshots({"firmware", save_globals, load_globals});

} // namespace

void at_pass_boundary(std::function<void()> fn) {
    at_boundary.push_back(std::move(fn));
    boundary_wanted = true;
    // out of the idle clock: to a power-on or to the switch off
    if (!firmware_under_way()) request_halt();
}

bool pass_boundary_wanted() {
    return boundary_wanted;
}

void serve_pass_boundary() {
    while (boundary_wanted) serve_boundary();
}

void cancel_pass_boundary() {
    at_boundary.clear();
    boundary_wanted = false;
}

bool firmware_hosted_elsewhere() {
    return bool(other_host);
}

void keep_firmware_globals() {
    copy_out(kept_globals());
}

// A pass that repeats (the common case) leaves every run as it was.
bool firmware_globals_kept() {
    const auto& kept = kept_globals();
    if (kept.size() != total_bytes()) return false;
    for (const Run& r : runs())
        if (std::memcmp(kept.data() + r.offset, r.at, r.size) != 0) return false;
    return true;
}

void reset_firmware_globals() {
    const auto& image = initial_image();
    for (const Run& r : runs()) std::memcpy(r.at, image.data() + r.offset, r.size);
}

const bool registered = on_bench_reset([] {
    has_power = true;
    at_boundary.clear();
    boundary_wanted = resume_pending = false;
});

bool on_power_switch(std::function<void(bool)> fn) {
    power_listeners().push_back(std::move(fn));
    return true;
}

bool powered() {
    return has_power;
}

// The order of a power cut, all at one instant of virtual time: first the
// supply falls for every model powered with the unit (each listener, in the
// order they registered, acts on its own model only: the EEPROM forgets the
// transfer it was in and cuts its write cycle short, the LCD goes blank);
// then the chip's pins fall back to their reset state, which releases both
// bus lines on a bus that no powered device watches, so the cut is never
// seen as a stop or a start; last, the firmware stops at its next board
// operation.
void power_off() {
    resume_pending = false; // a unit switched off before it went on starts afresh
    if (!has_power) return;
    switch_power(false);
    chip_reset();
    request_halt();
}

void set_firmware_host(std::function<void(bool resumed)> run) {
    other_host = std::move(run);
}

// At power-on the pins are still at the reset state the cut left them in.
void power_on_and_run() {
    if (!resume_pending) switch_power(true);
    bool resumed = resume_pending;
    resume_pending = false;
    if (other_host) {
        if (!resumed) chip_reset();
        halt_asked = false;
        other_host_running = true;
        other_host(resumed);
        other_host_running = false;
        return;
    }
    if (!resumed) {
        reset_firmware_globals();
        chip_reset();
    }
    halt_asked = false;
    if (setjmp(halt_jump) == 0) {
        running = true;
        set_loop_owned(true);
        run_firmware(resumed);
    }
    set_loop_owned(false);
    running = false;
}

PowerRunEnd run_power(const std::function<bool()>& finished, const std::function<bool()>& powered,
                      const std::function<bool()>& can_wait) {
    while (!finished()) {
        clear_halt();
        if (powered()) {
            power_on_and_run();
            if (!finished() && !halt_pending()) return PowerRunEnd::MainReturned;
        } else if (boundary_wanted) {
            serve_boundary(); // what waited may switch the unit on: look again
        } else {
            if (!can_wait()) return PowerRunEnd::NothingToWaitFor;
            idle_until(UINT64_MAX);
        }
        if (!output_failure().empty()) return PowerRunEnd::OutputLost;
    }
    return PowerRunEnd::Finished;
}

bool firmware_running() {
    return running;
}
void request_halt() {
    halt_asked = true;
}
bool halt_pending() {
    return halt_asked;
}
void clear_halt() {
    halt_asked = false;
}

void halt_firmware() {
    // Only plain firmware and board frames lie between here and the setjmp:
    // nothing with a destructor is skipped.
    std::longjmp(halt_jump, 1);
}

} // namespace sim
