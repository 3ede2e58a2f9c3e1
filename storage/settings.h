// The settings record: a 28-byte image of the user's settings in the EEPROM.
#pragma once

#include <stdint.h>

extern unsigned char reserv[32]; // RAM image of the record (bytes 0-27)
extern int32_t PowOn;            // start-up count
extern int save;                 // save line level on this pass
extern int save_old;             // save line level on the previous pass
extern int save_failed;          // 1 while the last save was not taken by the EEPROM

// Bytes of the record, at EEPROM addresses 0-27.
constexpr int RECORD_SIZE = 28;

// The record from the EEPROM into reserv. A record that cannot be read
// becomes a blank one (all 0xFF) and sounds the fault tone.
void load_const();

// The working variables from reserv, at start-up while they still hold their
// initial values: a field outside what its keys can set, or a negative
// charge, keeps the initial value; a blank record counts this start-up as
// the first, with no charge.
void restore_record();

// The working variables into reserv and the EEPROM. A save the EEPROM did
// not take sets save_failed and sounds the fault tone.
void save_const();

// Every pass: a falling edge of the save line saves the record.
void save_line_check();

// Three short beeps: the settings did not reach, or come from, the EEPROM.
void fault_tone();
