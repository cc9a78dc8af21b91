#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 a code point at a time, for the converters that keep text as UTF-8 bytes (code page 950,
// the data packets) and so never pass through QString. Inline: they run once a character.
namespace platform::utf8 {

// Writes the UTF-8 form of c, a code point that is no surrogate, at o (room for 4 bytes) and
// returns the end of what it wrote.
inline char* write(char* o, char32_t c)
{
    if (c < 0x80) {
        *o++ = char(c);
    } else if (c < 0x800) {
        *o++ = char(0xC0 | (c >> 6));
        *o++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    } else {
        *o++ = char(0xF0 | (c >> 18));
        *o++ = char(0x80 | ((c >> 12) & 0x3F));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
        *o++ = char(0x80 | (c & 0x3F));
    }
    return o;
}

// Appends the UTF-8 form of c, a code point that is no surrogate.
inline void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
        return;
    }
    char bytes[4];
    out.append(bytes, std::size_t(write(bytes, c) - bytes));
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point in c; 0 when the bytes
// there are no such sequence (overlong forms, surrogates and a sequence cut off included).
inline std::size_t sequenceAt(std::string_view s, std::size_t i, char32_t& c)
{
    const auto byte = [&](std::size_t k) { return std::uint8_t(s[k]); };
    const std::uint8_t b0 = byte(i);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, min = 0x80, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, min = 0x800, c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, min = 0x10000, c = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() - i < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (byte(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

} // namespace platform::utf8
