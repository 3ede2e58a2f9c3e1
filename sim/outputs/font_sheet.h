// A picture of both fonts for checking them by eye.
#pragma once

#include <string>

namespace sim {

// Every small glyph (rows 0-158, each labelled with its row in hex) and
// every big digit, drawn large in the look of the display, as a PNG file.
// Returns false with the reason when the file cannot be written.
bool write_font_sheet(const std::string& path, std::string& reason);

} // namespace sim
