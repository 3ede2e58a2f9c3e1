// Texts of the system, written readably in the source and turned into their
// Windows-1251 bytes at compile time: TXT("выкл") is a zero-terminated byte
// string in read-only memory. A character outside the display's character
// set (printable ASCII and the small Cyrillic letters) fails the build.
#pragma once

#include <stddef.h>

namespace cp1251 {

template <size_t N> struct Utf8 {
    char s[N];
    consteval Utf8(const char (&text)[N]) {
        for (size_t k = 0; k < N; ++k) s[k] = text[k];
    }
};

// Not constexpr: calling it at compile time stops the build.
void character_outside_the_display_character_set();

struct Decoded {
    unsigned code;
    size_t length;
};

constexpr Decoded decode(const char* s) {
    unsigned char b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return {b, 1};
    if ((b & 0xE0) == 0xC0)
        return {((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[1]) & 0x3Fu), 2};
    character_outside_the_display_character_set();
    return {0, 0};
}

constexpr char encode(unsigned code) {
    if (code >= 0x20 && code <= 0x7E) return static_cast<char>(code);
    if (code >= 0x430 && code <= 0x44F) return static_cast<char>(0xE0 + (code - 0x430));
    character_outside_the_display_character_set();
    return 0;
}

template <size_t N> constexpr size_t encoded_length(const Utf8<N>& text) {
    size_t n = 0;
    for (size_t k = 0; text.s[k] != 0; k += decode(text.s + k).length) ++n;
    return n;
}

template <size_t L> struct Bytes { char data[L + 1]; };

template <Utf8 Text> struct Encoded {
    static constexpr Bytes<encoded_length(Text)> bytes = [] {
        Bytes<encoded_length(Text)> out{};
        size_t n = 0;
        for (size_t k = 0; Text.s[k] != 0;) {
            Decoded d = decode(Text.s + k);
            out.data[n++] = encode(d.code);
            k += d.length;
        }
        out.data[n] = 0;
        return out;
    }();
};

} // namespace cp1251

#define TXT(text) (::cp1251::Encoded<::cp1251::Utf8(text)>::bytes.data)
