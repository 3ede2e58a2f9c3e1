// Script commands and state items of the settings EEPROM and the record.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "sim/models/eeprom.h"
#include "sim/models/settings_record.h"
#include "sim/script/firmware_items.h"
#include "sim/script/item_meanings.h"
#include "sim/script/runner.h"
#include "storage/settings.h"

namespace sim {
namespace {

// Sixteen bytes a line, each line led by the address of its first byte.
void print_bytes(int from, int count) {
    // Lines count from the first address asked for, not from a multiple of 16: 20 bytes from
    // address 5 give a line "0005:" with 16 bytes and a line "0015:" with 4.
    for (int line = 0; line < count; line += 16) {
        std::string text;
        // Holds the longer of the two formats: four hex digits, a colon and the final zero take
        // six characters.
        char cell[8];
        std::snprintf(cell, sizeof cell, "%04X:", from + line);
        text += cell;
        // Stops at the line's sixteenth byte or at the end of the count, whichever is first, so
        // the last line may be short.
        for (int k = line; k < count && k < line + 16; ++k) {
            std::snprintf(cell, sizeof cell, " %02X", eeprom_peek(from + k));
            text += cell;
        }
        report() << text << '\n';
    }
}

// A command of one word after "eeprom" that acts on the device.
void add_fault(const std::string& name, std::function<void()> act) {
    // `act` is copied into the parser and again into the step, so it outlives this call and the
    // command can be used repeatedly.
    add_command("eeprom " + name, [act](const Args& a, Step& s, std::string& exp) {
        exp = "nothing after the command";
        if (!a.empty()) return false;
        s.act = act;
        return true;
    });
}

// The record's field that holds `name`'s global, or null.
const RecordFieldLayout* record_field(const std::string& name) {
    // Fields without a global have a null pointer here and can't be named in a script; the null
    // test must come before the dereference.
    for (const RecordFieldLayout& field : kRecordLayout)
        if (field.global && name == firmware_global(*field.global).name) return &field;
    return nullptr;
}

// In the layout's order, for the messages and the search for a near name; it leaves out the same
// fields as record_field.
std::vector<std::string> record_field_names() {
    std::vector<std::string> names;
    for (const RecordFieldLayout& field : kRecordLayout)
        if (field.global) names.push_back(firmware_global(*field.global).name);
    return names;
}

struct RecordValue {
    // Points at an element of kRecordLayout, so it stays valid while the values wait in a step.
    const RecordFieldLayout* field;
    long long value;
};

// FIELD=VALUE: a value the field's bytes hold, in the item's counts or units.
bool record_value(const std::string& text, RecordValue& out, std::string& exp) {
    size_t equals = text.find('=');
    // Without an equals sign the position is npos and the whole text becomes the name, so a
    // suggestion can still be made before the line is refused.
    std::string name = text.substr(0, equals);
    out.field = record_field(name);
    exp = "FIELD=VALUE, the fields " + name_list(record_field_names());
    if (!out.field || equals == std::string::npos) {
        std::string near = nearest_name(name, record_field_names());
        if (!near.empty()) exp += " (did you mean '" + near + "'?)";
        return false;
    }
    double count;
    if (!item_value(name, text.substr(equals + 1), count, exp)) return false;
    bool is_signed = firmware_global(*out.field->global).is_signed;
    // The first value too large for the field: for two bytes 65536 unsigned, or 32768 signed with
    // -32768 as the lowest. Powers of two are exact in a double, so the comparison has no
    // rounding.
    double top = std::ldexp(1.0, 8 * out.field->size - (is_signed ? 1 : 0));
    double bottom = is_signed ? -top : 0;
    // Refuses fractions, and also a NaN, which differs from itself. An infinity equals its floor
    // but fails the range test. What passes converts to long long without loss.
    if (count != std::floor(count) || count < bottom || count >= top) {
        exp = name + ": a whole count that " + std::to_string(out.field->size) +
              " bytes hold, got " + text.substr(equals + 1);
        return false;
    }
    out.value = (long long)count;
    return true;
}

// The fields' bytes written into the device (least significant first), as
// a programmer would with the unit's power off; the other bytes stay.
void write_record(const std::vector<RecordValue>& values) {
    // The conversion to unsigned before the shift gives a negative value its two's complement
    // bytes: -2 in a two-byte field is written as FE, then FF. If a field is named twice, the
    // later value stays.
    for (const RecordValue& v : values)
        for (int k = 0; k < v.field->size; ++k)
            eeprom_poke(v.field->offset + k, uint8_t((unsigned long long)v.value >> (8 * k)));
}

} // namespace

void register_eeprom_commands() {
    command_usage("eeprom record", "eeprom record FIELD=VALUE...",
                  "write settings into the EEPROM's record: Uset, Iset, Fset, duty, Cmem, PowOn");
    add_command("eeprom record", [](const Args& a, Step& s, std::string& exp) {
        std::vector<RecordValue> values;
        // Needed only for an empty line, since the loop that would set the message doesn't run.
        if (a.empty()) exp = "FIELD=VALUE, the fields " + name_list(record_field_names());
        for (const std::string& text : a) {
            RecordValue v;
            // The whole line is parsed before anything is written, so one bad field means none of
            // them reaches the device.
            if (!record_value(text, v, exp)) return false;
            values.push_back(v);
        }
        if (values.empty()) return false;
        s.act = [values] { write_record(values); };
        return true;
    });
    command_usage("print eeprom", "print eeprom [FROM [COUNT]]",
                  "the EEPROM's bytes in hex (default the record)");
    add_command("print eeprom", [](const Args& a, Step& s, std::string& exp) {
        exp = "an optional first address 0-4095 and count (default 0 and 28)";
        // Both defaults, used as far as arguments are missing: no address starts at 0, no count
        // takes the record's size.
        long long from = 0, count = RECORD_SIZE;
        if (a.size() > 2) return false;
        if (!a.empty() && (!parse_int_or_hex(a[0], from) || from < 0 || from >= kEepromSize))
            return false;
        if (a.size() == 2 && !parse_int_or_hex(a[1], count)) return false;
        // Only the default count is cut at the device's end: from 4090 it prints 6 bytes. A given
        // count that runs past the end is refused below.
        if (a.size() < 2) count = std::min<long long>(count, kEepromSize - from);
        if (count < 1 || from + count > kEepromSize) return false;
        s.act = [from, count] { print_bytes(int(from), int(count)); };
        return true;
    });
    command_usage("eeprom bytes", "eeprom bytes ADDRESS HEX",
                  "put bytes into the EEPROM by hand, two hex digits a byte (a session's "
                  "image of it)");
    add_command("eeprom bytes", [](const Args& a, Step& s, std::string& exp) {
        exp = "an address 0-4095 and bytes as hex digits, two a byte, within the EEPROM";
        long long from = 0;
        if (a.size() != 2 || !parse_int_or_hex(a[0], from) || from < 0 || from >= kEepromSize)
            return false;
        const std::string& hex = a[1];
        // Two digits make one byte, so an odd number of digits is refused, as is an image whose
        // last byte would fall past the end.
        if (hex.empty() || hex.size() % 2 || from + long(hex.size() / 2) > kEepromSize)
            return false;
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k < hex.size(); k += 2) {
            char* end = nullptr;
            std::string two = hex.substr(k, 2);
            unsigned long v = std::strtoul(two.c_str(), &end, 16);
            // The end test catches a pair that isn't read whole, such as "1G" or "0x". strtoul
            // also accepts a leading space or sign, so " F" or "+F" would pass it; the test of the
            // first character stops those. The cast is needed because isxdigit is undefined for a
            // negative char.
            if (end != two.c_str() + 2 || !std::isxdigit(static_cast<unsigned char>(two[0])))
                return false;
            bytes.push_back(uint8_t(v));
        }
        // Address and bytes are captured by value, as the parser's locals are gone when the step
        // runs.
        s.act = [from, bytes] {
            for (size_t k = 0; k < bytes.size(); ++k) eeprom_poke(int(from + long(k)), bytes[k]);
        };
        return true;
    });
    command_usage("eeprom blank", "eeprom blank",
                  "every byte of the EEPROM 0xFF, as a new EEPROM file has them (where a "
                  "session's image of it begins)");
    add_command("eeprom blank", [](const Args& a, Step& s, std::string& exp) {
        exp = "nothing after the command";
        if (!a.empty()) return false;
        s.act = [] {
            for (int k = 0; k < kEepromSize; ++k) eeprom_poke(k, 0xFF);
        };
        return true;
    });
    // Accepts nothing: it exists for its message, which lists the words that may follow. A new
    // command under "eeprom" has to be added to this text by hand.
    add_command("eeprom", [](const Args&, Step&, std::string& exp) {
        exp = "missing, present, stuck-low, release, record, bytes or blank";
        return false;
    });
    command_usage("eeprom missing", "eeprom missing", "take the EEPROM off the bus");
    command_usage("eeprom present", "eeprom present", "put the EEPROM back on the bus");
    command_usage("eeprom stuck-low", "eeprom stuck-low", "an EEPROM that holds the data line low");
    command_usage("eeprom release", "eeprom release", "the EEPROM lets the data line go");
    // Two independent pairs: present reverses missing, and release reverses stuck-low.
    add_fault("missing", [] { eeprom_set_present(false); });
    add_fault("present", [] { eeprom_set_present(true); });
    add_fault("stuck-low", [] { eeprom_set_stuck_low(true); });
    add_fault("release", [] { eeprom_set_stuck_low(false); });
    command_usage("print seed", "print seed",
                  "seed=N: the seed that decides the bytes of a write cycle a power cut spoils");
    add_command("print seed", [](const Args& a, Step& s, std::string& exp) {
        exp = "nothing after the command";
        if (!a.empty()) return false;
        // The seed is read when the step runs, not when the line is parsed.
        s.act = [] { report() << "seed=" << eeprom_seed() << '\n'; };
        return true;
    });

    FIRMWARE_ITEM(PowOn);
    FIRMWARE_ITEM(save);
    FIRMWARE_ITEM(save_old);
    add_state_item("eeprom_writes", [] { return eeprom_write_cycles(); });
    add_state_item("i2c_errors", [] { return eeprom_violations(); });
    FIRMWARE_ITEM(save_failed);
}

// Items of the bench's faults, registered after every other item.
void register_fault_items() {
    // Kept apart from register_eeprom_commands so that register_core_commands can call it after
    // the other groups.
    add_state_item("eeprom_cut_cycles", [] { return eeprom_cut_cycles(); });
    // One item for two conditions: it is 1 during a transfer on the bus or while the device is
    // busy, otherwise 0.
    add_state_item("eeprom_busy", [] { return eeprom_bus_transfer() || eeprom_busy(); });
}

} // namespace sim
