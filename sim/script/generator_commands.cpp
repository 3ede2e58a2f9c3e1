// State items of the screens and the generator, with the generator pin as
// the probe sees it.
#include <cstdio>

#include "output/generator.h"
#include "screens/screens.h"
#include "sim/models/timer_pins.h"
#include "sim/script/firmware_items.h"
#include "sim/script/runner.h"

namespace sim {

void register_generator_commands() {
    FIRMWARE_ITEM(m_ptr);
    FIRMWARE_ITEM(g_ptr);
    FIRMWARE_ITEM(Fset);
    FIRMWARE_ITEM(Fout);
    FIRMWARE_ITEM(KF1);
    FIRMWARE_ITEM(KF2);
    FIRMWARE_ITEM(KFd);
    FIRMWARE_ITEM(duty);
    FIRMWARE_ITEM(Fen);
    add_state_text("gen_hz", [] {
        long long tenths = gen_pin_tenths_hz();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld.%lld", tenths / 10, tenths % 10);
        return std::string(buf);
    });
    add_state_item("gen_high_pct", [] { return gen_pin_high_pct(); });
}

} // namespace sim
