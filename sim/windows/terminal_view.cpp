// The pieces of the interactive front end that need no terminal: the
// picture of the LCD and the text of the side panel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim/models/lcd_controller.h"
#include "sim/models/timer_pins.h"
#include "sim/outputs/lcd_text.h"
#include "sim/windows/screen_legend.h"
#include "sim/windows/terminal.h"

namespace sim {

// Width in characters of each row that lcd_rows builds at the same scale, so the two must change
// together: a braille cell spans two pixels, a half block one, and a full-block pixel takes two
// characters.
int lcd_text_columns(LcdScale scale) {
    switch (scale) {
    case LcdScale::Braille:
        return kLcdColumns / 2;
    case LcdScale::HalfBlock:
        return kLcdColumns;
    case LcdScale::FullBlock:
        return kLcdColumns * 2;
    }
    // Reached only by a value outside the enum, since each scale returns above.
    return 0;
}

// Counterpart of lcd_text_columns, and also the loop bound in lcd_rows. The division is whole, so
// pixel rows too few to fill a last cell would not be drawn.
int lcd_text_rows(LcdScale scale) {
    switch (scale) {
    case LcdScale::Braille:
        return kLcdRows / 4;
    case LcdScale::HalfBlock:
        return kLcdRows / 2;
    case LcdScale::FullBlock:
        return kLcdRows;
    }
    return 0;
}

namespace {

// Braille dots by (column, row) within the cell: 1 2 3 7 down the left, 4 5 6 8
// down the right.
constexpr uint8_t kBrailleDot[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

// Each character covers 2 x 4 pixels. Unicode orders its braille patterns from U+2800 with one bit
// a dot, so the dots found are ORed together and added to that base: top left and bottom right set
// give 0x01 | 0x80 = 0x81, hence U+2881.
std::u32string braille_row(int row, const PixelFn& pixel) {
    std::u32string s;
    for (int cx = 0; cx < kLcdColumns / 2; ++cx) {
        unsigned dots = 0;
        for (int dx = 0; dx < 2; ++dx)
            for (int dy = 0; dy < 4; ++dy)
                if (pixel(cx * 2 + dx, row * 4 + dy)) dots |= kBrailleDot[dx][dy];
        s += char32_t(0x2800 + dots);
    }
    return s;
}

// The upper pixel gives bit 0 of the index and the lower one bit 1, so a cell with only its lower
// pixel set takes entry 2, the lower half block.
std::u32string half_block_row(int row, const PixelFn& pixel) {
    static constexpr char32_t kCells[4] = {U' ', U'\u2580', U'\u2584',
                                           U'\u2588'}; // none, top, bottom, both
    std::u32string s;
    for (int x = 0; x < kLcdColumns; ++x)
        s += kCells[(pixel(x, row * 2) ? 1 : 0) | (pixel(x, row * 2 + 1) ? 2 : 0)];
    return s;
}

std::u32string full_block_row(int row, const PixelFn& pixel) {
    std::u32string s;
    // Two characters a pixel keep it roughly square, as a terminal's character cell is about twice
    // as tall as it is wide.
    for (int x = 0; x < kLcdColumns; ++x) s += pixel(x, row) ? U"\u2588\u2588" : U"  ";
    return s;
}

} // namespace

std::vector<std::u32string> lcd_rows(LcdScale scale, const PixelFn& pixel) {
    std::vector<std::u32string> rows;
    for (int r = 0; r < lcd_text_rows(scale); ++r) {
        switch (scale) {
        case LcdScale::Braille:
            rows.push_back(braille_row(r, pixel));
            break;
        case LcdScale::HalfBlock:
            rows.push_back(half_block_row(r, pixel));
            break;
        case LcdScale::FullBlock:
            rows.push_back(full_block_row(r, pixel));
            break;
        }
    }
    return rows;
}

// The unit is chosen from the value before rounding, and the decimals are fixed within each unit:
// 1500 gives "1.500 kHz", 50 gives "50.00 Hz".
std::string format_frequency(double hz) {
    char buf[32];
    if (hz >= 1e6)
        std::snprintf(buf, sizeof buf, "%.4f MHz", hz / 1e6);
    else if (hz >= 1e3)
        std::snprintf(buf, sizeof buf, "%.3f kHz", hz / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f Hz", hz);
    return buf;
}

std::string format_ohms(double ohms) {
    char buf[32];
    if (ohms >= 1e3)
        std::snprintf(buf, sizeof buf, "%.3g k\u03a9", ohms / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.3g \u03a9", ohms);
    return buf;
}

namespace {

size_t utf8_length(const std::string& text) {
    size_t n = 0;
    for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
    return n;
}

// The byte offset of the character `count` characters into `text`.
size_t utf8_offset(const std::string& text, size_t count) {
    // Each step passes a lead byte and then its continuation bytes, so the offset never falls
    // inside a character; a count past the end stops at the text's size.
    size_t at = 0;
    for (; at < text.size() && count > 0; --count) do
            ++at;
        while (at < text.size() && (text[at] & 0xC0) == 0x80);
    return at;
}

// The terminal's key for each key of the legend, as the help rows name them.
std::string terminal_key(const std::string& unit_key) {
    // The labels stay short because screen_panel_lines sets them in a column of four characters; a
    // key not listed keeps its own name.
    if (unit_key == "Up") return "\u2191";
    if (unit_key == "Down") return "\u2193";
    if (unit_key == "Step-up") return "\u2192";
    if (unit_key == "Step-down") return "\u2190";
    if (unit_key == "Enter") return "Ent";
    if (unit_key == "Output") return "o";
    return unit_key;
}

// A decoded line without the shade of what is no glyph (the big digits'
// lower halves and the bars), and with its runs of spaces made one.
std::string readable(const std::string& decoded) {
    std::string out;
    const std::string shade = "\u2592";
    for (size_t at = 0; at < decoded.size();) {
        if (decoded.compare(at, shade.size(), shade) == 0) {
            at += shade.size();
            continue;
        }
        char ch = decoded[at++];
        // An empty `out` counts as ending in a space, which drops leading spaces as well.
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Two texts with a space between them where both have something.
std::string joined(std::string first, const std::string& second) {
    if (!first.empty() && !second.empty()) first.push_back(' ');
    first.append(second);
    return first;
}

// The indent is taken out of the width, so a row still fits the panel: width 30 and indent 3 wrap
// at 27.
void add_wrapped(std::vector<std::string>& lines, const std::string& text, int width, int indent) {
    std::vector<std::string> parts = wrap_text(text, width - indent);
    for (const auto& part : parts) {
        std::string row(size_t(indent), ' ');
        row.append(part);
        lines.push_back(row);
    }
}

} // namespace

std::vector<std::string> wrap_text(const std::string& text, int width) {
    std::vector<std::string> lines;
    // At least one character a line: with no room the cut would be at 0 and the loop would never
    // shorten `rest`.
    size_t room = size_t(std::max(1, width));
    std::string rest = text;
    while (utf8_length(rest) > room) {
        size_t cut = utf8_offset(rest, room);
        // The search starts at the cut itself, so a word that exactly fills the line stays whole:
        // "abc def" at width 3 finds the space at 3 and gives "abc" and "def".
        size_t space = rest.rfind(' ', cut);
        // A space at the very start would make an empty line, so it is treated as no space and the
        // text is cut at the full width.
        if (space != std::string::npos && space > 0) {
            lines.push_back(rest.substr(0, space));
            rest = rest.substr(space + 1);
        } else {
            lines.push_back(rest.substr(0, cut));
            rest = rest.substr(cut);
        }
    }
    // Pushed even when empty, so the result has at least one line.
    lines.push_back(rest);
    return lines;
}

std::vector<std::string> screen_panel_lines(int reg, int width) {
    std::vector<std::string> lines;
    ScreenLegend legend = screen_legend(reg);
    add_wrapped(lines, legend.name, width, 0);
    for (const auto& [key, effect] : legend.keys) {
        std::string label = terminal_key(key);
        std::vector<std::string> parts = wrap_text(effect, width - 4);
        for (size_t k = 0; k < parts.size(); ++k) {
            std::string row = k == 0 ? label : "";
            // Padded by characters, not bytes: an arrow is three bytes but one character, so three
            // spaces follow it. Continuation rows have an empty label and get all four.
            row.append(4 - utf8_length(row), ' ');
            row.append(parts[k]);
            lines.push_back(row);
        }
    }
    lines.push_back(kLcdTextHeading);
    for (const LcdTextLine& line : lcd_text_lines()) {
        std::string big = readable(line.big);
        std::string text = joined(readable(line.small), big);
        // Lines that held only shade or spaces are left out.
        if (text.empty()) continue;
        // The translation is given the line as decoded, before readable() changes its spacing.
        // `big` is the same on both sides, so only a difference in the small text adds the English
        // row, indented deeper than the original.
        std::string english = joined(readable(lcd_text_in_english(line.small)), big);
        add_wrapped(lines, text, width, 1);
        if (english != text) add_wrapped(lines, english, width, 3);
    }
    return lines;
}

} // namespace sim
