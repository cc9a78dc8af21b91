#include "Cp950.h"

#include "Cp950Table.h"
#include "Dialogs.h"
#include "Failure.h"
#include "Utf8.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <vector>

namespace platform::cp950 {
namespace {

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Stateless: a lead byte cut off at the end of the input is reported as an error instead of
// being kept back for a next call that never comes.
constexpr auto kFlags = QStringConverter::Flag::Stateless;

[[noreturn]] void failUnavailable()
{
    throw Failure(u"Code page 950 converter is not available"_qs);
}

// A text in a message is a line of it: the rest of a text of any length is no help in finding
// the character, and a message box lays out every character it is given.
constexpr qsizetype kQuotedChars = 80;

[[noreturn]] void failInvalid(QByteArrayView bytes)
{
    throw Failure(u"Invalid code page 950 text: "_qs + shortened(decodeLenient(bytes), kQuotedChars));
}

// Names the first character the code page lacks, and where it stands.
[[noreturn]] void failUnwritable(QStringView text)
{
    const Cp950Table& table = Cp950Table::instance();
    qsizetype at = 0;
    while (at < text.size() && (text[at].unicode() < 0x80 || table.fromUnicode(text[at].unicode()) != 0))
        ++at;
    at = std::min(at, text.size() - 1);
    const char32_t character = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()
                                   ? QChar::surrogateToUcs4(text[at], text[at + 1])
                                   : text[at].unicode();
    throw Failure(
        u"Text cannot be written in code page 950: character %1 of \"%2\" (U+%3) is not in it"_qs.arg(at + 1).arg(
            shortened(text.toString(), kQuotedChars),
            QString::number(character, 16).toUpper().rightJustified(4, u'0')));
}

// The one reading of code page 950 bytes: each character goes to put as its UTF-16 unit (the
// code page has none outside the BMP). Returns where the first byte that starts no character
// stands (a lead byte cut off at the end included), or size when every byte was taken.
template <typename Put>
std::size_t readChars(const char* data, std::size_t size, Put&& put)
{
    const Cp950Table& table = Cp950Table::instance();
    for (std::size_t i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            put(char16_t(c));
            ++i;
            continue;
        }
        unsigned code = c;
        std::size_t len = 1;
        if (Cp950Table::isLead(c)) {
            if (i + 1 == size)
                return i;
            code = code << 8 | static_cast<unsigned char>(data[i + 1]);
            len = 2;
        }
        const char16_t u = table.toUnicode(code);
        if (u == 0)
            return i;
        put(u);
        i += len;
    }
    return size;
}

// The one writing of a character: its one or two bytes appended to out; false, with nothing
// appended, when the code page has no code for it.
template <typename Bytes>
bool appendCode(const Cp950Table& table, Bytes& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
        return true;
    }
    const std::uint16_t code = table.fromUnicode(c);
    if (code == 0)
        return false;
    if (code > 0xFF)
        out.push_back(char(code >> 8));
    out.push_back(char(code & 0xFF));
    return true;
}

} // namespace

QByteArray encode(QStringView text)
{
    if (isAscii(text))
        return text.toLatin1();
    const Cp950Table& table = Cp950Table::instance();
    if (!table.valid())
        failUnavailable();
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text)
        if (!appendCode(table, out, c.unicode()))
            failUnwritable(text);
    return out;
}

QString decode(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (!Cp950Table::instance().valid())
        failUnavailable();
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* o = out.data();
    const auto size = std::size_t(bytes.size());
    if (readChars(bytes.data(), size, [&](char16_t u) { *o++ = QChar(u); }) != size)
        failInvalid(bytes);
    out.truncate(o - out.constData());
    return out;
}

QByteArray encodeUtf8(std::string_view utf8)
{
    QByteArrayView view(utf8.data(), qsizetype(utf8.size()));
    if (isAscii(view))
        return view.toByteArray();
    std::string out;
    out.reserve(utf8.size());
    if (appendEncoded(out, utf8) == utf8.size())
        return QByteArray(out.data(), qsizetype(out.size()));
    failUnwritable(QString::fromUtf8(view));
}

std::string decodeToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    if (appendDecoded(out, bytes))
        return out;
    if (!Cp950Table::instance().valid())
        failUnavailable();
    failInvalid(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

bool appendDecoded(std::string& out, std::string_view bytes)
{
    return readChars(bytes.data(), bytes.size(), [&](char16_t u) { utf8::append(out, u); }) == bytes.size();
}

std::size_t appendEncoded(std::string& out, std::string_view utf8)
{
    const Cp950Table& table = Cp950Table::instance();
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c;
        const std::size_t len = utf8::sequenceAt(utf8, i, c);
        if (len == 0 || !appendCode(table, out, c))
            break;
        i += len;
    }
    return i;
}

std::size_t appendEncoded(QByteArray& out, std::string_view utf8)
{
    const Cp950Table& table = Cp950Table::instance();
    const qsizetype start = out.size();
    out.resize(start + qsizetype(utf8.size()));
    char* const begin = out.data() + start;
    char* o = begin;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            *o++ = char(b);
            ++i;
            continue;
        }
        char32_t c;
        const std::size_t len = utf8::sequenceAt(utf8, i, c);
        const std::uint16_t code = len == 0 ? 0 : table.fromUnicode(c);
        if (code == 0)
            break;
        if (code > 0xFF)
            *o++ = char(code >> 8);
        *o++ = char(code & 0xFF);
        i += len;
    }
    out.truncate(start + (o - begin));
    return i;
}

void appendEncoded(QByteArray& out, QStringView text)
{
    const Cp950Table& table = Cp950Table::instance();
    const qsizetype start = out.size();
    out.resize(start + 2 * text.size());
    char* const begin = out.data() + start;
    char* o = begin;
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            *o++ = char(c.unicode());
            continue;
        }
        const std::uint16_t code = table.fromUnicode(c.unicode());
        if (code == 0) {
            out.truncate(start);
            failUnwritable(text);
        }
        if (code > 0xFF)
            *o++ = char(code >> 8);
        *o++ = char(code & 0xFF);
    }
    out.truncate(start + (o - begin));
}

QString decodeDecodable(QByteArrayView bytes, bool& whole)
{
    whole = true;
    QString out;
    out.reserve(bytes.size());
    auto rest = std::size_t(bytes.size());
    const char* data = bytes.data();
    while (rest > 0) {
        const std::size_t taken = readChars(data, rest, [&](char16_t u) { out += QChar(u); });
        if (taken == rest)
            break;
        whole = false;
        const auto lead = static_cast<unsigned char>(data[taken]);
        const auto trail = taken + 1 < rest ? static_cast<unsigned char>(data[taken + 1]) : 0u;
        const bool pair =
            Cp950Table::isLead(lead) && ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
        const std::size_t skipped = taken + (pair ? 2 : 1);
        data += skipped;
        rest -= skipped;
    }
    return out;
}

bool isValid(std::string_view bytes)
{
    return readChars(bytes.data(), bytes.size(), [](char16_t) {}) == bytes.size();
}

QString decodeLenient(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder("Big5", kFlags);
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

namespace {

// The bytes the character at text[i] takes, and how many units of text it spans. Two of code
// page 950's characters above ASCII take one byte (those of 0x80 and 0xFF); every other one,
// and one the code page cannot hold, takes two.
std::pair<int, qsizetype> widthAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.unicode() < 0x80)
        return {1, 1};
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {2, 2};
    const std::uint16_t code = Cp950Table::instance().fromUnicode(c.unicode());
    return {code != 0 && code <= 0xFF ? 1 : 2, 1};
}

} // namespace

int byteLength(QStringView text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [width, step] = widthAt(text, i);
        n += width;
        i += step;
    }
    return n;
}

QStringView cutToBytes(QStringView text, int maxBytes)
{
    int n = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const auto [width, step] = widthAt(text, i);
        if (n + width > maxBytes)
            break;
        n += width;
        i += step;
    }
    return text.first(i);
}

} // namespace platform::cp950

namespace platform {
namespace {

struct CodeRange {
    unsigned first;
    unsigned last;
};

constexpr CodeRange kSharedCodes[] = {
#include "Cp950Codes.inc"
};

bool isTrail(unsigned c)
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
}

// Whether the code is in the list the gateway reads too.
bool isSharedCode(unsigned code)
{
    if (code > 0xFF && !isTrail(code & 0xFF))
        return false;
    return std::any_of(std::begin(kSharedCodes), std::end(kSharedCodes),
                       [&](const CodeRange& r) { return code >= r.first && code <= r.last; });
}

} // namespace

const Cp950Table& Cp950Table::instance()
{
    static const Cp950Table table;
    return table;
}

Cp950Table::Cp950Table()
{
    // A converter's error flag stays set once raised, so every try gets a fresh one.
    auto decode = [](QByteArrayView bytes, QString& out) {
        QStringDecoder decoder("Big5", QStringConverter::Flag::Stateless);
        if (!decoder.isValid())
            return false;
        out = decoder.decode(bytes);
        return !decoder.hasError();
    };
    m_valid = QStringDecoder("Big5", QStringConverter::Flag::Stateless).isValid() &&
              QStringEncoder("Big5", QStringConverter::Flag::Stateless).isValid();
    if (!m_valid)
        return;
    QString text;
    for (unsigned single : {0x80u, 0xFFu}) {
        const char byte = char(single);
        if (decode(QByteArrayView(&byte, 1), text) && text.size() == 1)
            m_toUnicode[single] = text[0].unicode();
    }
    // A whole lead byte's row at once; a row holding undefined codes again code by code.
    std::vector<unsigned> codes;
    QByteArray row;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        codes.clear();
        row.clear();
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1)
                continue;
            codes.push_back(lead << 8 | trail);
            row.append(char(lead)).append(char(trail));
        }
        if (decode(row, text) && text.size() == qsizetype(codes.size())) {
            for (std::size_t i = 0; i < codes.size(); ++i)
                m_toUnicode[codes[i]] = text[qsizetype(i)].unicode();
            continue;
        }
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (decode(row.sliced(qsizetype(i) * 2, 2), text) && text.size() == 1)
                m_toUnicode[codes[i]] = text[0].unicode();
    }
    // The converter's codes that are no characters for the gateway are none here either.
    for (unsigned code = 0x80; code < 0x10000; ++code)
        if (!isSharedCode(code))
            m_toUnicode[code] = 0;
    // A few characters have two codes; take the one the encoder writes.
    for (unsigned code = 0x80; code < 0x10000; ++code) {
        const char16_t u = m_toUnicode[code];
        if (u == 0)
            continue;
        if (m_fromUnicode[u] == 0) {
            m_fromUnicode[u] = std::uint16_t(code);
            continue;
        }
        QStringEncoder encoder("Big5", QStringConverter::Flag::Stateless);
        const QByteArray b = encoder.encode(QStringView(&u, 1));
        if (b.size() == 2 && (unsigned(std::uint8_t(b[0])) << 8 | std::uint8_t(b[1])) == code)
            m_fromUnicode[u] = std::uint16_t(code);
    }
}

} // namespace platform
