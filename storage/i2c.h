// The settings EEPROM on the two-wire bus, driven by switching the clock pin
// and the data pin. Bytes go most significant bit first; the device answers
// to 0xA0 (write) and 0xA1 (read) and takes 16-bit memory addresses, high
// byte first.
#pragma once

#include <stdint.h>

// 1 when the last read or write transaction failed: the bus was held low
// (before the start, under a released bit or at the stop), or the device
// did not acknowledge (missing, or busy for longer than the
// acknowledge polling waits); 0 when the device took it.
extern int i2c_fail;

// Start (or repeated start); leaves the clock low. Returns 1 without a start
// when the data line is low with the clock released (bus busy), else 0.
int i2c_send_start();

// Stop; leaves the clock released and the data pin an output, latch high.
// Returns 1 when the data line stayed low where the stop released it (no
// stop was made), else 0.
int i2c_send_stop();

// Sends a byte and clocks the acknowledge: 0 when the device pulled the data
// line low in the ninth clock and every 1 bit read back high; 1 when it did
// not acknowledge, or a 1 bit read low (something else holds the line).
// Leaves the clock low and the data pin an input.
int i2c_send_wr(unsigned char wr);

// Reads a byte and answers it with a not-acknowledge. Leaves the clock low
// and the data pin an input.
unsigned char i2c_send_rd();

// Random read of the byte at memory address `adrr` (bits 0-15 go out).
// On a failure returns 0xFF, what a missing device reads, with i2c_fail set.
unsigned char i2c_read_data(int adrr);

// One write transaction: `count` bytes from memory address `adrr` (within
// one write page), then the 5 ms of the device's write cycle.
void i2c_write_data(int adrr, const unsigned char* data, int count);
