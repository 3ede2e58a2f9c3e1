// The bench's state items as the emulated image answers them.
#pragma once

#include <string>

namespace emu {

// Points every `print state` item that shows a firmware global at the
// emulated RAM (after machine_load). Returns false with a message when the
// image lacks one, or when an item shows a global this list does not know.
bool register_emu_items(std::string& error);

} // namespace emu
