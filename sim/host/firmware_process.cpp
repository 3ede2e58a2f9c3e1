#include "sim/host/firmware_process.h"

#include <csetjmp>
#include <cstddef>
#include <vector>

#include "core/main_loop.h"
#include "sim/ground/status.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/output_failure.h"
#include "sim/host/passes.h"
#include "sim/host/snapshot.h"

// The host build links the firmware with its globals moved into sections of
// their own (fw_data: initialised, fw_bss: zeroed) and its main renamed, so
// that a power cycle can give every global its initial value the way the
// chip's start-up code does, without a list of variables to keep up to date.
extern "C" {
extern char __start_fw_data[] __attribute__((weak));
extern char __stop_fw_data[] __attribute__((weak));
extern char __start_fw_bss[] __attribute__((weak));
extern char __stop_fw_bss[] __attribute__((weak));
}

namespace sim {
namespace {

std::vector<unsigned char>& data_image() {
    static std::vector<unsigned char> image;
    return image;
}

// The sections hold the sanitizer's red zones between the globals; they are
// copied byte by byte without being checked.
__attribute__((no_sanitize_address)) void copy_bytes(volatile unsigned char* dst,
                                                     const volatile unsigned char* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

__attribute__((no_sanitize_address)) void zero_bytes(volatile unsigned char* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = 0;
}

// Taken before main, while the globals still hold their initial values (the
// firmware has no constructors: its globals are constant-initialised).
struct InitialImage {
    InitialImage() {
        size_t n = size_t(__stop_fw_data - __start_fw_data);
        data_image().resize(n);
        copy_bytes(data_image().data(), reinterpret_cast<unsigned char*>(__start_fw_data), n);
    }
} initial_image;

std::jmp_buf halt_jump;
bool running = false;
bool halt_asked = false;
bool has_power = true;
std::function<void()> other_host;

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
// them, a word at a time (they are compared often, also in the unoptimised
// build). The red zones between them are copied and compared like the rest.
std::vector<uint64_t>& kept_globals() {
    static std::vector<uint64_t> kept;
    return kept;
}

constexpr size_t words_of(size_t bytes) {
    return (bytes + 7) / 8;
}

// The word at `k` of a run of n bytes, the last one padded with zeros.
__attribute__((no_sanitize_address, optimize("O2"), always_inline)) inline uint64_t
word_at(const char* from, size_t n, size_t k) {
    uint64_t w = 0;
    if (8 * k + 8 <= n) {
        __builtin_memcpy(&w, from + 8 * k, 8); // a fixed 8 bytes: a plain load
        return w;
    }
    for (size_t b = 8 * k; b < n; ++b) w |= uint64_t(uint8_t(from[b])) << (8 * (b % 8));
    return w;
}

__attribute__((no_sanitize_address, optimize("O2"))) void keep_bytes(uint64_t* into,
                                                                     const char* from, size_t n) {
    size_t words = words_of(n);
    for (size_t k = 0; k < words; ++k) into[k] = word_at(from, n, k);
}

// The whole words are compared without a test apiece, so that the compiler
// may take several at once: a pass that repeats (the common case) leaves
// every word as it was.
__attribute__((no_sanitize_address, optimize("O3"))) bool kept_bytes(const uint64_t* kept,
                                                                     const char* now, size_t n) {
    size_t whole = n / 8;
    uint64_t differ = 0;
    for (size_t k = 0; k < whole; ++k) {
        uint64_t w;
        __builtin_memcpy(&w, now + 8 * k, 8);
        differ |= w ^ kept[k];
    }
    if (whole < words_of(n)) differ |= word_at(now, n, whole) ^ kept[whole];
    return differ == 0;
}

// Runs what waits for a pass boundary; a halt asked meanwhile (a restore of
// a unit that was off) leaves the firmware here, between two passes.
[[gnu::noinline, gnu::cold]] void serve_boundary() {
    std::vector<std::function<void()>> fns;
    fns.swap(at_boundary);
    boundary_wanted = false;
    for (auto& fn : fns) fn();
    if (halt_pending() && running) halt_firmware();
}

// The firmware's main as the chip runs it (start-up, then the passes of the
// loop for ever), with the bench's look at each boundary between two passes:
// there the firmware's stack holds nothing but this loop, so its state is
// all in its globals.
void run_firmware(bool resumed) {
    if (!resumed) start_up();
    for (;;) {
        // what runs there may ask for the boundary again (a snapshot right
        // after a restore): it gets the same one
        while (boundary_wanted) [[unlikely]] serve_boundary();
        main_loop_pass();
    }
}

// The firmware in a snapshot: the power, and every global as its bytes
// (with the sanitizer's red zones, copied like the rest).
size_t data_bytes() {
    return size_t(__stop_fw_data - __start_fw_data);
}
size_t bss_bytes() {
    return size_t(__stop_fw_bss - __start_fw_bss);
}

void save_globals(SnapshotWriter& w) {
    w.value(has_power);
    std::vector<unsigned char> bytes(data_bytes() + bss_bytes());
    copy_bytes(bytes.data(), reinterpret_cast<unsigned char*>(__start_fw_data), data_bytes());
    copy_bytes(bytes.data() + data_bytes(), reinterpret_cast<unsigned char*>(__start_fw_bss),
               bss_bytes());
    w.value(uint64_t(data_bytes()));
    w.value(uint64_t(bss_bytes()));
    w.bytes(bytes.data(), bytes.size());
}

void load_globals(SnapshotReader& r) {
    bool power = r.value<bool>();
    if (r.value<uint64_t>() != data_bytes() || r.value<uint64_t>() != bss_bytes()) return r.fail();
    std::vector<unsigned char> bytes(data_bytes() + bss_bytes());
    if (!r.bytes(bytes.data(), bytes.size())) return;
    copy_bytes(reinterpret_cast<unsigned char*>(__start_fw_data), bytes.data(), data_bytes());
    copy_bytes(reinterpret_cast<unsigned char*>(__start_fw_bss), bytes.data() + data_bytes(),
               bss_bytes());
    has_power = power;
    // A unit that had power goes on from these globals: at once when the
    // firmware stands at a boundary now (the restore runs there), else at
    // the next run of the power switch; one that had none stops here.
    resume_pending = power && !running;
    if (power != running) request_halt();
}

const bool globals_kept_in_snapshots = keep_in_snapshots({"firmware", save_globals, load_globals});

} // namespace

void at_pass_boundary(std::function<void()> fn) {
    at_boundary.push_back(std::move(fn));
    boundary_wanted = true;
    if (!running) request_halt(); // out of the idle clock: to a power-on or to the switch off
}

void cancel_pass_boundary() {
    at_boundary.clear();
    boundary_wanted = false;
}

bool firmware_hosted_elsewhere() {
    return bool(other_host);
}

void keep_firmware_globals() {
    size_t data = size_t(__stop_fw_data - __start_fw_data);
    size_t bss = size_t(__stop_fw_bss - __start_fw_bss);
    auto& kept = kept_globals();
    kept.resize(words_of(data) + words_of(bss)); // every word is written below
    keep_bytes(kept.data(), __start_fw_data, data);
    keep_bytes(kept.data() + words_of(data), __start_fw_bss, bss);
}

bool firmware_globals_kept() {
    size_t data = size_t(__stop_fw_data - __start_fw_data);
    size_t bss = size_t(__stop_fw_bss - __start_fw_bss);
    const auto& kept = kept_globals();
    return kept.size() == words_of(data) + words_of(bss) &&
           kept_bytes(kept.data(), __start_fw_data, data) &&
           kept_bytes(kept.data() + words_of(data), __start_fw_bss, bss);
}

void reset_firmware_globals() {
    copy_bytes(reinterpret_cast<unsigned char*>(__start_fw_data), data_image().data(),
               data_image().size());
    zero_bytes(reinterpret_cast<unsigned char*>(__start_fw_bss),
               size_t(__stop_fw_bss - __start_fw_bss));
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

void set_firmware_host(std::function<void()> run) {
    other_host = std::move(run);
}

// At power-on the pins are still at the reset state the cut left them in.
void power_on_and_run() {
    if (!resume_pending) switch_power(true);
    if (other_host) {
        chip_reset();
        halt_asked = false;
        other_host();
        return;
    }
    bool resumed = resume_pending;
    resume_pending = false;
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
