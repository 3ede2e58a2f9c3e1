// Script commands and state items of the power stage and the heatsink.
#include <cstdio>
#include <limits>

#include "measure/protection.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "sim/models/power_stage.h"
#include "sim/script/firmware_items.h"
#include "sim/script/runner.h"

namespace sim {
namespace {

// A load is any resistance: the stage's model holds from a short to an open.
const Quantity kLoad{"a resistance in ohms", 0, std::numeric_limits<double>::infinity(), true,
                     "ohm"};
// Past what the firmware's sensor reads (-50 to 96 degrees) on both sides.
const Quantity kHeatsink{"a heatsink temperature in degrees Celsius", -50, 150, false, "C"};

} // namespace

void register_power_commands() {
    command_usage("load", "load OHMS|open", "a resistive load on the output terminals");
    add_command("load", [](const Args& a, Step& s, std::string& exp) {
        // The message is built from the same Quantity that parse_quantity is given below, so a
        // change to the limits needs making in one place only.
        exp = kLoad.expected() + " or 'open'" + kLoad.unit_note();
        if (a.size() != 1) return false;
        // The word is tested before the number, because "open" would fail as a quantity.
        if (a[0] == "open") {
            s.act = [] { set_load_open(); };
            return true;
        }
        double ohms;
        if (!parse_quantity(a[0], kLoad, ohms)) return false;
        // The number is captured by copy, since the local is gone by the time the step runs.
        s.act = [ohms] { set_load_ohms(ohms); };
        return true;
    });
    command_usage("temp", "temp CELSIUS|model",
                  "force the heatsink temperature, or let the model run it");
    add_command("temp", [](const Args& a, Step& s, std::string& exp) {
        exp = kHeatsink.expected() + " or 'model'" + kHeatsink.unit_note();
        if (a.size() != 1) return false;
        // This is the way back from a forced temperature: it hands the heatsink to the model
        // again.
        if (a[0] == "model") {
            s.act = [] { release_heatsink(); };
            return true;
        }
        double celsius;
        if (!parse_quantity(a[0], kHeatsink, celsius)) return false;
        s.act = [celsius] { force_heatsink(celsius); };
        return true;
    });

    FIRMWARE_ITEM(oute);
    FIRMWARE_ITEM(out_old);
    FIRMWARE_ITEM(g_sw);
    // Each item takes its own readout when it is looked at, so the value belongs to that moment
    // and not to the registration.
    add_state_item("vout_mv", [] { return power_readout().vout_mv; });
    add_state_item("iout_ma", [] { return power_readout().iout_ma; });
    // Registered as text to keep one decimal. Conditions still treat it as a number: a reading
    // shown as "25.0" meets `expect heatsink_c=25`, and so does 25.04, which is rounded to the
    // same text.
    add_state_text("heatsink_c", [] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", power_readout().heatsink_c);
        return std::string(buf);
    });
    add_state_item("cc_mode", [] { return power_readout().cc_mode; });
}

} // namespace sim
