// The settings record: load, restore, save and the save line, through the
// device model.
#include "tests/fixtures/storage_fixture.h"

#include <climits>

#include "measure/protection.h"
#include "output/generator.h"
#include "output/setpoints.h"
#include "sim/host/chip.h"
#include "sim/host/firmware_process.h"
#include "storage/i2c.h"
#include "storage/settings.h"

using Record = StorageTest;

namespace {

// A record as the system saves it: stamps, count 41, 5.00 V, 1.500 A,
// 2000 Hz, 30 %, 3600 mA s, kept bytes 0xFF.
const std::vector<int> kSaved = {16,   12,   16,   1,    0,    2,    41,   0,   0xFF, 0xFF,
                                 0xF4, 0x01, 0xDC, 0x05, 0xD0, 0x07, 0,    0,   0xFF, 0xFF,
                                 30,   0x10, 0x0E, 0,    0,    0xFF, 0xFF, 0xFF};

// A power cycle of the firmware's globals (the device keeps its memory),
// then the load and the restore of the start-up.
void start_again() {
    sim::reset_firmware_globals();
    load_const();
    restore_record();
}

std::vector<int> record_bytes() {
    std::vector<int> bytes;
    for (int k = 0; k < RECORD_SIZE; ++k) bytes.push_back(sim::eeprom_peek(k));
    return bytes;
}

} // namespace

TEST_F(Record, SavedRecordRestoresEveryField) {
    poke_record(kSaved);
    start_again();
    EXPECT_EQ(Uset, 500);
    EXPECT_EQ(Iset, 1500);
    EXPECT_EQ(Fset, 2000);
    EXPECT_EQ(duty, 30);
    EXPECT_EQ(PowOn, 42);
    EXPECT_EQ(Cmem, 3600);
    PowOn = 41; // what the saving run had counted
    save_const();
    EXPECT_EQ(record_bytes(), kSaved);
    EXPECT_EQ(save_failed, 0);
}

TEST_F(Record, FieldsOutsideTheKeysRangeFallBackToTheirInitialValues) {
    struct Case {
        int at;
        std::vector<int> bytes;
        int32_t* field;
        int32_t expected;
    };
    int32_t u, c, f, d, q;
    const Case cases[] = {
        {10, {0xD1, 0x07}, &u, 2001},
        {10, {0xD2, 0x07}, &u, 0},
        {10, {0x00, 0x00}, &u, 0},
        {12, {0xD1, 0x07}, &c, 2001},
        {12, {0xD2, 0x07}, &c, 1000},
        {12, {0x00, 0x00}, &c, 0},
        {14, {0x01, 0, 0, 0}, &f, 1},
        {14, {0x00, 0, 0, 0}, &f, 1000},
        {14, {0x13, 0xA3, 0x07, 0}, &f, 500499},
        {14, {0x14, 0xA3, 0x07, 0}, &f, 1000},
        {14, {0xD2, 0x04, 0, 0x7F}, &f, 1234}, // byte 17 is never read
        {14, {0xFF, 0xFF, 0xFF, 0}, &f, 1000},
        {20, {100}, &d, 100},
        {20, {101}, &d, 50},
        {20, {0}, &d, 0},
        // the charge counter only adds, from 0 up to its top
        {21, {0xFF, 0xFF, 0xFF, 0x7F}, &q, INT32_MAX},
        {21, {0x00, 0x00, 0x00, 0x00}, &q, 0},
        {21, {0xFF, 0xFF, 0xFF, 0xFF}, &q, 0},
        {21, {0x00, 0x00, 0x00, 0x80}, &q, 0},
        {21, {0x00, 0x00, 0x00, 0xBF}, &q, 0},
    };
    for (const Case& k : cases) {
        poke_record(kSaved);
        for (size_t b = 0; b < k.bytes.size(); ++b)
            sim::eeprom_poke(k.at + int(b), uint8_t(k.bytes[b]));
        start_again();
        u = Uset;
        c = Iset;
        f = Fset;
        d = duty;
        q = Cmem;
        EXPECT_EQ(*k.field, k.expected) << "byte " << k.at << " first " << k.bytes[0];
    }
}

TEST_F(Record, BlankDeviceStartsAsTheFirstStartUp) {
    start_again();
    EXPECT_EQ(Uset, 0);
    EXPECT_EQ(Iset, 1000);
    EXPECT_EQ(Fset, 1000);
    EXPECT_EQ(duty, 50);
    EXPECT_EQ(PowOn, 1);
    EXPECT_EQ(Cmem, 0);
    EXPECT_EQ(reserv[0], 0xFF);
    EXPECT_EQ(sim::beep_record.beeps, 0u) << "a blank device is no fault";
    save_const();
    start_again();
    EXPECT_EQ(PowOn, 2);
    const int stamps[] = {16, 12, 16, 1, 0, 2};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(reserv[k], stamps[k]) << k;
}

// Only a record of 0xFF in every byte is a blank device: one whose first
// byte alone was written (a store cut after it) restores its count as
// stored, all ones; its charge, all ones too, is -1, which the counter never
// reaches, and comes back as 0.
TEST_F(Record, ARecordBlankButItsFirstByteIsNotABlankDevice) {
    std::vector<int> bytes(RECORD_SIZE, 0xFF);
    bytes[0] = 16;
    poke_record(bytes);
    start_again();
    EXPECT_EQ(PowOn, 0xFFFF + 1);
    EXPECT_EQ(Cmem, 0);
}

TEST_F(Record, CountAndChargeOfARecordThatIsNotBlankRestoreAsStored) {
    // any count wraps in 16 bits as it always has; any charge the counter
    // can reach, 0 up, comes back as stored, a negative one as 0
    struct Case {
        int count;
        int32_t charge;
        int32_t restored;
    };
    for (Case k : {Case{0xFFFF, -1, 0}, Case{0, INT32_MIN, 0}, Case{7, INT32_MAX, INT32_MAX},
                   Case{1234, -123456789, 0}, Case{9, 0x01020304, 0x01020304}}) {
        poke_record(kSaved);
        sim::eeprom_poke(6, uint8_t(k.count));
        sim::eeprom_poke(7, uint8_t(k.count >> 8));
        for (int b = 0; b < 4; ++b)
            sim::eeprom_poke(21 + b, uint8_t(uint32_t(k.charge) >> (8 * b)));
        start_again();
        EXPECT_EQ(PowOn, k.count + 1);
        EXPECT_EQ(Cmem, k.restored) << k.charge;
        // and back: the four bytes least significant first
        save_const();
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(sim::eeprom_peek(21 + b), uint8_t(uint32_t(k.restored) >> (8 * b))) << b;
        EXPECT_EQ(sim::eeprom_peek(6), uint8_t(k.count + 1));
    }
}

TEST_F(Record, KeptBytesSurviveSavesAndTwoSavesSendTheSame) {
    poke_record(kSaved);
    const int kept[] = {8, 9, 18, 19, 25, 26, 27};
    for (int k : kept) sim::eeprom_poke(k, uint8_t(k * 3));
    sim::eeprom_poke(17, 0x7F);
    start_again();
    Uset = 1234;
    sim::clear_bus_log();
    save_const();
    std::string first = bus_text();
    sim::clear_bus_log();
    save_const();
    EXPECT_EQ(bus_text(), first);
    EXPECT_EQ(first.substr(0, 13), "S A0a 00a 00a");
    EXPECT_EQ(bus_count("P"), 1) << "one transaction per save, nothing read back";
    for (int k : kept) EXPECT_EQ(sim::eeprom_peek(k), k * 3) << k;
    EXPECT_EQ(sim::eeprom_peek(17), 0) << "written as 0";
    EXPECT_EQ(sim::eeprom_peek(10), 1234 & 0xFF);
    EXPECT_EQ(sim::eeprom_write_cycles(), 2u);
    EXPECT_EQ(sim::eeprom_violations(), 0u);
}

TEST_F(Record, SaveLineEdges) {
    struct Case {
        const char* script;
        int saves;
    };
    const Case cases[] = {
        {"wait 50ms\nsaveline low\nwait 100ms\n", 1},
        {"wait 50ms\nsaveline low\nwait 2s\n", 1}, // staying low saves no more
        {"wait 50ms\nsaveline low\nwait 50ms\nsaveline high\nwait 50ms\nsaveline low\nwait 50ms\n",
         2},
        {"saveline low\nwait 1s\n", 0}, // low from power-up
        {"saveline low\nwait 1s\nsaveline high\nwait 10ms\nsaveline low\nwait 50ms\n", 1},
    };
    for (const Case& k : cases) {
        sim::reset_bench();
        auto s = last_state(run_script_ok(std::string(k.script) + "print state\n"));
        EXPECT_EQ(state_int(s, "eeprom_writes"), k.saves) << k.script;
        EXPECT_EQ(state_int(s, "save_failed"), 0) << k.script;
    }
}

TEST_F(Record, APulseWithinOnePassIsNotSeen) {
    sim::inputs.save_line = 1;
    save_line_check();
    sim::schedule(sim::now() + 10, [] { sim::inputs.save_line = 0; });
    sim::schedule(sim::now() + 50, [] { sim::inputs.save_line = 1; });
    sim::charge(1000); // the rest of the pass
    save_line_check();
    sim::charge(sim::ms_to_cycles(20));
    EXPECT_EQ(sim::eeprom_write_cycles(), 0u);
    EXPECT_EQ(save_old, 1);
}

// Faults of the device at start-up and at a save, through scripts.
struct Fault {
    const char* on;
    const char* off;
};
const Fault kFaults[] = {{"eeprom missing", "eeprom present"},
                         {"eeprom stuck-low", "eeprom release"}};

TEST_F(Record, FaultyDeviceAtStartUpGivesTheInitialSettingsAndTheFaultTone) {
    for (Fault f : kFaults) {
        sim::reset_bench();
        poke_record(kSaved);
        auto s = last_state(run_script_ok(std::string(f.on) + "\nwait 1.5s\nprint state\n"));
        EXPECT_EQ(state_int(s, "Uset"), 0) << f.on;
        EXPECT_EQ(state_int(s, "Iset"), 1000) << f.on;
        EXPECT_EQ(state_int(s, "PowOn"), 1) << f.on;
        EXPECT_EQ(state_int(s, "Cmem"), 0) << f.on;
        EXPECT_EQ(state_int(s, "beeps"), 3) << f.on;
        EXPECT_EQ(state_int(s, "last_beep_us"), 161538) << f.on; // 100 ms nominal
        EXPECT_EQ(reserv[8], 0xFF) << "an unread record counts as blank";
        EXPECT_EQ(record_bytes(), kSaved) << "nothing written";
    }
}

TEST_F(Record, SaveThatTheDeviceDidNotTakeIsHeardAndFlagged) {
    for (Fault f : kFaults) {
        sim::reset_bench();
        poke_record(kSaved);
        std::string out = run_script_ok(std::string("wait 200ms\n") + f.on +
                                        "\nsaveline low\nwait 1.5s\nprint state\n" + f.off +
                                        "\nsaveline high\nwait 50ms\nsaveline low\nwait 100ms\n"
                                        "print state\n");
        auto failed = last_state(out.substr(0, out.find("time_us", 1)));
        EXPECT_EQ(state_int(failed, "save_failed"), 1) << f.on;
        EXPECT_EQ(state_int(failed, "eeprom_writes"), 0) << f.on;
        EXPECT_EQ(state_int(failed, "beeps"), 3) << f.on;
        auto mended = last_state(out);
        EXPECT_EQ(state_int(mended, "save_failed"), 0) << f.off;
        EXPECT_EQ(state_int(mended, "eeprom_writes"), 1) << f.off;
        EXPECT_EQ(state_int(mended, "beeps"), 3) << "a good save is silent";
        EXPECT_EQ(state_int(mended, "i2c_errors"), 0) << f.on;
        EXPECT_EQ(sim::eeprom_peek(6), 42) << f.on;
    }
}

TEST_F(Record, OutputKeyOnAFailedSaveSoundsMoreThanItsOwnBeep) {
    auto s = last_state(run_script_ok("wait 200ms\neeprom missing\ntap output\nwait 2s\n"
                                      "print state\n"));
    EXPECT_EQ(state_int(s, "oute"), 1);
    EXPECT_EQ(state_int(s, "save_failed"), 1);
    // the key's click, the fault tone's three beeps, the toggle's own beep
    EXPECT_EQ(state_int(s, "beeps"), 5);
}

TEST_F(Record, PowerCutsDuringASave) {
    // before the stop nothing is written; after it the cut spoils the write
    // cycle, whose bytes the next start-up restores only where in range
    struct Case {
        const char* cut_after;
        int cut_cycles;
    };
    for (Case k : {Case{"3ms", 1}, Case{"1ms", 0}}) {
        sim::reset_bench();
        auto s =
            last_state(run_script_ok(std::string("wait 50ms\nsaveline low\nwait ") + k.cut_after +
                                     "\npower off\nwait 1ms\npower on\nwait 100ms\n"
                                     "print state\n"));
        EXPECT_EQ(state_int(s, "eeprom_writes"), 0) << k.cut_after;
        EXPECT_EQ(state_int(s, "eeprom_cut_cycles"), k.cut_cycles) << k.cut_after;
        if (k.cut_cycles == 0) {
            EXPECT_EQ(state_int(s, "PowOn"), 1) << "still a blank device";
        }
        EXPECT_LE(state_int(s, "Uset"), 2001) << k.cut_after;
        EXPECT_EQ(state_int(s, "beeps"), 0) << "no fault: " << k.cut_after;
        EXPECT_EQ(state_int(s, "i2c_errors"), 0) << k.cut_after;
    }
}
