// The settings record: a 28-byte image of the user's settings in the EEPROM.
#pragma once

#include <stdint.h>

extern unsigned char reserv[32]; // RAM image of the record (bytes 0-27)
extern int32_t PowOn;            // start-up count
extern int save;                 // save line level on this pass
extern int save_old;             // save line level on the previous pass

void load_const();     // the record from the EEPROM into reserv
void restore_record(); // the working variables from reserv
void save_const();     // the working variables into reserv and the EEPROM

// Every pass: a falling edge of the save line saves the record.
void save_line_check();
