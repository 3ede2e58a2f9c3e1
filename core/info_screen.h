// The info screen, shown at power-up while only the Enter key is held.
#pragma once

void info_screen();
