// The EEPROM bus routines against the device model on the two wired lines.
#include "tests/fixtures/storage_fixture.h"

#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "storage/i2c.h"
#include "storage/settings.h"

using Bus = StorageTest;

namespace {

bool bus_idle() {
    return sim::scl_line() && sim::sda_line() && sim::chip.sda_output && sim::chip.sda_latch;
}

// A byte read with an acknowledge, which the firmware never sends: the
// master of a sequential read.
unsigned char read_acknowledged() {
    sda_to_input();
    unsigned char value = 0;
    for (int bit = 7; bit >= 0; bit--) {
        scl_high();
        delay_us(1);
        if (sda_read()) value |= (unsigned char)(1 << bit);
        scl_low();
        delay_us(1);
    }
    sda_to_output();
    sda_low();
    scl_high();
    delay_us(1);
    scl_low();
    sda_to_input();
    return value;
}

// Start, 0xA0 and a memory address, without the stop.
void address(int at) {
    ASSERT_EQ(i2c_send_start(), 0);
    ASSERT_EQ(i2c_send_wr(0xA0), 0);
    ASSERT_EQ(i2c_send_wr((unsigned char)(at >> 8)), 0);
    ASSERT_EQ(i2c_send_wr((unsigned char)at), 0);
}

void wait_ms(uint64_t ms) {
    sim::charge(sim::ms_to_cycles(ms));
}

} // namespace

TEST_F(Bus, RandomReadAt0x0102) {
    sim::eeprom_poke(0x0102, 0x5A);
    EXPECT_EQ(i2c_read_data(0x0102), 0x5A);
    EXPECT_EQ(i2c_fail, 0);
    EXPECT_EQ(bus_text(), "S A0a 01a 02a Sr A1a 5An P");
    // only bits 0-15 of the address go out; the device ignores the top four
    sim::clear_bus_log();
    EXPECT_EQ(i2c_read_data(0x31102), 0x5A);
    EXPECT_EQ(bus_text(), "S A0a 11a 02a Sr A1a 5An P");
    EXPECT_EQ(sim::eeprom_violations(), 0u);
}

TEST_F(Bus, EveryReadByteEndsWithANotAcknowledge) {
    for (int k = 0; k < RECORD_SIZE; ++k) sim::eeprom_poke(k, uint8_t(k * 9));
    load_const();
    const auto& log = sim::bus_log();
    int reads = 0;
    for (size_t k = 0; k + 2 < log.size(); ++k) {
        if (log[k] != "A1a") continue;
        ++reads;
        char expected[8];
        std::snprintf(expected, sizeof expected, "%02Xn", (reads - 1) * 9);
        EXPECT_EQ(log[k + 1], expected) << "read " << reads;
        EXPECT_EQ(log[k + 2], "P") << "one byte per random read";
    }
    EXPECT_EQ(reads, RECORD_SIZE);
    EXPECT_EQ(sim::eeprom_violations(), 0u);
}

TEST_F(Bus, BothLinesHighAfterAStop) {
    // after a written byte (data pin an input, latch low), after a read
    // byte, and after a device that did not answer
    sim::eeprom_poke(7, 0x00);
    ASSERT_EQ(i2c_send_start(), 0);
    i2c_send_wr(0xFE);
    i2c_send_stop();
    EXPECT_TRUE(bus_idle());
    EXPECT_EQ(i2c_read_data(7), 0x00);
    EXPECT_TRUE(bus_idle());
    sim::eeprom_set_present(false);
    i2c_read_data(7);
    EXPECT_EQ(i2c_fail, 1);
    EXPECT_TRUE(bus_idle());
}

TEST_F(Bus, StartWithTheDataLineHeldLow) {
    sim::eeprom_set_stuck_low(true);
    sim::clear_bus_log();
    EXPECT_EQ(i2c_send_start(), 1);
    EXPECT_TRUE(sim::scl_line()) << "the clock stays released";
    EXPECT_FALSE(sim::chip.sda_output) << "the data pin stays an input";
    EXPECT_EQ(bus_text(), "") << "no start condition";
    // a transaction on it fails instead of clocking bytes into nothing
    EXPECT_EQ(i2c_read_data(3), 0xFF);
    EXPECT_EQ(i2c_fail, 1);
    EXPECT_EQ(bus_count("A0a") + bus_count("A0n"), 0);
    sim::eeprom_set_stuck_low(false);
    sim::eeprom_poke(3, 0x42);
    EXPECT_EQ(i2c_read_data(3), 0x42);
    EXPECT_EQ(i2c_fail, 0);
}

// A line that something else holds low reads low wherever the master
// releases it: under a 1 bit and at the stop. The acknowledge alone cannot
// tell (it reads as taken), and a byte of zeros releases nothing.
TEST_F(Bus, ALineHeldLowUnderAReleasedBitOrAtTheStopIsSeen) {
    struct Case {
        unsigned char byte;
        int result;
    };
    for (Case k : {Case{0x80, 1}, Case{0x01, 1}, Case{0xFF, 1}, Case{0x00, 0}}) {
        SCOPED_TRACE(int(k.byte));
        sim::eeprom_set_stuck_low(false);
        ASSERT_EQ(i2c_send_start(), 0);
        ASSERT_EQ(i2c_send_wr(0xA0), 0);
        sim::eeprom_set_stuck_low(true);
        EXPECT_EQ(i2c_send_wr(k.byte), k.result);
        EXPECT_EQ(i2c_send_stop(), 1) << "no stop on a line held low";
    }
    sim::eeprom_set_stuck_low(false);
    ASSERT_EQ(i2c_send_start(), 0);
    EXPECT_EQ(i2c_send_wr(0xA0), 0);
    EXPECT_EQ(i2c_send_stop(), 0);
    EXPECT_TRUE(bus_idle());
}

TEST_F(Bus, ADeviceCutOffInTheMiddleOfAReadIsClockedFree) {
    sim::eeprom_poke(0, 0x00); // the device drives only zeros
    sim::eeprom_poke(0x10, 0x77);
    address(0);
    ASSERT_EQ(i2c_send_start(), 0);
    ASSERT_EQ(i2c_send_wr(0xA1), 0);
    for (int k = 0; k < 3; ++k) {
        scl_high();
        scl_low();
    }
    init_gpio(); // the chip restarts; the device still sends its byte
    ASSERT_FALSE(sim::sda_line());
    sim::clear_bus_log();
    EXPECT_EQ(i2c_read_data(0x10), 0x77);
    EXPECT_EQ(i2c_fail, 0);
    // the recovery ends with a stop, and the read after it runs whole
    EXPECT_EQ(bus_text(), "00n P S A0a 00a 10a Sr A1a 77n P");
    EXPECT_TRUE(bus_idle());
    EXPECT_EQ(sim::eeprom_violations(), 0u);
}

TEST_F(Bus, AcknowledgePollingWaitsOutAWriteCycle) {
    unsigned char one = 0x33;
    address(0x40);
    i2c_send_wr(one);
    i2c_send_stop(); // the write cycle starts; nothing waits for it
    ASSERT_TRUE(sim::eeprom_busy());
    uint64_t t0 = sim::now();
    sim::clear_bus_log();
    unsigned char record[RECORD_SIZE] = {1, 2, 3};
    i2c_write_data(0, record, RECORD_SIZE);
    EXPECT_EQ(i2c_fail, 0);
    int refused = bus_count("A0n");
    EXPECT_GT(refused, 5);
    // each refused try is a start, the address and a stop; then the write
    std::string expected;
    for (int k = 0; k < refused; ++k) expected += "S A0n P ";
    EXPECT_EQ(bus_text().substr(0, expected.size() + 15), expected + "S A0a 00a 00a 0");
    EXPECT_GE(sim::now() - t0, sim::us_to_cycles(sim::kEepromWriteCycleUs));
    wait_ms(1);
    EXPECT_EQ(sim::eeprom_peek(0x40), 0x33);
    EXPECT_EQ(sim::eeprom_peek(2), 3);
    EXPECT_EQ(sim::eeprom_write_cycles(), 2u);
}

TEST_F(Bus, PollingIsBoundedWhenTheDeviceNeverAnswers) {
    sim::eeprom_set_present(false);
    uint64_t t0 = sim::now();
    unsigned char record[RECORD_SIZE] = {};
    i2c_write_data(0, record, RECORD_SIZE);
    uint64_t took = sim::now() - t0;
    EXPECT_EQ(i2c_fail, 1);
    EXPECT_EQ(bus_count("A0n"), 50);
    EXPECT_EQ(bus_count("00a") + bus_count("00n"), 0) << "nothing beyond the address";
    // longer than a write cycle, short enough for a save on a failing supply
    EXPECT_GT(took, sim::ms_to_cycles(10));
    EXPECT_LT(took, sim::ms_to_cycles(20));
}

// The device model's own behaviour, as the firmware relies on it.
using EepromModel = StorageTest;

TEST_F(EepromModel, WriteCycleTakesFiveMillisecondsAndRefusesItsAddress) {
    address(0x100);
    i2c_send_wr(0xAB);
    i2c_send_stop();
    uint64_t stopped = sim::now(); // the stop condition came a few cycles before
    EXPECT_TRUE(sim::eeprom_busy());
    EXPECT_EQ(sim::eeprom_peek(0x100), 0xFF) << "stored only when the cycle is over";
    sim::clear_bus_log();
    EXPECT_EQ(i2c_send_start(), 0);
    EXPECT_EQ(i2c_send_wr(0xA0), 1);
    EXPECT_EQ(i2c_send_wr(0x01), 1) << "nor anything after it";
    i2c_send_stop();
    sim::charge(stopped + sim::us_to_cycles(4990) - sim::now());
    EXPECT_TRUE(sim::eeprom_busy());
    sim::charge(sim::us_to_cycles(10));
    EXPECT_FALSE(sim::eeprom_busy());
    EXPECT_EQ(sim::eeprom_peek(0x100), 0xAB);
    EXPECT_EQ(sim::eeprom_write_cycles(), 1u);
    EXPECT_EQ(bus_text(), "S A0n 01n P");
}

TEST_F(EepromModel, PageWritesWrapInsideTheirPage) {
    unsigned char bytes[] = {1, 2, 3, 4};
    i2c_write_data(0x3E, bytes, 4);
    EXPECT_EQ(sim::eeprom_peek(0x3E), 1);
    EXPECT_EQ(sim::eeprom_peek(0x3F), 2);
    EXPECT_EQ(sim::eeprom_peek(0x20), 3);
    EXPECT_EQ(sim::eeprom_peek(0x21), 4);
    EXPECT_EQ(sim::eeprom_peek(0x40), 0xFF);
    EXPECT_EQ(sim::eeprom_peek(0x22), 0xFF) << "bytes not sent keep their value";
    EXPECT_EQ(sim::eeprom_write_cycles(), 1u);
}

TEST_F(EepromModel, WritesThatDoNotEndInAStopStoreNothing) {
    address(0x10);
    i2c_send_wr(0x55);
    ASSERT_EQ(i2c_send_start(), 0); // a repeated start instead of the stop
    i2c_send_stop();
    address(0x11); // the address alone, as a random read sets it
    i2c_send_stop();
    wait_ms(6);
    EXPECT_EQ(sim::eeprom_write_cycles(), 0u);
    EXPECT_EQ(sim::eeprom_peek(0x10), 0xFF);
}

TEST_F(EepromModel, SequentialReadsRunOnAcrossPagesAndWrapAtTheEnd) {
    for (int a : {0x1F, 0x20, 0xFFF, 0}) sim::eeprom_poke(a, uint8_t(a & 0x7F));
    for (int from : {0x1F, 0xFFF}) {
        address(from);
        ASSERT_EQ(i2c_send_start(), 0);
        ASSERT_EQ(i2c_send_wr(0xA1), 0);
        EXPECT_EQ(read_acknowledged(), from & 0x7F);
        EXPECT_EQ(i2c_send_rd(), from == 0x1F ? 0x20 : 0);
        i2c_send_stop();
    }
    EXPECT_EQ(sim::eeprom_violations(), 0u);
}

TEST_F(EepromModel, AnswersOnlyItsOwnAddress) {
    ASSERT_EQ(i2c_send_start(), 0);
    EXPECT_EQ(i2c_send_wr(0xA2), 1);
    i2c_send_stop();
    ASSERT_EQ(i2c_send_start(), 0);
    EXPECT_EQ(i2c_send_wr(0xA1), 0); // a current-address read
    i2c_send_rd();
    i2c_send_stop();
    EXPECT_EQ(sim::eeprom_violations(), 0u);
}

TEST_F(EepromModel, CountsDataChangingWhileTheClockIsHighInsideAByte) {
    ASSERT_EQ(i2c_send_start(), 0);
    ASSERT_EQ(i2c_send_wr(0xA0), 0);
    // three bits of the next byte, then the data line falls on a high clock
    sda_to_output();
    sda_high();
    for (int k = 0; k < 3; ++k) {
        scl_high();
        scl_low();
    }
    scl_high();
    sda_low();
    EXPECT_EQ(sim::eeprom_violations(), 1u);
    // the device took it as a start: between bytes and on an idle bus a
    // start and a stop are what they are
    sda_high();
    i2c_send_stop();
    i2c_read_data(0);
    EXPECT_EQ(i2c_fail, 0);
    EXPECT_EQ(sim::eeprom_violations(), 1u);
}
