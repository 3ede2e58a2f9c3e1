// The WebAssembly build has no PNG writer: the page saves its canvas instead,
// and a script's `png` fails with this reason.
#include "sim/outputs/font_sheet.h"
#include "sim/outputs/png.h"

namespace sim {
namespace {

constexpr const char* kNoPng = "PNG pictures are not written by the WebAssembly build";

} // namespace

bool write_lcd_png(const std::string&, std::string& reason) {
    reason = kNoPng;
    return false;
}

bool write_font_sheet(const std::string&, std::string& reason) {
    reason = kNoPng;
    return false;
}

} // namespace sim
