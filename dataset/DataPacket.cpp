#include "DataPacket.h"

#include "Cp950.h"
#include "Cp950Table.h"
#include "DraftFile.h"
#include "Failure.h"

#include <QDate>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace platform {
namespace {

// Thrown inside the reader when the bytes are no packet; loadDataPacket turns it into the
// failure its caller sees.
struct NotAPacket {};

[[noreturn]] void refuse()
{
    throw NotAPacket{};
}

// ---------------------------------------------------------------- code page 950

// Values are converted byte by byte through the tables the text functions use.
using Cp950 = Cp950Table;

// ---------------------------------------------------------------- UTF-8

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when the bytes
// there are no such sequence (overlong forms and surrogates included).
std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t& c)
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

// ---------------------------------------------------------------- reading values

enum class Charset { Utf8, Cp950 };

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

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
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            refuse();
        // Control characters are taken as references (this writer uses them); NUL never.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            refuse();
        appendUtf8(out, c);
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

// Turns the bytes of an attribute value into UTF-8 text: characters of the packet's charset
// first, references after. Raw TAB, CR and LF become blanks (CR LF one blank), as XML's
// attribute-value normalisation has it; control characters, bytes invalid in the charset and
// unknown references refuse the packet.
void decodeValue(std::string_view raw, Charset charset, std::string& out)
{
    out.clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = std::uint8_t(raw[i]);
        if (c >= 0x20 && c < 0x80) {
            if (c == '&') {
                i = resolveReference(raw, i, out);
            } else {
                out.push_back(char(c));
                ++i;
            }
        } else if (c < 0x20) {
            if (c != '\r' && c != '\n' && c != '\t')
                refuse();
            out.push_back(' ');
            i += c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
        } else if (charset == Charset::Utf8) {
            char32_t u;
            const std::size_t len = utf8Sequence(raw, i, u);
            if (len == 0)
                refuse();
            out.append(raw.substr(i, len));
            i += len;
        } else {
            unsigned code = c;
            std::size_t len = 1;
            if (Cp950::isLead(c)) {
                if (i + 1 >= raw.size())
                    refuse();
                code = c << 8 | std::uint8_t(raw[i + 1]);
                len = 2;
            }
            const char16_t u = Cp950::instance().toUnicode(code);
            if (u == 0)
                refuse();
            appendUtf8(out, u);
            i += len;
        }
    }
}

// Bytes an attribute value can hold as they are; anything else goes through decodeValue.
constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[std::size_t(c)] = c != '&';
    return plain;
}();

// The text of a parsed attribute value: the bytes themselves when they are plain ASCII (most
// values, so most values are never copied), otherwise decoded into scratch.
std::string_view valueText(const char* raw, Charset charset, std::string& scratch)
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
std::string_view valueText(std::string_view raw, Charset charset, std::string& scratch)
{
    for (const char c : raw) {
        if (!kPlainByte[std::uint8_t(c)]) {
            decodeValue(raw, charset, scratch);
            return scratch;
        }
    }
    return raw;
}

// UTF-8 text in code page 950 bytes; false when a character has no code there.
bool toCp950(std::string_view utf8, std::string& out)
{
    out.clear();
    const Cp950& cp950 = Cp950::instance();
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        const std::size_t len = utf8Sequence(utf8, i, c);
        if (len == 0)
            return false;
        i += len;
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        const std::uint16_t code = cp950.fromUnicode(c);
        if (code == 0)
            return false;
        if (code > 0xFF)
            out.push_back(char(code >> 8));
        out.push_back(char(code & 0xFF));
    }
    return true;
}

// ---------------------------------------------------------------- dates

// A date and/or time of day read from text.
struct Stamp {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
    bool hasDate = false, hasTime = false;
};

// Reads the packet's forms ("19950202", "19950202T01:05:03000", "10:00:00000") and the display
// form ("1995/02/02 01:05:03.000"); "-" may separate the date's parts, "T" or a blank the date
// from the time, "." the milliseconds, and seconds may be left out.
bool parseStamp(std::string_view text, Stamp& st)
{
    text = trimmed(text);
    std::size_t pos = 0;
    const auto digitAt = [&](std::size_t k) {
        return k < text.size() && text[k] >= '0' && text[k] <= '9';
    };
    // Up to maxCount digits, at least minCount.
    const auto number = [&](std::size_t minCount, std::size_t maxCount, int& out) {
        std::size_t count = 0;
        out = 0;
        while (count < maxCount && digitAt(pos)) {
            out = out * 10 + (text[pos] - '0');
            ++pos;
            ++count;
        }
        return count >= minCount;
    };
    const auto expect = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };

    st = Stamp{};
    const bool timeOnly = text.size() > 2 && (text[1] == ':' || text[2] == ':');
    if (!timeOnly) {
        if (!number(4, 4, st.year))
            return false;
        if (pos < text.size() && (text[pos] == '/' || text[pos] == '-')) {
            const char sep = text[pos++];
            if (!number(1, 2, st.month) || !expect(sep) || !number(1, 2, st.day))
                return false;
        } else if (!number(2, 2, st.month) || !number(2, 2, st.day)) {
            return false;
        }
        if (!QDate::isValid(st.year, st.month, st.day))
            return false;
        st.hasDate = true;
        if (pos == text.size())
            return true;
        if (!expect('T') && !expect(' '))
            return false;
    }
    if (!number(1, 2, st.hour) || !expect(':') || !number(2, 2, st.minute))
        return false;
    if (expect(':')) {
        if (!number(2, 2, st.second))
            return false;
        const bool dot = expect('.');
        const std::size_t from = pos;
        if (!number(dot ? 1 : 0, 3, st.msec))
            return false;
        for (std::size_t k = pos - from; k < 3 && k > 0; ++k)
            st.msec *= 10; // ".5" is 500 ms
    }
    st.hasTime = true;
    return pos == text.size() && st.hour < 24 && st.minute < 60 && st.second < 60;
}

bool isMidnight(const Stamp& st)
{
    return st.hour == 0 && st.minute == 0 && st.second == 0 && st.msec == 0;
}

void appendFormatted(std::string& out, const char* format, int a, int b, int c)
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, format, a, b, c);
    out.append(buf, std::size_t(n));
}

void appendDisplayTime(std::string& out, const Stamp& st)
{
    appendFormatted(out, "%02d:%02d:%02d", st.hour, st.minute, st.second);
    if (st.msec != 0)
        appendFormatted(out, ".%03d", st.msec, 0, 0);
}

// ---------------------------------------------------------------- field types

// How a field's attribute text becomes a stored value.
enum class Conversion : std::uint8_t {
    Text,
    Int,
    UInt8,
    UInt16,
    UInt32,
    Float,
    Boolean,
    Date,
    Time,
    DateTime,
    Base64,
};

struct TypeInfo {
    FieldType type;
    Conversion conversion;
};

bool isTextSubtype(std::string_view subtype)
{
    return equalsIgnoringCase(subtype, "Text") || equalsIgnoringCase(subtype, "WideText") ||
           equalsIgnoringCase(subtype, "Formatted") || equalsIgnoringCase(subtype, "Ole");
}

// The field type for a "fieldtype" and "SUBTYPE"; nullopt for nested details, which have no
// value in the row. Unknown types are kept as text.
std::optional<TypeInfo> typeOf(std::string_view fieldtype, std::string_view subtype)
{
    struct Entry {
        std::string_view name;
        TypeInfo info;
    };
    static constexpr Entry kTypes[] = {
        {"string", {FieldType::String, Conversion::Text}},
        {"string.uni", {FieldType::String, Conversion::Text}},
        {"i1", {FieldType::SmallInt, Conversion::Int}},
        {"i2", {FieldType::SmallInt, Conversion::Int}},
        {"i4", {FieldType::Integer, Conversion::Int}},
        {"i8", {FieldType::LargeInt, Conversion::Int}},
        {"ui1", {FieldType::Word, Conversion::UInt8}},
        {"ui2", {FieldType::Word, Conversion::UInt16}},
        {"ui4", {FieldType::LargeInt, Conversion::UInt32}},
        {"r4", {FieldType::Float, Conversion::Float}},
        {"r8", {FieldType::Float, Conversion::Float}},
        {"r10", {FieldType::Float, Conversion::Float}},
        {"fixed", {FieldType::Bcd, Conversion::Text}},
        {"fixedfmt", {FieldType::FmtBcd, Conversion::Text}},
        {"boolean", {FieldType::Boolean, Conversion::Boolean}},
        {"date", {FieldType::Date, Conversion::Date}},
        {"time", {FieldType::Time, Conversion::Time}},
        {"datetime", {FieldType::DateTime, Conversion::DateTime}},
        {"sqldatetime", {FieldType::TimeStamp, Conversion::DateTime}},
    };
    if (equalsIgnoringCase(fieldtype, "nested"))
        return std::nullopt;
    if (equalsIgnoringCase(fieldtype, "bin.hex"))
        return isTextSubtype(subtype) ? TypeInfo{FieldType::Memo, Conversion::Text}
                                      : TypeInfo{FieldType::Blob, Conversion::Base64};
    for (const Entry& e : kTypes) {
        if (!equalsIgnoringCase(fieldtype, e.name))
            continue;
        if (e.info.type == FieldType::Float && equalsIgnoringCase(subtype, "Money"))
            return TypeInfo{FieldType::Currency, Conversion::Float};
        return e.info;
    }
    return TypeInfo{FieldType::Unknown, Conversion::Text};
}

int parseWidth(std::string_view text)
{
    text = trimmed(text);
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0)
        return 0;
    return int(std::min<long long>(v, INT32_MAX));
}

bool parseInt(std::string_view text, std::int64_t& v)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool parseFloat(std::string_view text, double& v)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A FIELD as ROW elements refer to it.
struct Column {
    std::string rowName; // the attribute name in ROW elements, in the packet's bytes
    Conversion conversion;
};

void storeValue(RecordSet::Loader& loader, int field, Conversion conversion, std::string_view text)
{
    switch (conversion) {
    case Conversion::Text:
        return loader.setText(field, text);
    case Conversion::Int:
    case Conversion::UInt8:
    case Conversion::UInt16:
    case Conversion::UInt32: {
        text = trimmed(text);
        if (text.empty())
            return loader.setNull(field);
        std::int64_t v;
        if (!parseInt(text, v))
            refuse();
        // Some writers put unsigned values out as their signed bit pattern.
        if (v < 0 && conversion == Conversion::UInt8)
            v += 0x100;
        else if (v < 0 && conversion == Conversion::UInt16)
            v += 0x10000;
        else if (v < 0 && conversion == Conversion::UInt32)
            v += 0x100000000LL;
        return loader.setInt(field, v);
    }
    case Conversion::Float: {
        text = trimmed(text);
        if (text.empty())
            return loader.setNull(field);
        double v;
        if (!parseFloat(text, v))
            refuse();
        return loader.setFloat(field, v);
    }
    case Conversion::Boolean:
        text = trimmed(text);
        if (text.empty())
            return loader.setNull(field);
        if (equalsIgnoringCase(text, "true"))
            return loader.setInt(field, 1);
        if (equalsIgnoringCase(text, "false"))
            return loader.setInt(field, 0);
        refuse();
    case Conversion::Date:
    case Conversion::Time:
    case Conversion::DateTime: {
        if (trimmed(text).empty())
            return loader.setNull(field);
        Stamp st;
        const bool ok =
            parseStamp(text, st) && (conversion == Conversion::Time ? st.hasTime : st.hasDate);
        if (!ok)
            return loader.setText(field, text); // kept as it came
        std::string display;
        if (conversion != Conversion::Time)
            appendFormatted(display, "%04d/%02d/%02d", st.year, st.month, st.day);
        if (conversion == Conversion::Time ||
            (conversion == Conversion::DateTime && !isMidnight(st))) {
            if (!display.empty())
                display.push_back(' ');
            appendDisplayTime(display, st);
        }
        return loader.setText(field, display);
    }
    case Conversion::Base64: {
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        return loader.setText(field,
                              std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
    }
}

bool nameIs(const pugi::xml_node& node, std::string_view name)
{
    return equalsIgnoringCase(node.name(), name);
}

pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view name)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && nameIs(n, name))
            return n;
    return {};
}

// Reads FIELD elements, one at a time, into the loader's definitions and the columns the rows
// refer to. Each attribute's value is decoded, whatever its name.
class FieldsReader {
public:
    explicit FieldsReader(Charset charset) : m_charset(charset) {}

    void beginField()
    {
        m_attrname.clear();
        m_fieldname.clear();
        m_fieldtype.clear();
        m_subtype.clear();
        m_hasAttrname = m_hasFieldname = false;
        m_def = FieldDef();
    }

    // raw: the value as the document holds it, NUL-terminated or as a view.
    template <typename Raw>
    void attribute(std::string_view name, Raw raw)
    {
        const std::string_view value = valueText(raw, m_charset, m_scratch);
        if (equalsIgnoringCase(name, "attrname")) {
            m_attrname = value;
            m_hasAttrname = true;
        } else if (equalsIgnoringCase(name, "fieldname")) {
            m_fieldname = value;
            m_hasFieldname = !value.empty();
        } else if (equalsIgnoringCase(name, "fieldtype")) {
            m_fieldtype = value;
        } else if (equalsIgnoringCase(name, "subtype")) {
            m_subtype = value;
        } else if (equalsIgnoringCase(name, "width")) {
            m_def.size = parseWidth(value);
        } else if (equalsIgnoringCase(name, "decimals")) {
            m_def.decimals = parseWidth(value);
        } else if (equalsIgnoringCase(name, "required")) {
            m_def.required = equalsIgnoringCase(trimmed(value), "true");
        } else if (equalsIgnoringCase(name, "readonly")) {
            m_def.readOnly = equalsIgnoringCase(trimmed(value), "true");
        }
    }

    void endField()
    {
        if (!m_hasAttrname || m_attrname.empty())
            refuse();
        const std::optional<TypeInfo> type = typeOf(m_fieldtype, m_subtype);
        if (!type)
            return;
        m_def.type = type->type;
        m_def.name = QString::fromUtf8(m_hasFieldname ? m_fieldname : m_attrname);
        m_def.subtype = QString::fromUtf8(m_subtype);
        const QString key = m_def.name.toCaseFolded();
        if (m_names.contains(key))
            refuse();
        m_names.insert(key);

        Column column;
        column.conversion = type->conversion;
        if (m_charset == Charset::Utf8)
            column.rowName = m_attrname;
        else if (!toCp950(m_attrname, column.rowName))
            column.rowName.clear(); // no ROW attribute can carry that name: always null
        columns.push_back(std::move(column));
        defs.push_back(std::move(m_def));
    }

    std::vector<FieldDef> defs;
    std::vector<Column> columns;

private:
    Charset m_charset;
    std::string m_attrname, m_fieldname, m_fieldtype, m_subtype;
    bool m_hasAttrname = false, m_hasFieldname = false;
    FieldDef m_def;
    QSet<QString> m_names;
    std::string m_scratch;
};

// Reads the FIELD elements into the loader's definitions and the columns the rows refer to.
FieldsReader readFields(const pugi::xml_node& fields, Charset charset)
{
    FieldsReader reader(charset);
    for (pugi::xml_node node = fields.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element || !nameIs(node, "FIELD"))
            continue;
        reader.beginField();
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            reader.attribute(a.name(), a.value());
        reader.endField();
    }
    return reader;
}

// A RowState with bit 1 (before-image of a changed row) or 2 (deleted): not current data.
bool isStaleRow(std::string_view state)
{
    std::int64_t v = 0;
    return parseInt(trimmed(state), v) && (v & 3) != 0;
}

// Names are short: compared here rather than through a library call.
bool sameBytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Reads ROW elements, one at a time, into the loader's records.
class RowsReader {
public:
    RowsReader(FieldsReader&& fields, Charset charset)
        : m_columns(std::move(fields.columns)), m_loader(std::move(fields.defs)), m_charset(charset),
          m_count(int(m_columns.size()))
    {
        if (m_columns.empty())
            refuse();
        for (std::size_t i = 0; i < m_columns.size(); ++i)
            if (!m_columns[i].rowName.empty() && !m_byName.emplace(m_columns[i].rowName, int(i)).second)
                refuse();
    }

    void beginRow()
    {
        m_stale = false;
        m_next = 0; // attributes usually come in field order
    }

    // raw: the value as the document holds it, NUL-terminated or as a view.
    template <typename Raw>
    void attribute(std::string_view name, Raw raw)
    {
        int field = -1;
        if (m_next < m_count && sameBytes(name, m_columns[std::size_t(m_next)].rowName)) {
            field = m_next;
        } else if (m_next + 1 < m_count && sameBytes(name, m_columns[std::size_t(m_next + 1)].rowName)) {
            field = m_next + 1; // the field before has no value: it was left out
        } else if (const auto it = m_byName.find(name); it != m_byName.end()) {
            field = it->second;
        } else {
            if (equalsIgnoringCase(name, "RowState"))
                m_stale = m_stale || isStaleRow(valueText(raw, m_charset, m_scratch));
            return;
        }
        m_next = field + 1;
        storeValue(m_loader, field, m_columns[std::size_t(field)].conversion, valueText(raw, m_charset, m_scratch));
    }

    void endRow()
    {
        if (!m_stale) {
            m_loader.endRow();
            return;
        }
        for (int f = 0; f < m_count; ++f)
            m_loader.setNull(f);
    }

    RecordSet::Loader& loader() { return m_loader; }
    // The field whose attribute usually comes next; the count when none does.
    int nextField() const { return m_next; }
    const std::vector<Column>& columns() const { return m_columns; }

private:
    std::vector<Column> m_columns;
    std::unordered_map<std::string_view, int> m_byName; // views of m_columns' names
    RecordSet::Loader m_loader;
    Charset m_charset;
    int m_count;
    bool m_stale = false;
    int m_next = 0;
    std::string m_scratch;
};

RecordSet::Loader readTree(const pugi::xml_document& doc, Charset charset)
{
    pugi::xml_node root;
    int elements = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype)
            refuse(); // entity declarations are never expanded, nor even looked at
        if (n.type() == pugi::node_element) {
            root = n;
            ++elements;
        }
    }
    if (elements != 1 || !nameIs(root, "DATAPACKET"))
        refuse();
    const pugi::xml_node fieldsNode = childNamed(childNamed(root, "METADATA"), "FIELDS");
    if (!fieldsNode)
        refuse();

    RowsReader rows(readFields(fieldsNode, charset), charset);
    const pugi::xml_node rowData = childNamed(root, "ROWDATA");
    for (pugi::xml_node row = rowData.first_child(); row; row = row.next_sibling()) {
        if (row.type() != pugi::node_element || !nameIs(row, "ROW"))
            continue;
        rows.beginRow();
        for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute())
            rows.attribute(a.name(), a.value());
        rows.endRow();
    }
    return std::move(rows.loader());
}

// ---------------------------------------------------------------- the document's encoding

std::string normalisedEncodingName(std::string_view name)
{
    std::string out;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ')
            out.push_back(asciiLower(c));
    return out;
}

bool isCp950Name(const std::string& normalised)
{
    static constexpr std::string_view kNames[] = {"big5",  "csbig5",     "xbig5",      "cp950",
                                                  "ms950", "windows950", "xwindows950"};
    return std::find(std::begin(kNames), std::end(kNames), normalised) != std::end(kNames);
}

// The encoding the XML declaration names; nullopt when there is no declaration or it names
// none. A declaration that does not end, or that cannot be read, refuses the packet.
std::optional<std::string> declaredEncoding(std::string_view doc)
{
    std::size_t i = 0;
    while (i < doc.size() && isBlank(doc[i]))
        ++i;
    if (doc.substr(i, 5) != "<?xml" || i + 5 >= doc.size() || !isBlank(doc[i + 5]))
        return std::nullopt;
    const std::size_t end = doc.find("?>", i);
    if (end == std::string_view::npos)
        refuse();
    const std::string_view decl = doc.substr(i + 5, end - i - 5);
    std::size_t p = 0;
    const auto skipBlanks = [&] {
        while (p < decl.size() && isBlank(decl[p]))
            ++p;
    };
    for (;;) {
        skipBlanks();
        if (p == decl.size())
            return std::nullopt;
        const std::size_t nameStart = p;
        while (p < decl.size() &&
               ((decl[p] >= 'a' && decl[p] <= 'z') || (decl[p] >= 'A' && decl[p] <= 'Z')))
            ++p;
        const std::string_view name = decl.substr(nameStart, p - nameStart);
        skipBlanks();
        if (name.empty() || p == decl.size() || decl[p] != '=')
            refuse();
        ++p;
        skipBlanks();
        if (p == decl.size() || (decl[p] != '"' && decl[p] != '\''))
            refuse();
        const std::size_t close = decl.find(decl[p], p + 1);
        if (close == std::string_view::npos)
            refuse();
        const std::string_view value = decl.substr(p + 1, close - p - 1);
        p = close + 1;
        if (name == "encoding")
            return std::string(value);
    }
}

// The document turned into UTF-8 as a whole, for encodings read by a Qt converter.
QByteArray transcode(QByteArrayView bytes, const char* encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        refuse();
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse();
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text.toUtf8();
}

// A whole code page 950 document in UTF-8; markup is ASCII and passes as it is.
QByteArray cp950DocumentToUtf8(std::string_view doc)
{
    std::string out;
    out.reserve(doc.size() + doc.size() / 2);
    const Cp950& cp950 = Cp950::instance();
    for (std::size_t i = 0; i < doc.size();) {
        const auto c = std::uint8_t(doc[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        unsigned code = c;
        std::size_t len = 1;
        if (Cp950::isLead(c)) {
            if (i + 1 >= doc.size())
                refuse();
            code = c << 8 | std::uint8_t(doc[i + 1]);
            len = 2;
        }
        const char16_t u = cp950.toUnicode(code);
        if (u == 0)
            refuse();
        appendUtf8(out, u);
        i += len;
    }
    return QByteArray(out.data(), qsizetype(out.size()));
}

// pugixml passes text outside the root element over; a packet has none.
bool onlyMarkupOutsideRoot(std::string_view doc)
{
    std::size_t first = 0;
    while (first < doc.size() && isBlank(doc[first]))
        ++first;
    std::size_t last = doc.size();
    while (last > first && isBlank(doc[last - 1]))
        --last;
    return first < last && doc[first] == '<' && doc[last - 1] == '>';
}

// Everything but references, line ends and attribute white space, which decodeValue handles
// after the charset; document type declarations are kept as nodes so that they can be refused.
constexpr unsigned kParseOptions = pugi::parse_doctype;

RecordSet::Loader parseDocument(std::string_view doc, Charset charset)
{
    if (!onlyMarkupOutsideRoot(doc))
        refuse();
    pugi::xml_document tree;
    const pugi::xml_parse_result result =
        tree.load_buffer(doc.data(), doc.size(), kParseOptions, pugi::encoding_utf8);
    if (result)
        return readTree(tree, charset);
    // An attribute name in code page 950 may hold a trail byte the parser takes for markup
    // ("\" in 許): such a document is read again as UTF-8.
    const bool nonAscii =
        std::any_of(doc.begin(), doc.end(), [](char c) { return std::uint8_t(c) >= 0x80; });
    if (charset != Charset::Cp950 || !nonAscii)
        refuse();
    QByteArray utf8 = cp950DocumentToUtf8(doc);
    if (!tree.load_buffer_inplace(utf8.data(), std::size_t(utf8.size()), kParseOptions,
                                  pugi::encoding_utf8))
        refuse();
    return readTree(tree, Charset::Utf8);
}

// ---------------------------------------------------------------- the packet as a stream

// Whether text is made of its charset's characters: valid UTF-8, or code page 950.
bool validText(std::string_view text, Charset charset)
{
    if (charset == Charset::Utf8)
        return QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8();
    const Cp950& cp950 = Cp950::instance();
    for (std::size_t i = 0; i < text.size();) {
        const auto c = std::uint8_t(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        unsigned code = c;
        std::size_t len = 1;
        if (Cp950::isLead(c)) {
            if (i + 1 >= text.size())
                return false;
            code = c << 8 | std::uint8_t(text[i + 1]);
            len = 2;
        }
        if (cp950.toUnicode(code) == 0)
            return false;
        i += len;
    }
    return true;
}

// Reads a packet straight from its bytes, as the rows arrive, with no copy of the document and
// no tree: packets as the gateway and writeXmlPacket make them. It takes only a plain form of
// XML (an XML declaration, elements, attributes, blanks between elements; ASCII names) that the
// tree parser reads the same way, and reads it as readTree does, every non-ASCII value checked
// as requireValidText would check it. On anything else, and on anything readTree or the
// charset would refuse, it stops and the document is read whole: whatever it gives, the tree
// reader would have given.
class PacketStream {
public:
    PacketStream(std::string_view doc, Charset charset) : m_p(doc.data()), m_end(doc.data() + doc.size()), m_charset(charset) {}

    std::optional<RecordSet::Loader> read()
    {
        try {
            skipBlanks();
            if (startsWith("<?"))
                declaration();
            skipBlanks();
            element(Place::Top, 0);
            skipBlanks();
            if (m_p != m_end || !m_rows)
                return std::nullopt;
            return std::move(m_rows->loader());
        } catch (const Stop&) {
        } catch (const NotAPacket&) {
        } catch (const Failure&) { // a record too large for the store
        }
        return std::nullopt;
    }

private:
    struct Stop {};
    // Where an element stands, as readTree looks at it.
    enum class Place { Top, Root, Metadata, Fields, Field, RowData, Row, Elsewhere };
    static constexpr int kDeepest = 64;

    [[noreturn]] static void stop() { throw Stop{}; }

    bool startsWith(std::string_view s) const
    {
        return std::size_t(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }
    char peek() const { return m_p < m_end ? *m_p : '\0'; }
    void expect(char c)
    {
        if (peek() != c)
            stop();
        ++m_p;
    }
    void skipBlanks()
    {
        while (m_p < m_end && isBlank(*m_p))
            ++m_p;
    }

    // "<?xml" and a blank, up to "?>": the tree parser passes over it; its encoding was read
    // before.
    void declaration()
    {
        if (!startsWith("<?xml") || m_end - m_p < 6 || !isBlank(m_p[5]))
            stop();
        for (m_p += 6; m_p + 1 < m_end; ++m_p) {
            if (*m_p == '\0' || std::uint8_t(*m_p) >= 0x80)
                stop();
            if (m_p[0] == '?' && m_p[1] == '>') {
                m_p += 2;
                return;
            }
        }
        stop();
    }

    // Bytes of names as the tree parser tells them: 1 may start a name, 2 may follow, 3 is a
    // byte above ASCII, which the parser takes into a name and this reader does not.
    static constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':')
                t[std::size_t(c)] = 1;
            else if ((c >= '0' && c <= '9') || c == '-' || c == '.')
                t[std::size_t(c)] = 2;
            else if (c >= 0x80)
                t[std::size_t(c)] = 3;
        }
        return t;
    }();
    static bool nameStart(char c) { return kNameBytes[std::uint8_t(c)] == 1; }

    // A name as the tree parser scans it; only ASCII ones are taken.
    std::string_view name()
    {
        const char* begin = m_p;
        if (m_p == m_end || !nameStart(*m_p))
            stop();
        std::uint8_t kind;
        while (++m_p < m_end && (kind = kNameBytes[std::uint8_t(*m_p)]) != 0)
            if (kind == 3)
                stop();
        return std::string_view(begin, std::size_t(m_p - begin));
    }

    // Whether the tree parser reads these bytes whole as an ASCII name.
    static bool plainName(std::string_view s)
    {
        if (s.empty() || !nameStart(s[0]))
            return false;
        return std::all_of(s.begin(), s.end(), [](char c) { return kNameBytes[std::uint8_t(c)] == 1 || kNameBytes[std::uint8_t(c)] == 2; });
    }

    // In a row, mostly the name of the next field: taken when the bytes hold it and then end it.
    std::string_view rowAttributeName()
    {
        const auto next = std::size_t(m_rows->nextField());
        if (next < m_plainNames.size() && m_plainNames[next]) {
            const std::string_view expected = m_rows->columns()[next].rowName;
            const std::size_t n = expected.size();
            if (std::size_t(m_end - m_p) > n && kNameBytes[std::uint8_t(m_p[n])] == 0 &&
                std::memcmp(m_p, expected.data(), n) == 0) {
                m_p += n;
                return std::string_view(m_p - n, n);
            }
        }
        return name();
    }

    // A quoted value up to its closing quote, as it stands; non-ASCII values are checked.
    std::string_view value()
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            stop();
        const char* begin = ++m_p;
        const auto* close = static_cast<const char*>(std::memchr(begin, quote, std::size_t(m_end - begin)));
        if (!close)
            stop();
        std::uint8_t high = 0;
        bool nul = false;
        for (const char* q = begin; q < close; ++q) {
            high |= std::uint8_t(*q);
            nul |= *q == '\0';
        }
        if (nul)
            stop();
        m_p = close + 1;
        const std::string_view v(begin, std::size_t(close - begin));
        if (high >= 0x80 && !validText(v, m_charset))
            stop();
        return v;
    }

    Place placeOf(Place parent, std::string_view tag)
    {
        switch (parent) {
        case Place::Top:
            if (!equalsIgnoringCase(tag, "DATAPACKET"))
                stop();
            return Place::Root;
        case Place::Root:
            if (equalsIgnoringCase(tag, "METADATA") && !m_metadataSeen) {
                m_metadataSeen = true;
                return Place::Metadata;
            }
            if (equalsIgnoringCase(tag, "ROWDATA") && !m_rowDataSeen) {
                m_rowDataSeen = true;
                if (!m_rows)
                    stop(); // rows before their fields
                return Place::RowData;
            }
            return Place::Elsewhere;
        case Place::Metadata:
            if (equalsIgnoringCase(tag, "FIELDS") && !m_fields) {
                m_fields.emplace(m_charset);
                return Place::Fields;
            }
            return Place::Elsewhere;
        case Place::Fields:
            return equalsIgnoringCase(tag, "FIELD") ? Place::Field : Place::Elsewhere;
        case Place::RowData:
            return equalsIgnoringCase(tag, "ROW") ? Place::Row : Place::Elsewhere;
        default:
            return Place::Elsewhere;
        }
    }

    void element(Place parent, int depth)
    {
        if (depth > kDeepest)
            stop();
        expect('<');
        const std::string_view tag = name();
        const Place place = placeOf(parent, tag);
        if (place == Place::Field)
            m_fields->beginField();
        else if (place == Place::Row)
            m_rows->beginRow();

        bool empty = false;
        for (;;) {
            const char* before = m_p;
            skipBlanks();
            if (peek() == '/') {
                ++m_p;
                expect('>');
                empty = true;
                break;
            }
            if (peek() == '>') {
                ++m_p;
                break;
            }
            if (m_p == before)
                stop(); // attributes are set apart by blanks
            const std::string_view attribute = place == Place::Row ? rowAttributeName() : name();
            skipBlanks();
            expect('=');
            skipBlanks();
            const std::string_view raw = value();
            if (place == Place::Field)
                m_fields->attribute(attribute, raw);
            else if (place == Place::Row)
                m_rows->attribute(attribute, raw);
            if (m_p < m_end && *m_p != '/' && *m_p != '>' && !isBlank(*m_p))
                stop();
        }

        if (!empty) {
            for (;;) {
                skipBlanks();
                if (startsWith("</")) {
                    m_p += 2;
                    if (name() != tag)
                        stop();
                    skipBlanks();
                    expect('>');
                    break;
                }
                if (m_end - m_p < 2 || m_p[0] != '<' || !nameStart(m_p[1]))
                    stop(); // text, comments and the like
                element(place, depth + 1);
            }
        }

        switch (place) {
        case Place::Field:
            m_fields->endField();
            break;
        case Place::Fields:
            m_rows.emplace(std::move(*m_fields), m_charset);
            for (const Column& c : m_rows->columns())
                m_plainNames.push_back(plainName(c.rowName));
            break;
        case Place::Metadata:
            if (!m_rows)
                stop(); // no FIELDS in the first METADATA
            break;
        case Place::Row:
            m_rows->endRow();
            break;
        default:
            break;
        }
    }

    const char* m_p;
    const char* const m_end;
    const Charset m_charset;
    bool m_metadataSeen = false;
    bool m_rowDataSeen = false;
    std::optional<FieldsReader> m_fields; // of the first FIELDS of the first METADATA
    std::optional<RowsReader> m_rows;     // once those fields are read
    std::vector<bool> m_plainNames;       // of the fields, by field
};

// A document read in its own charset is made of that charset's characters throughout: in its
// markup, names and comments as well as in the values, which decodeValue checks again.
void requireValidText(std::string_view doc, Charset charset)
{
    if (!validText(doc, charset))
        refuse();
}

// A document whose byte order mark or first bytes show its encoding may declare only that one.
void requireDeclaredAs(std::string_view utf8Doc, std::string_view normalisedPrefix)
{
    const std::optional<std::string> declared = declaredEncoding(utf8Doc);
    if (declared && normalisedEncodingName(*declared).rfind(normalisedPrefix, 0) != 0)
        refuse();
}

RecordSet::Loader readPacket(QByteArrayView bytes)
{
    const std::string_view doc(bytes.data(), std::size_t(bytes.size()));
    const auto startsWith = [&](std::string_view prefix) {
        return doc.substr(0, prefix.size()) == prefix;
    };
    const auto parseAs = [](std::string_view text, Charset charset) {
        if (std::optional<RecordSet::Loader> streamed = PacketStream(text, charset).read())
            return std::move(*streamed);
        requireValidText(text, charset);
        return parseDocument(text, charset);
    };
    std::optional<QByteArray> utf8;
    if (startsWith("\xEF\xBB\xBF")) {
        requireDeclaredAs(doc.substr(3), "utf8");
        return parseAs(doc.substr(3), Charset::Utf8);
    }
    if (startsWith("\xFF\xFE") || startsWith(std::string_view("<\0?\0", 4)))
        utf8 = transcode(bytes, "UTF-16LE");
    else if (startsWith("\xFE\xFF") || startsWith(std::string_view("\0<\0?", 4)))
        utf8 = transcode(bytes, "UTF-16BE");
    if (utf8) {
        requireDeclaredAs(std::string_view(utf8->constData(), std::size_t(utf8->size())), "utf16");
    } else {
        const std::optional<std::string> declared = declaredEncoding(doc);
        if (!declared)
            return parseAs(doc, Charset::Cp950); // what the gateway sends undeclared
        const std::string name = normalisedEncodingName(*declared);
        if (name == "utf8")
            return parseAs(doc, Charset::Utf8);
        if (isCp950Name(name))
            return parseAs(doc, Charset::Cp950);
        utf8 = transcode(bytes, declared->c_str());
    }
    return parseDocument(std::string_view(utf8->constData(), std::size_t(utf8->size())),
                         Charset::Utf8);
}

// ---------------------------------------------------------------- writing

void appendReference(std::string& out, char32_t c)
{
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "&#%u;", unsigned(c));
    out.append(buf, std::size_t(n));
}

// Appends text as an attribute value: markup characters, and CR, LF and TAB (which a parser
// would turn into blanks) as references; characters the encoding cannot hold as references.
void appendEscaped(std::string& out, std::string_view utf8, PacketEncoding encoding)
{
    const Cp950* cp950 = encoding == PacketEncoding::Cp950 ? &Cp950::instance() : nullptr;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = std::uint8_t(utf8[i]);
        if (c < 0x80) {
            switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&apos;");
                break;
            default:
                if (c == 0)
                    throw Failure(QStringLiteral("A data packet cannot hold the character U+0000"));
                if (c < 0x20)
                    appendReference(out, c);
                else
                    out.push_back(char(c));
            }
            ++i;
            continue;
        }
        char32_t u;
        std::size_t len = utf8Sequence(utf8, i, u);
        if (len == 0) {
            u = 0xFFFD;
            len = 1;
        }
        if (encoding == PacketEncoding::Utf8) {
            appendUtf8(out, u);
        } else if (const std::uint16_t code = cp950 ? cp950->fromUnicode(u) : 0; code != 0) {
            if (code > 0xFF)
                out.push_back(char(code >> 8));
            out.push_back(char(code & 0xFF));
        } else {
            appendReference(out, u);
        }
        i += len;
    }
}

bool isNameStart(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C ||
           c == 0x200D || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// Whether a field name can stand as it is for the attribute of its values in the ROW elements:
// an XML name (without ":"), and in bytes of the output encoding, since names cannot hold
// references.
bool usableAsRowName(std::string_view utf8, PacketEncoding encoding)
{
    if (utf8.empty())
        return false;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        const std::size_t len = utf8Sequence(utf8, i, c);
        if (len == 0 || !(i == 0 ? isNameStart(c) : isNameChar(c)))
            return false;
        if (c >= 0x80 &&
            (encoding == PacketEncoding::Ascii ||
             (encoding == PacketEncoding::Cp950 && Cp950::instance().fromUnicode(c) == 0)))
            return false;
        i += len;
    }
    return true;
}

struct TypeName {
    const char* fieldtype;
    const char* defaultSubtype;
};

TypeName typeNameOf(FieldType type)
{
    switch (type) {
    case FieldType::String:
        return {"string", nullptr};
    case FieldType::Memo:
        return {"bin.hex", "Text"};
    case FieldType::Float:
        return {"r8", nullptr};
    case FieldType::Currency:
        return {"r8", "Money"};
    case FieldType::FmtBcd:
        return {"fixedFMT", nullptr};
    case FieldType::Bcd:
        return {"fixed", nullptr};
    case FieldType::Integer:
        return {"i4", nullptr};
    case FieldType::SmallInt:
        return {"i2", nullptr};
    case FieldType::LargeInt:
        return {"i8", nullptr};
    case FieldType::Word:
        return {"ui2", nullptr};
    case FieldType::Boolean:
        return {"boolean", nullptr};
    case FieldType::Date:
        return {"date", nullptr};
    case FieldType::Time:
        return {"time", nullptr};
    case FieldType::DateTime:
        return {"dateTime", nullptr};
    case FieldType::TimeStamp:
        return {"SQLdateTime", nullptr};
    case FieldType::Blob:
        return {"bin.hex", "Binary"};
    case FieldType::Unknown:
        return {"string", nullptr};
    }
    return {"string", nullptr};
}

// The SUBTYPE written for a field: its own where it fits the type, so that the packet reads
// back as the same type.
std::string subtypeOf(const FieldDef& def)
{
    const std::string own = def.subtype.toStdString();
    switch (def.type) {
    case FieldType::Memo:
        return isTextSubtype(own) ? own : "Text";
    case FieldType::Blob:
        return own.empty() || isTextSubtype(own) ? "Binary" : own;
    case FieldType::Currency:
        return "Money";
    case FieldType::Float:
        return equalsIgnoringCase(own, "Money") ? std::string() : own;
    default:
        return own;
    }
}

void appendAttribute(std::string& out, std::string_view name, std::string_view utf8Value,
                     PacketEncoding encoding)
{
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    appendEscaped(out, utf8Value, encoding);
    out.push_back('"');
}

void appendDouble(std::string& out, double v)
{
    char buf[64];
    const double a = std::fabs(v);
    const auto format = (a == 0 || (a >= 1e-6 && a < 1e16)) ? std::chars_format::fixed
                                                            : std::chars_format::scientific;
    const auto result = std::to_chars(buf, buf + sizeof buf, v, format);
    out.append(buf, result.ptr);
}

void appendInt(std::string& out, std::int64_t v)
{
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, result.ptr);
}

// A date or time field's stored text in the packet's form; text that reads as no date is
// written as it is.
void appendStamp(std::string& out, FieldType type, std::string_view text, PacketEncoding encoding)
{
    Stamp st;
    const bool ok = parseStamp(text, st) && (type == FieldType::Time ? st.hasTime : st.hasDate);
    if (!ok)
        return appendEscaped(out, text, encoding);
    if (type != FieldType::Time)
        appendFormatted(out, "%04d%02d%02d", st.year, st.month, st.day);
    if (type == FieldType::Time || (type != FieldType::Date && !isMidnight(st))) {
        if (type != FieldType::Time)
            out.push_back('T');
        appendFormatted(out, "%02d:%02d:%02d", st.hour, st.minute, st.second);
        appendFormatted(out, "%03d", st.msec, 0, 0);
    }
}

} // namespace

void loadDataPacket(RecordSet& rs, QByteArrayView bytes)
{
    rs.Close();
    rs.fieldDefs().clear();
    if (bytes.isEmpty())
        return;
    if (looksLikeDraft(bytes)) {
        try {
            decodeDraft(rs, bytes);
            return;
        } catch (const Failure&) {
            throw Failure(cp950::decodeLenient(bytes));
        }
    }
    std::optional<RecordSet::Loader> loader;
    try {
        loader.emplace(readPacket(bytes));
    } catch (const NotAPacket&) {
    } catch (const Failure&) { // a record too large for the store
    }
    if (!loader)
        throw Failure(cp950::decodeLenient(bytes));
    rs.Load(std::move(*loader));
}

QByteArray writeXmlPacket(RecordSet& rs, PacketEncoding encoding)
{
    rs.CheckBrowseMode();
    const int fieldCount = rs.FieldCount();
    std::vector<FieldDef> defs;
    std::vector<std::string> rowNames;
    QSet<QString> usedNames;
    for (int f = 0; f < fieldCount; ++f)
        defs.push_back(rs.Fields(f).def());
    for (const FieldDef& def : defs)
        usedNames.insert(def.name.toCaseFolded());

    std::string out;
    switch (encoding) {
    case PacketEncoding::Utf8:
        out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
        break;
    case PacketEncoding::Cp950:
        out = R"(<?xml version="1.0" encoding="Big5" standalone="yes"?>)";
        break;
    case PacketEncoding::Ascii:
        out = R"(<?xml version="1.0" standalone="yes"?>)";
        break;
    }
    out.append(R"(  <DATAPACKET Version="2.0"><METADATA><FIELDS>)");
    for (int f = 0; f < fieldCount; ++f) {
        const FieldDef& def = defs[std::size_t(f)];
        const std::string name = def.name.toStdString();
        // A name that cannot be an attribute name gets a made-up one, and travels as
        // "fieldname".
        std::string rowName = name;
        if (!usableAsRowName(name, encoding)) {
            QString made = QStringLiteral("F%1").arg(f + 1);
            while (usedNames.contains(made.toCaseFolded()))
                made += u'_';
            usedNames.insert(made.toCaseFolded());
            rowName = made.toStdString();
        }
        const TypeName typeName = typeNameOf(def.type);
        out.append("<FIELD");
        appendAttribute(out, "attrname", rowName, encoding);
        if (rowName != name)
            appendAttribute(out, "fieldname", name, encoding);
        appendAttribute(out, "fieldtype", typeName.fieldtype, encoding);
        if (def.readOnly)
            out.append(R"( readonly="true")");
        if (def.required)
            out.append(R"( required="true")");
        if (const std::string subtype = subtypeOf(def); !subtype.empty())
            appendAttribute(out, "SUBTYPE", subtype, encoding);
        if (def.type == FieldType::Bcd || def.type == FieldType::FmtBcd) {
            out.append(R"( DECIMALS=")");
            appendInt(out, def.decimals);
            out.push_back('"');
        }
        if (def.size > 0) {
            out.append(R"( WIDTH=")");
            appendInt(out, def.size);
            out.push_back('"');
        }
        out.append("/>");
        if (encoding == PacketEncoding::Cp950) {
            std::string bytes;
            toCp950(rowName, bytes); // usableAsRowName made sure it can
            rowName = std::move(bytes);
        }
        rowNames.push_back(std::move(rowName));
    }
    out.append("</FIELDS><PARAMS/></METADATA><ROWDATA>");

    const int rowCount = rs.RecordCount();
    for (int r = 0; r < rowCount; ++r) {
        const RecordSet::RowView row = rs.storedRow(r);
        out.append("<ROW");
        for (int f = 0; f < fieldCount; ++f) {
            if (row.isNull(f))
                continue;
            const FieldDef& def = defs[std::size_t(f)];
            out.push_back(' ');
            out.append(rowNames[std::size_t(f)]);
            out.append("=\"");
            switch (storageKindOf(def.type)) {
            case StorageKind::Float:
                appendDouble(out, row.asFloat(f));
                break;
            case StorageKind::Int:
                if (def.type == FieldType::Boolean)
                    out.append(row.asInt(f) ? "TRUE" : "FALSE");
                else
                    appendInt(out, row.asInt(f));
                break;
            case StorageKind::Bytes: {
                const std::string_view b = row.bytes(f);
                out.append(QByteArray::fromRawData(b.data(), qsizetype(b.size()))
                               .toBase64()
                               .toStdString());
                break;
            }
            case StorageKind::Text:
                if (def.type == FieldType::Date || def.type == FieldType::Time ||
                    def.type == FieldType::DateTime || def.type == FieldType::TimeStamp)
                    appendStamp(out, def.type, row.bytes(f), encoding);
                else
                    appendEscaped(out, row.bytes(f), encoding);
                break;
            }
            out.push_back('"');
        }
        out.append("/>");
    }
    out.append("</ROWDATA></DATAPACKET>");
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace platform
