/*
 * Holds a table of what the state items mean and uses it to turn script values into item counts
 * and to write the items' help. item_meaning finds a row by name; item_value takes the unit and
 * scale from that row, both to convert a value and to word a refusal. items_help prints the rows
 * for the names it is given, in their order. The table is never changed, so the row pointers
 * handed out stay valid during the run. An item without a row takes plain numbers only and is
 * listed by name alone.
 */
#include "sim/script/item_meanings.h"

#include <cmath>
#include <cstdio>

#include "sim/ground/values.h"
#include "sim/script/bench_actions.h"

namespace sim {
namespace {

// "-50-150": the range a window may force the heatsink to.
std::string range_text(const Quantity& q) {
    // %g writes at most 13 characters for a double, so two of them and the dash fit with room to
    // spare. Whole limits come out without a decimal point.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g-%g", q.low, q.high);
    return buf;
}
// Must stand before kMeanings and stay unchanged: the heatsink row keeps the pointer from c_str(),
// and objects in one source file are initialized in the order they are written.
const std::string kHeatsinkRange = range_text(kHeatsink);

// clang-format off
const ItemMeaning kMeanings[] = {
    {"time_us", "s", 1e-6, "0 up", "virtual time since the bench started, us"},
    {"ticks", "", 1, "0 up", "SysTick interrupts since the bench started, one each 0.1 s"},
    {"Dsec_fl", "", 1, "0-1", "1 once a tick has come since the tick work last started"},
    {"sec_fl", "", 1, "0-1", "1 once the sample rings have wrapped (a second) since the per-second work last started"},
    {"ptr", "", 1, "0-9", "the slot of the sample rings for the current tick"},
    {"key", "", 1, "0-63", "the keys read on the current tick, added: up 1, stepup 2, enter 4, stepdown 8, down 16, output 32"},
    {"reg", "", 1, "0-5", "the screen shown: 0 menu, 1 voltage, 2 current, 3 protection, 4 frequency, 5 duty"},
    {"Uset", "V", 0.01, "0-2001; the keys keep 15-2001 (0.15-20.01 V)", "the voltage setpoint, 10 mV"},
    {"Iset", "A", 0.001, "0-2001 (0-2.001 A)", "the current setpoint, mA"},
    {"Umes", "", 1, "0-40950", "the voltage: the sum of the last ten samples, raw ADC counts"},
    {"Imes", "", 1, "0-40950", "the current: the sum of the last ten samples, raw ADC counts"},
    {"Tmes", "", 1, "0-40950", "the heatsink: the sum of the last ten samples, raw ADC counts"},
    {"bar", "A", 0.001, "0 up", "the current of the latest sample, mA (the screen's bar)"},
    {"therm", "C", 0.1, "", "the heatsink's temperature as the firmware measures it, 0.1 C"},
    {"Cmem", "", 1, "0 up", "the charge delivered, mA s (the screen shows mAh, Cmem / 3600)"},
    {"out_switch", "", 1, "0-1", "the output switch (PA4): 1 while the load is connected"},
    {"therm_out", "", 1, "0-1", "the fan (the thermostat output, PA12): 1 on"},
    {"uref", "", 1, "0 to the period", "the voltage reference's compare value (TIM3 CCR4)"},
    {"iref", "", 1, "0 to the period", "the current reference's compare value (TIM3 CCR3)"},
    {"gen_pin", "", 1, "0-1", "1 while PA6 is routed to the generator's timer"},
    {"gen_psc", "", 1, "0-65535", "the generator timer's prescaler (TIM16 PSC)"},
    {"gen_arr", "", 1, "0-65535", "the generator timer's period - 1 (TIM16 ARR)"},
    {"gen_ccr", "", 1, "0-65535", "the generator timer's compare value (TIM16 CCR1)"},
    {"beeper", "", 1, "0-1", "1 while the beeper sounds"},
    {"beeps", "", 1, "0 up", "beeps started since the bench started (a key's click is one)"},
    {"last_beep_us", "s", 1e-6, "0 up", "the length of the last completed beep, us (a beep of 0.1 s in the firmware's source is 0.16 s)"},
    {"oute", "", 1, "0-1", "the output as the firmware holds it: 1 on"},
    {"out_old", "", 1, "0-1", "the output's state taken at the start of a trip"},
    {"g_sw", "", 1, "0-1", "the protection mode: 0 current limit, 1 trip"},
    {"vout_mv", "V", 0.001, "0 up", "the voltage at the output terminals, mV"},
    {"iout_ma", "A", 0.001, "0 up", "the current into the load, mA"},
    {"heatsink_c", "C", 1, kHeatsinkRange.c_str(), "the heatsink's temperature, C to 0.1"},
    {"cc_mode", "", 1, "0-1", "1 while the power stage limits the current (constant current)"},
    {"PowOn", "", 1, "0 up", "the start-up count, as stored"},
    {"save", "", 1, "0-1", "the save line's level on this pass"},
    {"save_old", "", 1, "0-1", "the save line's level on the pass before"},
    {"eeprom_writes", "", 1, "0 up", "completed write cycles of the EEPROM"},
    {"i2c_errors", "", 1, "0 up", "protocol violations the EEPROM saw in its transfers"},
    {"save_failed", "", 1, "0-1", "1 while the last save was not taken by the EEPROM"},
    {"m_ptr", "", 1, "1-5", "the menu's cursor: the line Enter opens (1 voltage ... 5 duty)"},
    {"g_ptr", "", 1, "1-2", "the protection screen's cursor: 1 current limit, 2 trip"},
    {"Fset", "Hz", 1, "1-500499", "the generator's frequency setpoint, Hz"},
    {"Fout", "Hz", 0.1, "0 up", "the frequency the generator's timer makes, 0.1 Hz"},
    {"KF1", "", 1, "1-65536", "the generator timer's prescaler divisor"},
    {"KF2", "", 1, "1-65536", "the generator timer's period, in timer counts"},
    {"KFd", "Hz", 1, "1 up", "the frequency step of Up and Down, Hz (the setpoint / 1000 + 1)"},
    {"duty", "%", 1, "0-100", "the generator's duty setting, percent"},
    {"Fen", "", 1, "0-1", "the generator's output: 1 on"},
    {"gen_hz", "Hz", 1, "0 up", "the frequency on PA6 as a probe sees it, Hz to 0.1 (0.0 while steady or not driven)"},
    {"gen_high_pct", "%", 1, "0-100", "the share of each period PA6 is high, percent"},
    {"eeprom_cut_cycles", "", 1, "0 up", "write cycles of the EEPROM that a power cut spoiled"},
    {"eeprom_busy", "", 1, "0-1", "1 while a transfer on the EEPROM's bus (a save's) or its write cycle is under way"},
};
// clang-format on

std::string count_text(double value) {
    // %g keeps six significant digits and drops trailing zeros: 0.01 stays "0.01", 1 is "1" and
    // 0.000001 becomes "1e-06".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

} // namespace

const ItemMeaning* item_meaning(const std::string& name) {
    // Compares the contents of the names, case included, from the top of the table; the first
    // match wins.
    for (const ItemMeaning& m : kMeanings)
        if (name == m.name) return &m;
    return nullptr;
}

bool item_value(const std::string& item, const std::string& text, double& count,
                std::string& expected) {
    const ItemMeaning* m = item_meaning(item);
    // An unknown item gets an empty unit. The later uses of m stand behind a test for a non-empty
    // unit, which is what keeps a null m from being followed.
    std::string unit = m ? m->unit : "";
    double number;
    if (parse_real(text, number)) {
        // A bare number is tried first and is never scaled: "5" for Uset means 5 counts, or 0.05
        // V, while "5V" means 500. It is not checked against the range column, which is only text
        // for the reader.
        count = number; // in the item's counts
        return true;
    }
    if (!unit.empty() && parse_with_unit(text, unit, false, number)) {
        // Dividing by the size of a count leaves binary noise: 0.3 / 0.1 for therm gives
        // 2.9999999999999996, which would never equal the item's 3 in an exact comparison.
        // Rounding to six decimals removes that but keeps real fractions, so 5.005V for Uset is
        // 500.5, a value that a whole count cannot equal.
        count = std::round(number / m->per_count * 1e6) / 1e6;
        return true;
    }
    expected = "a number for " + item;
    // Units are explained only for items that have one; the others just ask for a number.
    if (!unit.empty())
        expected += ", in its counts of " + count_text(m->per_count) + " " + unit + " or in " +
                    unit + " with an optional prefix u, m, k or M (2.5" + unit + ", 300m" + unit +
                    ")";
    expected += ", got '" + text + "'";
    return false;
}

std::string items_help(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        const ItemMeaning* m = item_meaning(name);
        out += "  " + name;
        // Pads the name to 18 columns, so "Uset" gets 14 spaces. A longer name gets one space;
        // without that case the unsigned subtraction would wrap round to a huge count.
        out += std::string(name.size() < 18 ? 18 - name.size() : 1, ' ');
        if (!m) {
            out += "\n";
            continue;
        }
        out += m->meaning;
        // Tests the first character, so an empty range, as therm has, adds no stray separator.
        if (*m->range) out += std::string("; ") + m->range;
        if (*m->unit)
            out += "; a value may be given in " + std::string(m->unit) + " (one count is " +
                   count_text(m->per_count) + " " + m->unit + ")";
        out += "\n";
    }
    return out;
}

} // namespace sim
