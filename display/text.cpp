#include "display/text.h"

#include "display/fonts.h"
#include "display/lcd.h"

char text[16];

namespace {

constexpr uint8_t kSmallCell = 6;
constexpr uint8_t kBigCell = 11;
constexpr uint8_t kCellsPerPage = 16;
constexpr int kBigHalf = 11; // bytes of one page of a big digit

// The small font's row for a text byte. The small Cyrillic letters land on
// the capitals' rows; bytes below the space and 0x80 have no glyph and draw
// a blank cell.
int glyph_row(uint8_t b) {
    if (b < 0x20 || b == 0x80) return 0;
    if (b < 0x80) return b - 0x20;
    return b - 0x81;
}

void send_small_glyph(int row, uint8_t mode) {
    for (int c = 0; c < 5; ++c) {
        int column = lcd_chars[row][c];
        lcd_send_data(mode ? ~column : column);
    }
    lcd_send_data(mode ? 0xFF : 0x00);
}

// The big digits are stored top pixel in bit 7; the display wants it in bit 0.
uint8_t bit_reversed(uint8_t b) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k) {
        r = uint8_t((r << 1) | (b & 1));
        b = uint8_t(b >> 1);
    }
    return r;
}

void send_big_half(const unsigned char* bytes, uint8_t mode) {
    for (int k = 0; k < kBigHalf; ++k) {
        int column = bytes ? bit_reversed(bytes[k]) : 0x00;
        lcd_send_data(mode ? ~column : column);
    }
}

void put_field(int value, uint8_t line, uint8_t last_cell, int cells, bool big) {
    itoa(value, text);
    if (big)
        LcdBigLine(text, line, field_column(value, last_cell, kBigCell, cells), 0);
    else
        put_text(text, line, field_column(value, last_cell, kSmallCell, cells));
}

} // namespace

void LcdPutLine(const char* data, uint8_t line, uint8_t clm, uint8_t mode) {
    lcd_gotoxy(clm, line);
    uint8_t chr_coutnt = 0;
    for (; *data != 0; ++data) {
        if (chr_coutnt > kCellsPerPage - 1) {
            chr_coutnt = 0;
            line = uint8_t(line + 1);
            clm = 0;
            lcd_gotoxy(clm, line);
        }
        send_small_glyph(glyph_row(uint8_t(*data)), mode);
        chr_coutnt = uint8_t(chr_coutnt + 1);
    }
}

void put_text(const char* data, uint8_t line, uint8_t clm) {
    LcdPutLine(data, line, clm, 0);
}

void LcdBigLine(const char* data, uint8_t line, uint8_t clm, uint8_t mode) {
    for (; *data != 0; ++data) {
        const unsigned char* digit = nullptr;
        if (*data >= '0' && *data <= '9') digit = lcd_big[*data - '0'];
        lcd_gotoxy(clm, line);
        send_big_half(digit, mode);
        lcd_gotoxy(clm, uint8_t(line + 1));
        send_big_half(digit ? digit + kBigHalf : nullptr, mode);
        clm = uint8_t(clm + kBigCell);
    }
}

void itoa(int n, char* s) {
    // The digits come from the value's non-positive mirror, which holds the
    // most negative int too; a signed division by 10 truncates toward zero,
    // so ten times the quotient less the rest is the digit.
    int rest = n < 0 ? n : -n;
    int k = 0;
    do {
        int tenth = rest / 10;
        s[k++] = char('0' + tenth * 10 - rest);
        rest = tenth;
    } while (rest != 0);
    if (n < 0) s[k++] = '-';
    s[k] = 0;
    reverse(s);
}

void reverse(char* s) {
    int j = 0;
    while (s[j] != 0) ++j;
    for (int k = 0, m = j - 1; k < m; ++k, --m) {
        char c = s[k];
        s[k] = s[m];
        s[m] = c;
    }
}

uint8_t field_column(int value, uint8_t last_cell, uint8_t cell_width, int cells) {
    int chars = 1;
    for (int limit = 9; chars < cells && value > limit; limit = limit * 10 + 9) {
        ++chars;
        if (chars == 10) break; // no int has more digits
    }
    return uint8_t(last_cell - (chars - 1) * cell_width);
}

void put_small_field(int value, uint8_t line, uint8_t last_cell, int cells) {
    put_field(value, line, last_cell, cells, false);
}

void put_big_field(int value, uint8_t line, uint8_t last_cell, int cells) {
    put_field(value, line, last_cell, cells, true);
}
