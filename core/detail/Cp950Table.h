#pragma once

#include <array>
#include <cstdint>

namespace platform {

// Code page 950 as two tables, taken once from the converter the text functions of Cp950.h
// stand on, so that text is converted byte by byte instead of through a converter call each.
// Every mapping is the converter's own, code for code, for the codes of the list the gateway
// reads too (central/lib/Cp950Codes.inc); the converter's other codes are no characters here.
class Cp950Table {
public:
    static const Cp950Table& instance();

    // False when the converter is missing; the tables are then empty.
    bool valid() const { return m_valid; }
    static bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
    // The character of a single byte, or of lead << 8 | trail; 0 for bytes that are no character.
    char16_t toUnicode(unsigned code) const { return m_toUnicode[code]; }
    // The code of a character, 0 when it has none; codes above 0xFF take two bytes.
    std::uint16_t fromUnicode(char32_t c) const { return c < 0x10000 ? m_fromUnicode[c] : 0; }

private:
    Cp950Table();

    bool m_valid = false;
    std::array<char16_t, 0x10000> m_toUnicode{};
    std::array<std::uint16_t, 0x10000> m_fromUnicode{};
};

} // namespace platform
