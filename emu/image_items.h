// The bench's state items as the emulated image answers them.
#pragma once

#include <string>

namespace emu {

// Points every firmware item of `print state` at the emulated RAM (after
// machine_load). Returns false with a message when the image lacks one, or
// when an item shows a firmware global without being a firmware item.
bool register_emu_items(std::string& error);

} // namespace emu
