#include "storage/settings.h"

#include "board/board.h"

unsigned char reserv[32];
int32_t PowOn = 0;
int save = 0;
int save_old = 0;

void load_const() {}

void restore_record() {}

void save_const() {}

void save_line_check() {
    save = read_save_line();
    if (save == 0 && save_old == 1) save_const();
    save_old = save;
}
