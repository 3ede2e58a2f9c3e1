/*
 * Sets the simulated bench to a known start and runs the firmware's main loop or a script on it.
 * Other parts register reset functions, which reset_bench runs between clearing the bench's own
 * state and resetting the chip and the firmware's globals.
 */
#include "sim/bench.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/main_loop.h"
#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/eeprom.h"
#include "sim/passes.h"
#include "sim/scenario.h"
#include "sim/vcd.h"

namespace sim {
namespace {

std::vector<std::function<void()>>& resets() {
    // A static inside the function exists from the first call on, so registrations made while
    // other files' globals are initialised find it ready.
    static std::vector<std::function<void()>> fns;
    return fns;
}

} // namespace

bool on_bench_reset(std::function<void()> fn) {
    resets().push_back(std::move(fn));
    // The result lets a global variable's initialiser make the registration.
    return true;
}

void reset_bench() {
    reset_clock();
    clear_halt();
    inputs = Inputs{};
    beep_record = BeepRecord{};
    on_keys_read = nullptr;
    for (auto& fn : resets()) fn();
    chip_reset();
    reset_firmware_globals();
}

bool open_bench_files(const std::string& eeprom, const std::string& vcd, std::string& error) {
    if (!eeprom.empty() && !eeprom_attach_file(eeprom, error)) return false;
    return vcd.empty() || vcd_open(vcd, error);
}

bool set_bench_seed(const std::string& text, std::string& error) {
    errno = 0;
    unsigned long long seed = std::strtoull(text.c_str(), nullptr, 10);
    // strtoull alone would take a sign or leading blanks, so only digits pass; ERANGE catches
    // numbers beyond 64 bits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        errno == ERANGE) {
        error = "--seed: expected a whole number from 0 to 18446744073709551615";
        return false;
    }
    eeprom_set_seed(seed);
    return true;
}

void run_loop_until(uint64_t cycle) {
    // The end is an event of its own, so that no skip of idle passes runs
    // past it.
    EventId end = schedule(cycle, [] {});
    // The earlier ownership is put back at the end, so a caller that already owns the loop keeps
    // it.
    bool owned = loop_owned();
    set_loop_owned(true);
    while (now() < cycle) main_loop_pass();
    set_loop_owned(owned);
    cancel(end);
}

int run_script_text(const std::string& script, std::string& out, std::string* error) {
    std::vector<Step> steps;
    std::string err;
    std::istringstream in(script);
    if (!parse_script(in, steps, err)) {
        if (error) *error = err;
        return 2;
    }
    std::ostringstream captured;
    set_report(&captured);
    int status = run_script(steps);
    // The report must let go of captured before that local stream is destroyed.
    set_report(nullptr);
    out = captured.str();
    return status;
}

} // namespace sim
