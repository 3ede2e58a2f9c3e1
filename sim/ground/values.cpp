#include "sim/ground/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "sim/ground/cycles.h"

namespace sim {
namespace {

bool all_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The shortest text of a limit: 150, 0.01, 100000.
std::string number_text(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

} // namespace

bool parse_int(const std::string& text, long long& value) {
    if (text.empty()) return false;
    size_t pos = 0;
    try {
        value = std::stoll(text, &pos, 10);
    } catch (...) {
        return false;
    }
    return pos == text.size();
}

bool parse_whole(const std::string& text, uint64_t most, uint64_t& value) {
    if (!all_digits(text)) return false;
    uint64_t sum = 0;
    for (char c : text) {
        uint64_t digit = uint64_t(c - '0');
        if (sum > (most - digit) / 10) return false;
        sum = sum * 10 + digit;
    }
    value = sum;
    return true;
}

bool parse_int_or_hex(const std::string& text, long long& value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        size_t used = 0;
        try {
            value = std::stoll(text.substr(2), &used, 16);
        } catch (...) {
            return false;
        }
        return used == text.size() - 2;
    }
    return parse_int(text, value);
}

bool parse_real(const std::string& text, double& value) {
    if (text.empty()) return false;
    size_t pos = 0;
    try {
        value = std::stod(text, &pos);
    } catch (...) {
        return false;
    }
    return pos == text.size() && std::isfinite(value);
}

bool parse_duration(const std::string& text, uint64_t& cycles) {
    size_t unit = text.find_first_not_of("0123456789.");
    if (unit == 0 || unit == std::string::npos) return false;
    std::string number = text.substr(0, unit), suffix = text.substr(unit);
    uint64_t per_unit;
    if (suffix == "us")
        per_unit = kCyclesPerUs;
    else if (suffix == "ms")
        per_unit = 1000 * kCyclesPerUs;
    else if (suffix == "s")
        per_unit = kCyclesPerSecond;
    else
        return false;
    size_t dot = number.find('.');
    if (std::count(number.begin(), number.end(), '.') > 1) return false;
    uint64_t whole = 0;
    if (!parse_whole(number.substr(0, dot), kScriptCycleRange / per_unit, whole)) return false;
    cycles = whole * per_unit;
    if (dot != std::string::npos) {
        std::string fraction = number.substr(dot + 1);
        uint64_t digits = 0;
        if (fraction.size() > 9 || !parse_whole(fraction, 999999999, digits)) return false;
        uint64_t scale = 1;
        for (size_t k = 0; k < fraction.size(); ++k) scale *= 10;
        cycles += digits * per_unit / scale;
    }
    return true;
}

bool Quantity::holds(double value) const {
    return (above_low ? value > low : value >= low) && value <= high;
}

std::string Quantity::expected() const {
    std::string text = what;
    if (std::isinf(high)) return text + " above " + number_text(low);
    return text + " from " + number_text(low) + " to " + number_text(high);
}

std::string Quantity::unit_note() const {
    if (!unit) return "";
    return std::string("; the number may carry the unit ") + unit +
           ", with a prefix u, m, k or M (10" + unit + ")";
}

bool parse_quantity(const std::string& text, const Quantity& quantity, double& value) {
    double number;
    bool parsed = quantity.unit ? parse_with_unit(text, quantity.unit, true, number)
                                : parse_real(text, number);
    if (!parsed || !quantity.holds(number)) return false;
    value = number;
    return true;
}

namespace {

struct Prefix {
    const char* text;
    double scale;
};
const Prefix kPrefixes[] = {{"", 1},     {"u", 1e-6}, {"\u00b5", 1e-6},
                            {"m", 1e-3}, {"k", 1e3},  {"M", 1e6}};

bool same_letters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The sign a unit is also written with.
std::string sign_of(const std::string& unit) {
    if (unit == "ohm") return "\u03a9";
    if (unit == "C") return "\u00b0C";
    return unit;
}

} // namespace

bool parse_with_unit(const std::string& text, const std::string& unit, bool bare_prefix,
                     double& value) {
    // the longest start of the text that is a number, then the unit
    size_t end = text.find_first_not_of("0123456789.+-eE");
    for (end = std::min(end, text.size()); end > 0; --end) {
        double number;
        if (!parse_real(text.substr(0, end), number)) continue;
        std::string suffix = text.substr(end);
        for (const Prefix& p : kPrefixes) {
            std::string prefix = p.text;
            if (suffix.compare(0, prefix.size(), prefix) != 0) continue;
            std::string rest = suffix.substr(prefix.size());
            bool unit_given = !unit.empty() && (same_letters(rest, unit) || rest == sign_of(unit));
            bool alone = rest.empty() && (prefix.empty() || (bare_prefix && !unit.empty()));
            if (!unit_given && !alone) continue;
            value = number * p.scale;
            return std::isfinite(value);
        }
        return false;
    }
    return false;
}

} // namespace sim
