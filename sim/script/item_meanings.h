// What each `print state` item means, in what unit it counts and over what
// range, for a person writing a script: `psu-sim --help items` lists them,
// and a value given with a unit (`expect Uset=5V`) is turned into the item's
// counts by the same table.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct ItemMeaning {
    const char* name;
    const char* unit;  // the unit a value may be given in ("V", "Hz", "s"); "" for counts
    double per_count;  // one count of the item in that unit (Uset: 0.01 V)
    const char* range; // "15-2001 (0.15-20.01 V)"
    const char* meaning;
};

// The meaning of an item, or null for a name the table does not know.
const ItemMeaning* item_meaning(const std::string& name);

// The item's count for a value as a script gives it: a plain number is a
// count; a number with the item's unit, with an optional prefix (u, m, k,
// M), is converted ("5V" for Uset is 500, "1kHz" for gen_hz 1000). False,
// with what was expected in `expected`, for anything else.
bool item_value(const std::string& item, const std::string& text, double& count,
                std::string& expected);

// Every item of `names` with its unit, range and meaning, a line each.
std::string items_help(const std::vector<std::string>& names);

} // namespace sim
