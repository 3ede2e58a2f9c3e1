// The settings record's description against the firmware's save and
// restore: each field the description gives a global lies where it says, in
// the bytes it says, and comes back from there.
#include "tests/fixtures/storage_fixture.h"

#include "measure/protection.h"
#include "output/generator.h"
#include "output/setpoints.h"
#include "sim/host/firmware_items.h"
#include "sim/host/firmware_process.h"
#include "sim/models/settings_record.h"
#include "storage/settings.h"

using RecordLayout = StorageTest;

namespace {

// The bytes of a field that count, as a number (sign-extended when signed).
long long field_number(const sim::RecordFieldLayout& f) {
    uint64_t v = 0;
    for (int k = 0; k < f.read; ++k) v |= uint64_t(sim::eeprom_peek(f.offset + k)) << (8 * k);
    if (f.meaning == sim::RecordMeaning::MilliampSeconds && (v >> (8 * f.read - 1)) & 1)
        v |= ~uint64_t(0) << (8 * f.read);
    return (long long)v;
}

} // namespace

TEST_F(RecordLayout, EachGlobalIsSavedInItsFieldAndRestoredFromThere) {
    // values in the keys' ranges, every byte of a field different
    PowOn = 0x0312;
    Uset = 0x07D0; // 20.00 V
    Iset = 0x0456;
    Fset = 0x07A123;
    duty = 0x37;
    Cmem = 0x01234567;
    save_const();
    ASSERT_EQ(save_failed, 0);
    int globals = 0;
    for (const sim::RecordFieldLayout& f : sim::kRecordLayout) {
        if (!f.global) continue;
        ++globals;
        EXPECT_EQ(field_number(f), sim::firmware_value(*f.global)) << f.name;
    }
    EXPECT_EQ(globals, 6);

    sim::reset_firmware_globals();
    load_const();
    restore_record();
    for (const sim::RecordFieldLayout& f : sim::kRecordLayout) {
        if (!f.global) continue;
        long long restored = sim::firmware_value(*f.global);
        if (*f.global == sim::FirmwareGlobal::PowOn) --restored; // this start-up counted
        EXPECT_EQ(restored, field_number(f)) << f.name;
    }
}
