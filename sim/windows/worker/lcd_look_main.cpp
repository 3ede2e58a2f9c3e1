// Writes the page's lcd-look.js for the site (which psu-sim's server makes
// on request): the LCD's look from the bench's one table of it.
#include <cstdio>

#include "sim/outputs/lcd_look.h"

int main() {
    std::fputs(sim::lcd_look_script().c_str(), stdout);
    return 0;
}
