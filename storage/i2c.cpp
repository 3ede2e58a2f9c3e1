#include "storage/i2c.h"

#include "board/board.h"

int i2c_fail = 0;

namespace {

// A device busy with its write cycle does not acknowledge its address; it is
// asked again after a short pause. 50 tries of about 170 units each cover
// some 8.5 ms nominal (14 ms on the chip), well beyond the 5 ms write cycle.
constexpr int kPolls = 50;
constexpr int kPollPause = 100;

// A device cut off in the middle of a byte it sends holds the data line low
// until it has clocked the byte out: up to nine clocks free it.
constexpr int kRecoveryClocks = 9;

void bus_recovery() {
    for (int n = 0; n < kRecoveryClocks && sda_read() == 0; n++) {
        scl_low();
        delay_us(2);
        scl_high();
        delay_us(2);
    }
    scl_low();
    delay_us(2);
    i2c_send_stop();
}

// The stop that ends a transfer. A data line that stays low through it is
// held by something else: the transfer did not end (a device that took no
// stop writes nothing), and the bus is freed as before a start. Returns 1
// then, else 0.
int stop_or_recover() {
    if (i2c_send_stop() == 0) return 0;
    bus_recovery();
    return 1;
}

// A start on a free bus, freeing the bus first if it is held low.
int start_on_free_bus() {
    if (i2c_send_start() == 0) return 0;
    bus_recovery();
    if (i2c_send_start() == 0) return 0;
    i2c_send_stop();
    return 1;
}

// Start and device address 0xA0, asked again while the device is busy.
// Returns 0 when the device acknowledged; else 1, with the bus stopped.
int address_device() {
    for (int n = 0; n < kPolls; n++) {
        if (start_on_free_bus() != 0) return 1;
        if (i2c_send_wr(0xA0) == 0) return 0;
        i2c_send_stop();
        delay_us(kPollPause);
    }
    return 1;
}

} // namespace

int i2c_send_start() {
    scl_high();
    sda_to_input();
    if (sda_read() == 0) return 1;
    sda_to_output();
    sda_low();
    delay_us(2);
    scl_low();
    delay_us(2);
    return 0;
}

int i2c_send_stop() {
    sda_to_output();
    scl_low();
    sda_low();
    delay_us(2);
    scl_high();
    delay_us(2);
    sda_high();
    delay_us(2);
    return sda_read() == 0 ? 1 : 0;
}

int i2c_send_wr(unsigned char wr) {
    int lost = 0;
    for (int bit = 7; bit >= 0; bit--) {
        sda_to_output();
        delay_us(1);
        int one = (wr >> bit) & 1;
        if (one)
            sda_high();
        else
            sda_low();
        delay_us(2);
        scl_high();
        delay_us(2);
        // a 1 is the line released: low, something else holds it
        if (one && sda_read() == 0) lost = 1;
        scl_low();
    }
    sda_to_input();
    delay_us(2);
    scl_high();
    delay_us(2);
    int nack = sda_read();
    scl_low();
    delay_us(2);
    return nack | lost;
}

unsigned char i2c_send_rd() {
    sda_to_input();
    unsigned char result = 0;
    for (int bit = 7; bit >= 0; bit--) {
        scl_high();
        delay_us(1);
        if (sda_read() == 1) result |= (unsigned char)(1 << bit);
        delay_us(1);
        scl_low();
        delay_us(1);
    }
    scl_high();
    delay_us(1);
    scl_low();
    delay_us(1);
    return result;
}

unsigned char i2c_read_data(int adrr) {
    i2c_fail = 1;
    if (address_device() != 0) return 0xFF;
    unsigned char data = 0xFF;
    if (i2c_send_wr((unsigned char)(adrr >> 8)) == 0 && i2c_send_wr((unsigned char)adrr) == 0 &&
        i2c_send_start() == 0 && i2c_send_wr(0xA1) == 0) {
        data = i2c_send_rd();
        i2c_fail = 0;
    }
    if (stop_or_recover() != 0) {
        i2c_fail = 1;
        return 0xFF;
    }
    return data;
}

void i2c_write_data(int adrr, const unsigned char* data, int count) {
    i2c_fail = 1;
    if (address_device() != 0) return;
    int nack = i2c_send_wr((unsigned char)(adrr >> 8));
    if (nack == 0) nack = i2c_send_wr((unsigned char)adrr);
    for (int n = 0; n < count && nack == 0; n++) nack = i2c_send_wr(data[n]);
    if (stop_or_recover() != 0 || nack != 0) return;
    delay_us(5000); // the device's internal write cycle
    i2c_fail = 0;
}
