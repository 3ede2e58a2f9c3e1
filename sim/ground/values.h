// The bench's one reader of numbers and durations, for every place where a
// person types one: a script line, a control of the web page, a debugger's
// monitor line, a command-line option. Each takes the whole text or
// nothing: "10ohm", "1e3x" and " 5" are not numbers. Numbers are read as
// the C locale writes them, whatever the locale ("4.7", never "4,7"), in
// time linear in their length; hexadecimal only where a reader says so
// (bytes and their addresses).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// The longest virtual time a script may ask for, in cycles: far beyond any
// use, and far from the end of the clock's 64-bit count.
constexpr uint64_t kScriptCycleRange = uint64_t(1) << 62;

// A whole number in decimal, with an optional sign: "12", "-3".
bool parse_int(const std::string& text, long long& value);
// Decimal digits alone, at most `most`: a port, a seed, a count of cycles.
bool parse_whole(const std::string& text, uint64_t most, uint64_t& value);
// A whole number in decimal, or in hex after 0x: "28", "0x1C".
bool parse_int_or_hex(const std::string& text, long long& value);
// A finite decimal number: "10", "-2.5", "1e3"; not "0x1F4".
bool parse_real(const std::string& text, double& value);
// A duration with its unit, in core cycles: "250ms", "2s", "40us", "1.5s",
// up to kScriptCycleRange.
bool parse_duration(const std::string& text, uint64_t& cycles);

// A number with its range and unit as every window says it: "a resistance
// in ohms above 0", "a heatsink temperature in degrees Celsius from -50 to
// 150". A window that takes the number takes this range and this text.
struct Quantity {
    const char* what; // "a resistance in ohms"
    double low, high;
    bool above_low = false;     // low itself is out of the range
    const char* unit = nullptr; // a value may carry it, with a prefix: "10ohm", "4.7k"
    bool holds(double value) const;
    std::string expected() const;
    // "; the number may carry the unit ohm, with a prefix u, m, k or M
    // (10ohm)"; "" for a quantity without a unit.
    std::string unit_note() const;
};
// A finite decimal number that the quantity holds, with the quantity's unit
// or its prefix where it has one.
bool parse_quantity(const std::string& text, const Quantity& quantity, double& value);

// A decimal number with an optional unit, in that unit: "5" and "5V" are 5,
// "300mV" 0.3, "1kHz" 1000 for the unit "V" or "Hz" (prefixes u, µ, m, k,
// M; the unit's letters in either case). With `bare_prefix`, a prefix
// alone stands for the unit ("4.7k" ohms). False for another unit.
bool parse_with_unit(const std::string& text, const std::string& unit, bool bare_prefix,
                     double& value);

} // namespace sim
