#include "XmlPacketText.h"

#include "Cp950.h"
#include "Utf8.h"

#include <QByteArrayView>

#include <charconv>

namespace platform::packet {
namespace {

// Resolves the reference starting with the "&" at raw[i] into out; returns the index after its
// ";". Only the five predefined entities exist: a packet declares none of its own.
std::size_t resolveReference(std::string_view raw, std::size_t i, std::string& out)
{
    constexpr std::size_t kLongest = 32; // "&#x" with leading zeros; keeps a stray "&" cheap
    const std::size_t semi = raw.substr(i, kLongest).find(';');
    if (semi == std::string_view::npos)
        refuse();
    const std::string_view body = raw.substr(i + 1, semi - 1);
    if (body.size() > 1 && body[0] == '#') {
        const bool hex = body[1] == 'x';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        std::uint32_t c = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            refuse();
        // Control characters are taken as references (this writer uses them); NUL never.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            refuse();
        utf8::append(out, c);
    } else if (body == "amp") {
        out.push_back('&');
    } else if (body == "lt") {
        out.push_back('<');
    } else if (body == "gt") {
        out.push_back('>');
    } else if (body == "quot") {
        out.push_back('"');
    } else if (body == "apos") {
        out.push_back('\'');
    } else {
        refuse();
    }
    return i + semi + 1;
}

} // namespace

void decodeValue(std::string_view raw, Charset charset, std::string& out)
{
    out.clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = std::uint8_t(raw[i]);
        if (kPlainByte[c]) {
            std::size_t end = i + 1;
            while (end < raw.size() && kPlainByte[std::uint8_t(raw[end])])
                ++end;
            out.append(raw.substr(i, end - i));
            i = end;
        } else if (c == '&') {
            i = resolveReference(raw, i, out);
        } else if (c < 0x20) {
            if (c != '\r' && c != '\n' && c != '\t')
                refuse();
            out.push_back(' ');
            i += c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
        } else if (charset == Charset::Utf8) {
            // The characters up to the next ASCII byte, each checked, then taken together.
            std::size_t end = i;
            while (end < raw.size() && std::uint8_t(raw[end]) >= 0x80) {
                char32_t u;
                const std::size_t len = utf8::sequenceAt(raw, end, u);
                if (len == 0)
                    refuse();
                end += len;
            }
            out.append(raw.substr(i, end - i));
            i = end;
        } else {
            // Characters up to the next reference or control character, which no trail byte
            // can be (trail bytes are 0x40 and up): a lead byte before one is cut off.
            std::size_t end = i + 1;
            while (end < raw.size() && std::uint8_t(raw[end]) >= 0x20 && raw[end] != '&')
                ++end;
            if (!cp950::appendDecoded(out, raw.substr(i, end - i)))
                refuse();
            i = end;
        }
    }
}

bool validText(std::string_view text, Charset charset)
{
    if (charset == Charset::Utf8)
        return QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8();
    return cp950::isValid(text);
}

} // namespace platform::packet
