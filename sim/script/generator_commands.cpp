// State items of the screens and the generator, with the generator pin as
// the probe sees it.
#include <cstdio>

#include "output/generator.h"
#include "screens/screens.h"
#include "sim/models/generator_pin.h"
#include "sim/script/runner.h"

namespace sim {

void register_generator_commands() {
    add_state_item("m_ptr", [] { return m_ptr; });
    add_state_item("g_ptr", [] { return g_ptr; });
    add_state_item("Fset", [] { return Fset; });
    add_state_item("Fout", [] { return Fout; });
    add_state_item("KF1", [] { return KF1; });
    add_state_item("KF2", [] { return KF2; });
    add_state_item("KFd", [] { return KFd; });
    add_state_item("duty", [] { return duty; });
    add_state_item("Fen", [] { return Fen; });
    add_state_text("gen_hz", [] {
        long long tenths = gen_pin_tenths_hz();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld.%lld", tenths / 10, tenths % 10);
        return std::string(buf);
    });
    add_state_item("gen_high_pct", [] { return gen_pin_high_pct(); });
}

} // namespace sim
