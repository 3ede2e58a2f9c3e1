#include "storage/settings.h"

#include "board/board.h"
#include "core/keys.h"
#include "measure/protection.h"
#include "output/generator.h"
#include "output/setpoints.h"
#include "storage/i2c.h"

unsigned char reserv[32];
int32_t PowOn = 0;
int save = 0;
int save_old = 0;
int save_failed = 0;

namespace {

// The highest values the keys can set: 20.01 V and 2.001 A; Up from just
// below Fmax adds a whole step of 501 Hz and passes Fmax by up to 499.
constexpr int kSetpointTop = 2001;
constexpr int32_t kFrequencyTop = 500499;
constexpr int kDutyTop = 100;

int field16(int at) {
    return reserv[at] + 256 * reserv[at + 1];
}

bool record_blank() {
    for (int n = 0; n < RECORD_SIZE; n++)
        if (reserv[n] != 0xFF) return false;
    return true;
}

void put16(int at, int32_t value) {
    reserv[at] = (unsigned char)value;
    reserv[at + 1] = (unsigned char)(value >> 8);
}

void put32(int at, int32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

} // namespace

void load_const() {
    for (int n = 0; n < RECORD_SIZE; n++) {
        reserv[n] = i2c_read_data(n);
        if (i2c_fail != 0) break;
    }
    if (i2c_fail == 0) return;
    // no record to trust: start as from a fresh device
    for (int n = 0; n < RECORD_SIZE; n++) reserv[n] = 0xFF;
    fault_tone();
}

void restore_record() {
    int u = field16(10);
    if (u <= kSetpointTop) Uset = u;
    int c = field16(12);
    if (c <= kSetpointTop) Iset = c;
    int32_t f = reserv[14] + 256 * reserv[15] + 65536 * reserv[16];
    if (f >= 1 && f <= kFrequencyTop) Fset = f;
    if (reserv[20] <= kDutyTop) duty = reserv[20];
    // A fresh device has counted no start-up and no charge. Any other count
    // is one the unit can reach (it wraps in 16 bits), so it comes back as
    // it was stored; so does a charge from 0 up, while a negative one, which
    // the counter never reaches (it only adds, and stops at its top), keeps
    // the initial 0.
    if (record_blank()) {
        PowOn = 1;
        return;
    }
    PowOn = field16(6) + 1;
    int32_t charge = (int32_t)((uint32_t)reserv[21] | ((uint32_t)reserv[22] << 8) |
                               ((uint32_t)reserv[23] << 16) | ((uint32_t)reserv[24] << 24));
    if (charge >= 0) Cmem = charge;
}

void save_const() {
    reserv[0] = 16;
    reserv[1] = 12;
    reserv[2] = 16;
    reserv[3] = 1;
    reserv[4] = 0;
    reserv[5] = 2;
    put16(6, PowOn);
    put16(10, Uset);
    put16(12, Iset);
    put32(14, Fset);
    reserv[20] = (unsigned char)duty;
    put32(21, Cmem);
    i2c_write_data(0, reserv, RECORD_SIZE);
    save_failed = i2c_fail;
    if (save_failed != 0) fault_tone();
}

void save_line_check() {
    save = read_save_line();
    if (save == 0 && save_old == 1) save_const();
    save_old = save;
}

void fault_tone() {
    // Three beeps stand apart from a key's click, the single beep after a save
    // and the long one of a trip; the last pause keeps the beep a caller
    // sounds after the save a separate one.
    for (int n = 0; n < 3; n++) {
        beep(100);
        delay_us(100000);
    }
}
