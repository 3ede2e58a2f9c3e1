#include "sim/host/firmware_process.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <vector>

#include "sim/ground/status.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_memory.h"
#include "sim/host/output_failure.h"
#include "sim/host/passes.h"

// The firmware's main, compiled under another name so that it is an
// ordinary function the bench calls.
int firmware_main();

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

const std::vector<Run>& runs() {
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
std::function<void()> other_host;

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

} // namespace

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

const bool registered = on_bench_reset([] { has_power = true; });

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
    if (!has_power) return;
    switch_power(false);
    chip_reset();
    request_halt();
}

void set_firmware_host(std::function<void()> run) {
    other_host = std::move(run);
}

// At power-on the pins are still at the reset state the cut left them in.
void power_on_and_run() {
    switch_power(true);
    if (other_host) {
        chip_reset();
        halt_asked = false;
        other_host();
        return;
    }
    reset_firmware_globals();
    chip_reset();
    halt_asked = false;
    if (setjmp(halt_jump) == 0) {
        running = true;
        set_loop_owned(true);
        firmware_main();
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
