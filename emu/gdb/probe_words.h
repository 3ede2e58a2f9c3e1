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

// Every word the server takes before a script's line.
const char* probe_word_names();

// A probe's word that psu-emu does not have (mdd, bp, load_image, ...):
// false, with the refusal that lists the ones it has. Any other line is
// the script's, refused in a script's words.
bool probe_word_missing(const std::string& line, std::string& refusal);

} // namespace emu
