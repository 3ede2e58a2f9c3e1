/*
 * Reads text back from the display memory by comparing its bytes, seen through lcd_byte(), with
 * the cells of the two fonts. Both directions share the small font's row numbers: 0-94 are the
 * ASCII characters from the space on, 95-126 the Cyrillic letters. For a search, lcd_glyph_rows()
 * turns UTF-8 into rows and lcd_find_text() looks for them on a page. For a readout,
 * lcd_page_text() and lcd_big_digits() decode a page and lcd_text_lines() gathers the pages that
 * show something. lcd_text_in_english() works on the decoded string alone.
 */
#include "sim/outputs/lcd_text.h"

#include <cctype>
#include <cstdint>
#include <utility>

#include "display/fonts.h"
#include "sim/models/lcd_controller.h"

namespace sim {
namespace {

constexpr int kSmallCell = 6;
constexpr int kBigCell = 11;
constexpr int kFirstCyrillicRow = 95; // where the small letters' bytes land
constexpr int kLetters = 32;
constexpr int kTextRows = kFirstCyrillicRow + kLetters;

// The sixth column is the gap between characters. It is part of the cell, so it has to match too:
// 0x00 normally, 0xFF in inverted text.
uint8_t small_byte(int row, int column, bool inverted) {
    uint8_t b = column < 5 ? lcd_chars[row][column] : 0;
    return inverted ? uint8_t(~b) : b;
}

// Big digits are stored with the top pixel in bit 7; the memory has it in bit 0.
uint8_t big_byte(int digit, int half, int column, bool inverted) {
    // A negative digit leaves the byte 0, which makes a blank cell. Otherwise the bits are
    // mirrored: stored 0x80 becomes 0x01.
    uint8_t b = 0;
    if (digit >= 0) {
        uint8_t stored = lcd_big[digit][half * kBigCell + column];
        for (int k = 0; k < 8; ++k) b = uint8_t(b | (((stored >> k) & 1) << (7 - k)));
    }
    return inverted ? uint8_t(~b) : b;
}

// The whole cell must lie on the display, so x is at most 90. lcd_byte() gives 0 past the edge,
// and without the test the empty last column of a glyph at 91 would match there.
bool small_cell_at(int row, int page, int x, bool inverted) {
    for (int c = 0; c < kSmallCell; ++c)
        if (x + c >= kLcdColumns || lcd_byte(page, x + c) != small_byte(row, c, inverted))
            return false;
    return true;
}

bool big_cell_at(int digit, int page, int x, bool inverted) {
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < kBigCell; ++c)
            if (x + c >= kLcdColumns ||
                lcd_byte(page + half, x + c) != big_byte(digit, half, c, inverted))
                return false;
    return true;
}

constexpr int kPointRow = '.' - 0x20;
constexpr int kUnderscoreRow = '_' - 0x20;

// The digit of a row of the small font, -1 for a space, -2 for neither.
int digit_of(int row) {
    if (row == 0) return -1;
    if (row >= '0' - 0x20 && row <= '9' - 0x20) return row - ('0' - 0x20);
    return -2;
}

// Among big digits the point is the small "_" in the lower page of its own
// cell, under a blank.
bool big_point_at(int page, int x, bool inverted) {
    for (int c = 0; c < kSmallCell; ++c)
        if (x + c >= kLcdColumns || lcd_byte(page, x + c) != (inverted ? 0xFF : 0)) return false;
    return small_cell_at(kUnderscoreRow, page + 1, x, inverted);
}

// Each row moves x by the width of its own cell, so big "12.5" takes 11 + 11 + 6 + 11 = 39
// columns. An empty list matches anywhere.
bool text_at(const std::vector<int>& rows, int page, int x, bool big, bool inverted) {
    for (int row : rows) {
        if (!big) {
            if (!small_cell_at(row, page, x, inverted)) return false;
            x += kSmallCell;
        } else if (row == kPointRow) {
            if (!big_point_at(page, x, inverted)) return false;
            x += kSmallCell;
        } else {
            if (!big_cell_at(digit_of(row), page, x, inverted)) return false;
            x += kBigCell;
        }
    }
    return true;
}

// Rows in the order a decoder tries them: figures and signs, then the
// Cyrillic letters (the screens' words), then the Latin letters.
const std::vector<int>& decoding_order() {
    // The first matching row wins, so a shape that both alphabets share decodes as Cyrillic. Row 0
    // is left out: an empty cell would match it at once, while blanks are to be counted column by
    // column.
    static const std::vector<int> order = [] {
        std::vector<int> rows;
        auto latin = [](int row) {
            char c = char(row + 0x20);
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        for (int row = 1; row < kFirstCyrillicRow; ++row)
            if (!latin(row)) rows.push_back(row);
        for (int row = kFirstCyrillicRow; row < kTextRows; ++row) rows.push_back(row);
        for (int row = 1; row < kFirstCyrillicRow; ++row)
            if (latin(row)) rows.push_back(row);
        return rows;
    }();
    return order;
}

std::string utf8_of_row(int row) {
    if (row < kFirstCyrillicRow) return std::string(1, char(row + 0x20));
    // The letters straddle two lead bytes: row 95 is U+0430, bytes D0 B0, and row 111 is U+0440,
    // bytes D1 80.
    unsigned code = 0x430 + unsigned(row - kFirstCyrillicRow);
    return {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
}

// Decoding state of one page: blanks become spaces, inverted runs brackets.
class PageWriter {
public:
    void blank_column() { ++blank_; }
    void glyph(const std::string& text, bool inverted) {
        // Pending blanks go out first, and they close an open bracket. The comparison after that
        // therefore sees the state following the gap, and an inverted glyph behind a gap opens a
        // new bracket.
        spaces();
        if (inverted != inverted_) out_ += inverted ? "[" : "]";
        inverted_ = inverted;
        out_ += text;
    }
    void junk() {
        spaces();
        close();
        // Neighbouring unreadable columns merge into one block; a blank column between them starts
        // another.
        if (!ends_in_junk()) out_ += kJunk;
    }
    std::string finish() {
        // Blanks still pending are dropped here, so the text has no trailing spaces. Inverted
        // spaces stay, being inside the bracket.
        close();
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        return out_;
    }

private:
    static constexpr const char* kJunk = "\u2592"; // a shaded block
    bool ends_in_junk() const {
        std::string junk = kJunk;
        return out_.size() >= junk.size() &&
               out_.compare(out_.size() - junk.size(), junk.size(), junk) == 0;
    }
    void spaces() {
        if (blank_ == 0) return;
        close();
        // Rounded to whole cells, but at least one space: 1 to 8 blank columns give one, 9 give
        // two. A glyph's own gap column is not among them, as it was consumed with the cell.
        int n = (blank_ + kSmallCell / 2) / kSmallCell;
        out_.append(size_t(n > 0 ? n : 1), ' ');
        blank_ = 0;
    }
    void close() {
        if (inverted_) out_ += ']';
        inverted_ = false;
    }
    std::string out_;
    int blank_ = 0;
    bool inverted_ = false;
};

} // namespace

// Capital Cyrillic letters fold onto the rows of the small ones: U+0412 and U+0432 both give row
// 97. On a character without a row it returns false with that character in bad, and rows holds
// what came before it.
bool lcd_glyph_rows(const std::string& utf8, std::vector<int>& rows, std::string& bad) {
    rows.clear();
    for (size_t k = 0; k < utf8.size();) {
        unsigned char b = uint8_t(utf8[k]);
        if (b >= 0x20 && b < 0x7F) {
            rows.push_back(b - 0x20);
            ++k;
            continue;
        }
        unsigned code = 0;
        size_t length = 1;
        if ((b & 0xE0) == 0xC0 && k + 1 < utf8.size()) {
            code = ((b & 0x1Fu) << 6) | (uint8_t(utf8[k + 1]) & 0x3Fu);
            length = 2;
        }
        if (code >= 0x430 && code < 0x430 + kLetters)
            rows.push_back(kFirstCyrillicRow + int(code - 0x430));
        else if (code >= 0x410 && code < 0x410 + kLetters)
            rows.push_back(kFirstCyrillicRow + int(code - 0x410));
        else {
            // The continuation bytes go along, so that bad holds the character whole.
            size_t end = k + 1;
            while (end < utf8.size() && (uint8_t(utf8[end]) & 0xC0) == 0x80) ++end;
            bad = utf8.substr(k, end - k);
            return false;
        }
        k += length;
    }
    return true;
}

int lcd_find_text(const std::vector<int>& rows, int page) {
    // Big digits are tried only for a text of digits, spaces and points, and only where a page
    // lies below for their lower half. The result is the leftmost column, the small font being
    // tried first at each.
    bool digits = !rows.empty();
    for (int row : rows) digits = digits && (digit_of(row) != -2 || row == kPointRow);
    for (int x = 0; x < kLcdColumns; ++x)
        for (bool inverted : {false, true}) {
            if (text_at(rows, page, x, false, inverted)) return x;
            if (digits && page + 1 < kLcdPages && text_at(rows, page, x, true, inverted)) return x;
        }
    return -1;
}

std::string lcd_page_text(int page) {
    PageWriter out;
    for (int x = 0; x < kLcdColumns;) {
        bool found = false;
        for (bool inverted : {false, true}) {
            // A fully lit cell is a space within inverted text. It needs its own test because the
            // decoding order has no row 0.
            if (inverted && small_cell_at(0, page, x, true)) {
                out.glyph(" ", true);
                found = true;
            }
            for (size_t k = 0; !found && k < decoding_order().size(); ++k)
                if (small_cell_at(decoding_order()[k], page, x, inverted)) {
                    out.glyph(utf8_of_row(decoding_order()[k]), inverted);
                    found = true;
                }
            if (found) break;
        }
        if (found) {
            x += kSmallCell;
        } else {
            // Reached only when no glyph starts at this column; a glyph may itself begin with an
            // empty column. Decoding then resumes one column on, so text need not sit on a grid of
            // cells.
            if (lcd_byte(page, x) == 0)
                out.blank_column();
            else
                out.junk();
            ++x;
        }
    }
    return out.finish();
}

// Normal and inverted digits read alike, without brackets. Columns that match nothing, however
// many, become one space between digits, and none at the start or before a point.
std::string lcd_big_digits(int page) {
    if (page + 1 >= kLcdPages) return "";
    std::string out;
    bool gap = false;
    for (int x = 0; x < kLcdColumns;) {
        // A point counts only after a first digit, so a small "_" further left is not taken for
        // one.
        if (!out.empty() && (big_point_at(page, x, false) || big_point_at(page, x, true))) {
            out += '.';
            gap = false;
            x += kSmallCell;
            continue;
        }
        int digit = -1;
        for (int d = 0; d < 10 && digit < 0; ++d)
            if (big_cell_at(d, page, x, false) || big_cell_at(d, page, x, true)) digit = d;
        if (digit < 0) {
            gap = true;
            ++x;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += char('0' + digit);
        x += kBigCell;
    }
    return out;
}

std::vector<LcdTextLine> lcd_text_lines() {
    std::vector<LcdTextLine> lines;
    for (int page = 0; page < kLcdPages; ++page) {
        LcdTextLine line{page, lcd_page_text(page), lcd_big_digits(page)};
        // A page is left out when both decoders find nothing on it.
        if (line.small.find_first_not_of(' ') != std::string::npos || !line.big.empty())
            lines.push_back(line);
    }
    return lines;
}

namespace {

// The screens' words as the decoder gives them (small letters), the longer
// phrases first so that they win over their words.
const std::pair<const char*, const char*> kGlossary[] = {
    {"лаб блок питания", "lab power supply"},
    {"источник напр", "voltage source"},
    {"источник тока", "current source"},
    {"установ защиты", "protection setup"},
    {"генератор част", "generator frequency"},
    {"установ скважн", "duty setup"},
    {"уст пост ток", "set constant current"},
    {"уст триг защ", "set trip protection"},
    {"сброс заряда", "reset charge"},
    {"генератор включ", "generator on"},
    {"генератор выключ", "generator off"},
    {"перегрев", "overheat"},
    {"огр ток", "current limit"},
    {"вкючался", "switched on"}, // the firmware's own spelling
    {"включалось", "switched on"},
    {"скважность", "duty"},
    {"триггер", "trip"},
    {"напр", "voltage"},
    {"ток", "current"},
    {"раз", "times"},
    {"мач", "mAh"},
    {"выкл", "off"},
    {"вкл", "on"},
    {"гц", "Hz"},
    {"ом", "ohm"},
    {"в", "V"}, // the volts' letter
    {"с", "C"}, // and the degrees' (the glyphs are the Latin letters')
};

bool letter_at(const std::string& text, size_t at) {
    if (at >= text.size()) return false;
    unsigned char ch = static_cast<unsigned char>(text[at]);
    // Bytes are tested, not characters: D0 and D1 lead the Cyrillic letters, and the byte before a
    // word may be the second half of one.
    return std::isalpha(ch) || ch == 0xD0 || ch == 0xD1 || (ch & 0xC0) == 0x80;
}

} // namespace

// Only whole words are replaced: "ток" becomes "current", but not inside "тока". Digits and
// brackets are not letters, so "12в" gives "12V" and "[вкл]" gives "[on]". What the glossary lacks
// is copied as it is.
std::string lcd_text_in_english(const std::string& decoded) {
    std::string out;
    for (size_t at = 0; at < decoded.size();) {
        bool word_start = at == 0 || !letter_at(decoded, at - 1);
        bool replaced = false;
        for (const auto& [russian, english] : kGlossary) {
            std::string phrase = russian;
            if (!word_start || decoded.compare(at, phrase.size(), phrase) != 0 ||
                letter_at(decoded, at + phrase.size()))
                continue;
            out += english;
            at += phrase.size();
            replaced = true;
            break;
        }
        if (replaced) continue;
        // Copies a whole character, so that the next comparison never starts in the middle of one.
        do out += decoded[at++];
        while (at < decoded.size() && (decoded[at] & 0xC0) == 0x80);
    }
    return out;
}

} // namespace sim
