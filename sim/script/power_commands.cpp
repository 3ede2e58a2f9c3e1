// Script commands and state items of the power stage and the heatsink.
#include <cstdio>

#include "measure/protection.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "sim/models/power_stage.h"
#include "sim/script/bench_actions.h"
#include "sim/script/firmware_items.h"
#include "sim/script/runner.h"

namespace sim {
void register_power_commands() {
    // The command's handler keeps referring to this action after the function has returned, so
    // find_action must give an entry that lasts. The name must exist there too, as the pointer is
    // followed at once.
    const BenchAction& load = *find_action("load");
    command_usage(load.name, load.synopsis, load.what);
    add_command(load.name, [&load](const Args& a, Step& s, std::string& exp) {
        exp = action_expected(load);
        if (a.size() != 1) return false;
        // The word is tested before the number, since parse_quantity would have to make a
        // resistance of it.
        if (a[0] == "open") {
            s.act = [] { set_load_open(); };
            return true;
        }
        double ohms;
        // Follows the action's quantity pointer, so this action must have one. The value is parsed
        // now but applied only when the step runs.
        if (!parse_quantity(a[0], *load.quantity, ohms)) return false;
        s.act = [ohms] { set_load_ohms(ohms); };
        return true;
    });
    const BenchAction& temp = *find_action("temp");
    command_usage(temp.name, temp.synopsis, temp.what);
    add_command(temp.name, [&temp](const Args& a, Step& s, std::string& exp) {
        exp = action_expected(temp);
        if (a.size() != 1) return false;
        // Ends the forcing that an earlier temp with a number began.
        if (a[0] == "model") {
            s.act = [] { release_heatsink(); };
            return true;
        }
        double celsius;
        if (!parse_quantity(a[0], *temp.quantity, celsius)) return false;
        s.act = [celsius] { force_heatsink(celsius); };
        return true;
    });

    FIRMWARE_ITEM(oute);
    FIRMWARE_ITEM(out_old);
    FIRMWARE_ITEM(g_sw);
    add_state_item("vout_mv", [] { return power_readout().vout_mv; });
    add_state_item("iout_ma", [] { return power_readout().iout_ma; });
    // A text item, because it shows a decimal. Conditions read that text back as a number and so
    // see the rounded value: 42.46 is compared as 42.5.
    add_state_text("heatsink_c", [] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", power_readout().heatsink_c);
        return std::string(buf);
    });
    add_state_item("cc_mode", [] { return power_readout().cc_mode; });
}

} // namespace sim
