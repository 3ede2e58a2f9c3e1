// The EEPROM's whole image at power-on: any 4,096 bytes (a shorter input is
// the rest blank), then a second of running and a key. Every restored
// setting is in its range, the output is off, and the unit reads its keys.
#include <cstring>
#include <string>

#include "sim/host/bench.h"
#include "sim/models/eeprom.h"
#include "sim/unit/bench_setup.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

const char* kScript = "wait 1s\nprint state\ntap stepup\nwait 100ms\nprint state\n";

std::string story_of(const uint8_t* data, size_t size) {
    std::string hex = "the record's first bytes:";
    for (size_t k = 0; k < size && k < 32; ++k) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", data[k]);
        hex += byte;
    }
    return hex;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::reset_bench();
    for (int k = 0; k < sim::kEepromSize; ++k)
        sim::eeprom_poke(k, size_t(k) < size ? data[k] : 0xFF);
    std::string out, error;
    int status = sim::run_script_text(kScript, out, &error);
    std::string story = story_of(data, size);
    fuzz::check(status == 0, "the run ended with status " + std::to_string(status), story);
    auto states = fuzz::states_of(out);
    fuzz::check(states.size() == 2, "two states printed", story);
    for (const auto& state : states) fuzz::check_settings_in_range(state, story);
    fuzz::check(states[0].at("oute") == 0 && states[0].at("out_switch") == 0,
                "the output is off after power-on", story);
    fuzz::check(states[1].at("oute") == 0 && states[1].at("out_switch") == 0,
                "Step-up leaves the output off", story);
    long long before = states[0].at("Uset"), after = states[1].at("Uset");
    fuzz::check(after == before + 100 || (before > 1900 && after == before),
                "Step-up moved the voltage from " + std::to_string(before) + " to " +
                    std::to_string(after),
                story);
    return 0;
}
