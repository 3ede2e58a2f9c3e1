#include "sim/ground/values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "sim/ground/cycles.h"

namespace sim {
namespace {

bool all_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Past the one '+' a number may start with, as the C library reads it
// ("+5"); false where no number can start.
bool skip_plus(const char*& first, const char* last) {
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '+' || *first == '-')) return false;
    }
    return first != last;
}

#if !defined(__cpp_lib_to_chars)
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the longest start of [first, last) that is a decimal number
// (an optional '-', digits with an optional point, an optional exponent);
// `first` when none is.
const char* decimal_end(const char* first, const char* last) {
    const char* at = first;
    if (at != last && *at == '-') ++at;
    const char* digits = at;
    while (at != last && is_digit(*at)) ++at;
    bool any = at != digits;
    if (at != last && *at == '.') {
        const char* fraction = ++at;
        while (at != last && is_digit(*at)) ++at;
        any = any || at != fraction;
    }
    if (!any) return first;
    if (at != last && (*at == 'e' || *at == 'E')) {
        const char* exponent = at + 1;
        if (exponent != last && (*exponent == '+' || *exponent == '-')) ++exponent;
        const char* exponent_digits = exponent;
        while (exponent != last && is_digit(*exponent)) ++exponent;
        if (exponent != exponent_digits) at = exponent;
    }
    return at;
}
#endif

// std::from_chars of a double in the general format: its own where the C++
// library has one, else the C library's strtod on the decimal number found
// first (the WebAssembly build's C library reads numbers in the C locale
// whatever the locale).
std::from_chars_result chars_to_double(const char* first, const char* last, double& number) {
#if defined(__cpp_lib_to_chars)
    return std::from_chars(first, last, number, std::chars_format::general);
#else
    const char* end = decimal_end(first, last);
    if (end == first) return {first, std::errc::invalid_argument};
    std::string text(first, end);
    errno = 0;
    double read = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE) return {end, std::errc::result_out_of_range};
    number = read;
    return {end, std::errc()};
#endif
}

// A decimal number, the whole of [first, last): digits with an optional
// sign, point and exponent, as the C locale writes them whatever the
// locale. No hexadecimal, no white space; finite only.
bool read_real(const char* first, const char* last, double& value) {
    if (!skip_plus(first, last)) return false;
    double number = 0;
    auto [end, error] = chars_to_double(first, last, number);
    if (error != std::errc() || end != last || !std::isfinite(number)) return false;
    value = number;
    return true;
}

// The shortest text of a limit: 150, 0.01, 100000.
std::string number_text(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

} // namespace

bool parse_int(const std::string& text, long long& value) {
    const char *first = text.data(), *last = first + text.size();
    if (!skip_plus(first, last)) return false;
    long long number = 0;
    auto [end, error] = std::from_chars(first, last, number, 10);
    if (error != std::errc() || end != last) return false;
    value = number;
    return true;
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
        const char *first = text.data() + 2, *last = text.data() + text.size();
        long long number = 0;
        auto [end, error] = std::from_chars(first, last, number, 16);
        if (error != std::errc() || end != last || *first == '-') return false;
        value = number;
        return true;
    }
    return parse_int(text, value);
}

bool parse_real(const std::string& text, double& value) {
    return read_real(text.data(), text.data() + text.size(), value);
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
    // the longest start of the text that is a number, then the unit: one
    // pass, whatever the length
    const char *first = text.data(), *last = first + text.size();
    if (!skip_plus(first, last)) return false;
    double number = 0;
    auto [end, error] = chars_to_double(first, last, number);
    if (error != std::errc() || !std::isfinite(number)) return false;
    std::string suffix(end, last);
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

} // namespace sim
