// A probe's everyday words on the emulated chip, in OpenOCD's spellings:
// memory displayed and written (mdw, mdh, mdb ADDRESS [COUNT]; mww, mwh, mwb
// ADDRESS VALUE [COUNT]), the core's registers (reg [NAME [VALUE]]), the
// flash (flash info, flash banks) and the server's version. The words that
// move the core (reset, halt, resume, step) are the server's own.
#pragma once

#include <string>

namespace emu {

// The text a word prints, its errors in words; false for a line that is
// not one of these words.
bool probe_word(const std::string& line, std::string& out);

// Every word the server takes before a script's line, for a refusal.
const char* probe_word_names();

} // namespace emu
