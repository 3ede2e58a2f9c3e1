// The record's description held against the firmware's own declarations at
// compile time: its size, the RAM image it is kept in, and each field wide
// enough for no more than the global it holds. Where each field lies is
// checked by a save (tests/bench/test_record_layout.cpp): the firmware
// names its offsets nowhere but in the code that writes them.
#include "sim/models/settings_record.h"

#include "storage/settings.h"

namespace sim {
namespace {

static_assert(kRecordBytes == RECORD_SIZE, "the description's record is the firmware's");
static_assert(RECORD_SIZE <= int(sizeof reserv), "the record fits its RAM image");

constexpr bool fields_fit_their_globals() {
    for (const RecordFieldLayout& f : kRecordLayout) {
        if (!f.global) continue;
        if (size_t(f.read) > firmware_global_size(*f.global)) return false;
        bool is_signed = f.meaning == RecordMeaning::MilliampSeconds;
        if (is_signed && (!firmware_global_signed(*f.global) ||
                          size_t(f.read) != firmware_global_size(*f.global)))
            return false; // a signed value is stored whole
    }
    return true;
}
static_assert(fields_fit_their_globals(),
              "each field holds no more than its global, a signed one all of it");

} // namespace
} // namespace sim
