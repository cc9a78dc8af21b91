#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The text of the XML data packet, shared by its readers and its writer: names compared the way
// packets spell them, and attribute values turned from the packet's bytes into UTF-8 text.
namespace platform::packet {

// Thrown inside the readers when the bytes are no packet; readXmlPacket turns it into the
// failure its caller sees.
struct NotAPacket {};

[[noreturn]] inline void refuse()
{
    throw NotAPacket{};
}

// The charsets a packet is read in as its bytes stand; a packet in any other is turned into
// UTF-8 first.
enum class Charset { Utf8, Cp950 };

inline char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Turns the bytes of an attribute value into UTF-8 text in out: characters of the packet's
// charset first, references after. Raw TAB, CR and LF become blanks (CR LF one blank), as XML's
// attribute-value normalisation has it; control characters, bytes invalid in the charset and
// unknown references refuse the packet.
void decodeValue(std::string_view raw, Charset charset, std::string& out);

// Whether text is made of its charset's characters: valid UTF-8, or code page 950.
bool validText(std::string_view text, Charset charset);

// Bytes an attribute value can hold as they are; anything else goes through decodeValue.
inline constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[std::size_t(c)] = c != '&';
    return plain;
}();

// The text of a parsed attribute value: the bytes themselves when they are plain ASCII (most
// values, so most values are never copied), otherwise decoded into scratch.
inline std::string_view valueText(const char* raw, Charset charset, std::string& scratch)
{
    std::size_t n = 0;
    while (kPlainByte[std::uint8_t(raw[n])])
        ++n;
    if (raw[n] == '\0')
        return std::string_view(raw, n);
    n += std::strlen(raw + n);
    decodeValue(std::string_view(raw, n), charset, scratch);
    return scratch;
}

// The same for a value not ended by a NUL, as the packet stream reads them.
inline std::string_view valueText(std::string_view raw, Charset charset, std::string& scratch)
{
    for (const char c : raw) {
        if (!kPlainByte[std::uint8_t(c)]) {
            decodeValue(raw, charset, scratch);
            return scratch;
        }
    }
    return raw;
}

// A value its reader has already found to be plain bytes throughout: its text as it stands.
struct PlainValue {
    std::string_view text;
};

inline std::string_view valueText(PlainValue raw, Charset, std::string&)
{
    return raw.text;
}

} // namespace platform::packet
