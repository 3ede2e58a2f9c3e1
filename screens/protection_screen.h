// The protection settings screen: the protection mode, the charge reset and
// the power-on count.
#pragma once

// One tick of the screen: its drawing, then its keys.
void protection_screen_tick();
