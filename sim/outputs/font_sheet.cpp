#include "sim/outputs/font_sheet.h"

#include <cstdio>

#include "display/fonts.h"
#include "sim/outputs/png.h"

namespace sim {
namespace {

constexpr int kGlyphs = 159;
constexpr int kPerRow = 16;
constexpr int kLabelDot = 3; // picture pixels per pixel of the labels
constexpr int kGlyphDot = 9; // ... of a small glyph
constexpr int kBigDot = 6;   // ... of a big digit
constexpr int kMargin = 8 * kLabelDot;
constexpr int kCellW = 6 * kGlyphDot + 2 * 6 * kLabelDot;
constexpr int kCellH = 8 * kLabelDot + 8 * kGlyphDot + 6 * kLabelDot;
constexpr int kBigCellW = 11 * kBigDot + 6 * kBigDot;
constexpr int kBigCellH = 8 * kLabelDot + 16 * kBigDot + 6 * kLabelDot;
constexpr int kTitleH = 12 * kLabelDot;

// Text in the small font itself (ASCII only).
void label(LcdCanvas& canvas, int x, int y, const char* s) {
    for (; *s; ++s, x += 6 * kLabelDot) {
        const unsigned char* glyph = lcd_chars[(*s >= 0x20 && *s < 0x7F) ? *s - 0x20 : 0];
        for (int c = 0; c < 5; ++c)
            for (int r = 0; r < 8; ++r)
                if ((glyph[c] >> r) & 1)
                    canvas.dot(x + c * kLabelDot, y + r * kLabelDot, kLabelDot);
    }
}

// One small glyph on the ground of its whole 6 x 8 cell.
void small_glyph(LcdCanvas& canvas, int x, int y, int row) {
    canvas.ground(x, y, 6 * kGlyphDot, 8 * kGlyphDot);
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 8; ++r)
            if ((lcd_chars[row][c] >> r) & 1)
                canvas.dot(x + c * kGlyphDot, y + r * kGlyphDot, kGlyphDot);
}

// One big digit on the ground of its 11 x 16 cell; the table keeps the top
// pixel of each page in bit 7.
void big_digit(LcdCanvas& canvas, int x, int y, int digit) {
    canvas.ground(x, y, 11 * kBigDot, 16 * kBigDot);
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 11; ++c)
            for (int r = 0; r < 8; ++r)
                if ((lcd_big[digit][half * 11 + c] >> (7 - r)) & 1)
                    canvas.dot(x + c * kBigDot, y + (half * 8 + r) * kBigDot, kBigDot);
}

} // namespace

bool write_font_sheet(const std::string& path, std::string& reason) {
    int small_rows = (kGlyphs + kPerRow - 1) / kPerRow;
    int width = 2 * kMargin + kPerRow * kCellW;
    int big_top = kMargin + kTitleH + small_rows * kCellH + kMargin;
    int height = big_top + kTitleH + kBigCellH + kMargin;
    LcdCanvas canvas(width, height);

    label(canvas, kMargin, kMargin, "small font, rows 00-9E");
    for (int row = 0; row < kGlyphs; ++row) {
        int x = kMargin + (row % kPerRow) * kCellW;
        int y = kMargin + kTitleH + (row / kPerRow) * kCellH;
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", row);
        label(canvas, x, y, hex);
        small_glyph(canvas, x, y + 8 * kLabelDot + kLabelDot, row);
    }

    label(canvas, kMargin, big_top, "big digits 0-9");
    for (int digit = 0; digit < 10; ++digit) {
        int x = kMargin + digit * kBigCellW;
        int y = big_top + kTitleH;
        char name[2] = {char('0' + digit), 0};
        label(canvas, x, y, name);
        big_digit(canvas, x, y + 8 * kLabelDot + kLabelDot, digit);
    }
    return write_png(path, canvas.render(), reason);
}

} // namespace sim
