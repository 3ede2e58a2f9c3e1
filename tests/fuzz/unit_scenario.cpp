// The unit in this process: the input decoded into a bench scenario (keys
// with press lengths, loads, the heatsink, save-line edges, power cuts at
// any microsecond, EEPROM faults) and run on the substitute board, with the
// campaign's invariants checked at every step: the settings in range, the
// output off after a start and after an overheat, the keys answered after
// a cut or a fault.
#include <string>
#include <vector>

#include "sim/host/bench.h"
#include "sim/unit/bench_setup.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr size_t kMostSteps = 24;
const char* const kKeys[] = {"up", "down", "stepup", "stepdown", "enter", "output"};
const char* const kLoads[] = {"open", "1", "2", "5", "10", "20", "100", "1000"};
const char* const kEepromFaults[] = {"missing", "present", "stuck-low", "release"};

// What a printed state must show besides the settings in range.
enum class Expect { InRange, OutputOff };

struct Scenario {
    std::string script = "wait 300ms\n";
    std::vector<Expect> expects;
    bool eeprom_faulty = false;

    void print(Expect what) {
        script += "print state\n";
        expects.push_back(what);
    }
};

void add_step(Scenario& s, uint8_t op, uint8_t a, uint8_t b) {
    switch (op % 8) {
    case 0:
        s.script += std::string("press ") + kKeys[a % 6] + " " + std::to_string(20 + b * 10) +
                    "ms\nwait 200ms\n";
        break;
    case 1:
        s.script += std::string("tap ") + kKeys[a % 6] + " " + std::to_string(1 + b % 3) + "\n";
        break;
    case 2:
        s.script += std::string("load ") + kLoads[a % 8] + "\nwait 300ms\n";
        break;
    case 3:
        if (a % 4 == 0) {
            s.script += "temp model\nwait 300ms\n";
        } else {
            int celsius = 20 + a % 80;
            s.script += "temp " + std::to_string(celsius) + "\nwait 3s\n";
            if (celsius > 80) {
                // the reading is an average that follows the heatsink over
                // seconds; the cut-off comes at the second after it passes 80
                s.script += "wait until therm>800 max 30s\nwait 1100ms\n";
                s.print(Expect::OutputOff);
                s.script += "temp model\n";
            }
        }
        break;
    case 4:
        s.script += "saveline low\nwait " + std::to_string(1 + a) + "ms\nsaveline high\nwait " +
                    std::to_string(20 + b) + "ms\n";
        break;
    case 5: // a cut at any microsecond of the next 65 ms, and a start
        s.script += "wait " + std::to_string(a * 256 + b) +
                    "us\npower off\nwait 300ms\npower on\nwait 1500ms\n";
        s.print(Expect::OutputOff);
        break;
    case 6:
        s.eeprom_faulty = true;
        s.script += std::string("eeprom ") + kEepromFaults[a % 4] + "\nwait " +
                    std::to_string(10 + b) + "ms\n";
        break;
    default:
        s.script += "wait " + std::to_string(10 * (1 + a)) + "ms\n";
        break;
    }
    s.print(Expect::InRange);
}

Scenario decode(const uint8_t* data, size_t size) {
    Scenario s;
    for (size_t at = 0; at + 3 <= size && s.expects.size() < 2 * kMostSteps; at += 3)
        add_step(s, data[at], data[at + 1], data[at + 2]);
    // the keys are answered at the end, whatever came before
    s.script += "eeprom present\neeprom release\ntap enter\ntap enter\n";
    s.print(Expect::InRange);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scenario scenario = decode(data, size);
    sim::reset_bench();
    std::string out, error;
    int status = sim::run_script_text(scenario.script, out, &error);
    const std::string& story = scenario.script;
    // 1 is a failed expect, which the scenario has none of; 2 a tap that was not read
    fuzz::check(status == 0, "the run ended with status " + std::to_string(status) + " " + error,
                story);
    auto states = fuzz::states_of(out);
    fuzz::check(states.size() == scenario.expects.size(), "every state printed", story);
    for (size_t k = 0; k < states.size(); ++k) {
        std::string where = story + "\n(at the print state number " + std::to_string(k + 1) + ")";
        fuzz::check_settings_in_range(states[k], where);
        if (scenario.expects[k] == Expect::OutputOff)
            fuzz::check(states[k].at("oute") == 0 && states[k].at("out_switch") == 0,
                        "the output is off", where);
    }
    return 0;
}
