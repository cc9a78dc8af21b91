/*
 * Turns a record set into one XML data packet, built whole in a string and returned as bytes. A
 * first pass over the fields writes the FIELD elements and settles, for each field, the attribute
 * name its values will carry; a second pass over the records writes the ROW elements with those
 * names, so the two lists must stay in step by field index. Text stays UTF-8 until the escaping
 * helpers append it, and they alone turn values into the chosen encoding. A character the encoding
 * cannot hold becomes a numeric reference, which is possible in values but not in names.
 */
#include "XmlPacketWriter.h"

#include "Cp950.h"
#include "Failure.h"
#include "PacketFieldTypes.h"
#include "Utf8.h"
#include "XmlPacketText.h"

#include <QSet>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform {
namespace {

using namespace packet;

// The reference is decimal, so U+4E2D comes out as "&#20013;". Even the largest 32-bit number
// makes 13 characters and the closing NUL, which fits the buffer.
void appendReference(std::string& out, char32_t c)
{
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "&#%u;", unsigned(c));
    out.append(buf, std::size_t(n));
}

// Appends a run of non-ASCII text: as it is in UTF-8, in its code page 950 bytes where the code
// page holds the character, as a character reference otherwise. A byte that is no UTF-8 (a
// blob's bytes in a text field) stands for U+FFFD.
void appendNonAscii(std::string& out, std::string_view utf8, PacketEncoding encoding)
{
    // Reads the character at i into u and returns the bytes it took. A malformed byte counts as
    // one, so the loops below move on whatever the input holds.
    const auto character = [&](std::size_t i, char32_t& u) {
        const std::size_t len = utf8::sequenceAt(utf8, i, u);
        if (len != 0)
            return len;
        u = 0xFFFD;
        return std::size_t(1);
    };
    switch (encoding) {
    case PacketEncoding::Utf8:
        for (std::size_t i = 0; i < utf8.size();) {
            char32_t u;
            i += character(i, u);
            utf8::append(out, u);
        }
        return;
    case PacketEncoding::Cp950:
        for (std::size_t i = 0; i < utf8.size();) {
            // Takes as many leading characters as the code page holds and returns the UTF-8 bytes
            // used up. If that is not the whole rest, the character now at i is the one that
            // stopped it, and it is dealt with alone before the next run.
            i += cp950::appendEncoded(out, utf8.substr(i));
            if (i == utf8.size())
                return;
            char32_t u;
            i += character(i, u);
            // The literal is U+FFFD in UTF-8. A malformed byte stopped the run above although its
            // replacement was never tried, so that is tried here; when the code page lacks it,
            // "&#65533;" is written.
            if (u == 0xFFFD && cp950::appendEncoded(out, "\xEF\xBF\xBD") == 3)
                continue;
            appendReference(out, u);
        }
        return;
    case PacketEncoding::Ascii:
        for (std::size_t i = 0; i < utf8.size();) {
            char32_t u;
            i += character(i, u);
            appendReference(out, u);
        }
        return;
    }
}

// Appends text as an attribute value: markup characters, and CR, LF and TAB (which a parser
// would turn into blanks) as references; characters the encoding cannot hold as references.
void appendEscaped(std::string& out, std::string_view utf8, PacketEncoding encoding)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = std::uint8_t(utf8[i]);
        if (c >= 0x80) {
            // Lead and continuation bytes are all 0x80 or above, so a run that ends at the next
            // ASCII byte never splits a character.
            std::size_t end = i + 1;
            while (end < utf8.size() && std::uint8_t(utf8[end]) >= 0x80)
                ++end;
            appendNonAscii(out, utf8.substr(i, end - i), encoding);
            i = end;
            continue;
        }
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&apos;"); break;
        default:
            // There is no reference to fall back on: resolveReference refuses "&#0;" as well.
            if (c == 0)
                throw Failure(u"A data packet cannot hold the character U+0000"_qs);
            if (c < 0x20)
                appendReference(out, c);
            else
                out.push_back(char(c));
        }
        ++i;
    }
}

// The characters an XML name may begin with, less ":". The gaps between ranges are deliberate:
// 0xD7 and 0xF7, for instance, are the multiplication and division signs.
bool isNameStart(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, "-", "." and combining marks may follow but not lead, so "F1" passes and "1F" does not.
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
        const std::size_t len = utf8::sequenceAt(utf8, i, c);
        if (len == 0 || !(i == 0 ? isNameStart(c) : isNameChar(c)))
            return false;
        if (c >= 0x80 && encoding == PacketEncoding::Ascii)
            return false;
        i += len;
    }
    std::string bytes;
    // The encoded bytes are thrown away; only the count matters. Anything short of the full length
    // means some character is outside the code page.
    return encoding != PacketEncoding::Cp950 || cp950::appendEncoded(bytes, utf8) == utf8.size();
}

// Only the value is escaped. The name goes out as given, so it must already be a valid attribute
// name in the output encoding.
void appendAttribute(std::string& out, std::string_view name, std::string_view utf8Value, PacketEncoding encoding)
{
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    appendEscaped(out, utf8Value, encoding);
    out.push_back('"');
}

// Without a precision, to_chars gives the shortest digits that read back as the same double,
// whatever the locale: 0.1 is "0.1", 1e16 is "1e+16". Limiting fixed notation to this range also
// keeps the text within the buffer, since 1e300 written out would need 301 characters.
void appendDouble(std::string& out, double v)
{
    char buf[64];
    const double a = std::fabs(v);
    const auto format = (a == 0 || (a >= 1e-6 && a < 1e16)) ? std::chars_format::fixed : std::chars_format::scientific;
    const auto result = std::to_chars(buf, buf + sizeof buf, v, format);
    out.append(buf, result.ptr);
}

// The longest value, the lowest 64-bit integer, takes 20 characters with its sign.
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
    // A failed conversion appends nothing, so the fallback does not land behind half a value. It
    // needs escaping because the stored text can then be anything.
    if (!appendPacketStamp(out, type, text))
        appendEscaped(out, text, encoding);
}

} // namespace

QByteArray writeXmlPacket(RecordSet& rs, PacketEncoding encoding)
{
    // Must come before the records are counted and read, because posting can add a record or move
    // one to another row.
    rs.CheckBrowseMode();
    const int fieldCount = rs.FieldCount();
    std::vector<FieldDef> defs;
    std::vector<std::string> rowNames;
    QSet<QString> usedNames;
    for (int f = 0; f < fieldCount; ++f)
        defs.push_back(rs.Fields(f).def());
    // All real names are collected before any is made up, so a made-up name cannot clash with a
    // field that comes later. They are case-folded because the clash test ignores case.
    for (const FieldDef& def : defs)
        usedNames.insert(def.name.toCaseFolded());

    std::string out;
    switch (encoding) {
    case PacketEncoding::Utf8: out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"; break;
    case PacketEncoding::Cp950: out = R"(<?xml version="1.0" encoding="Big5" standalone="yes"?>)"; break;
    case PacketEncoding::Ascii: out = R"(<?xml version="1.0" standalone="yes"?>)"; break;
    }
    out.append(R"(  <DATAPACKET Version="2.0"><METADATA><FIELDS>)");
    for (int f = 0; f < fieldCount; ++f) {
        const FieldDef& def = defs[std::size_t(f)];
        const std::string name = def.name.toStdString();
        // A name that cannot be an attribute name gets a made-up one, and travels as
        // "fieldname".
        std::string rowName = name;
        if (!usableAsRowName(name, encoding)) {
            // Numbered by position from 1: an unusable second field becomes "F2", or "F2_" if some
            // field is already called "f2". Such names are plain ASCII and so fit every encoding.
            QString made = u"F%1"_qs.arg(f + 1);
            while (usedNames.contains(made.toCaseFolded()))
                made += u'_';
            usedNames.insert(made.toCaseFolded());
            rowName = made.toStdString();
        }
        out.append("<FIELD");
        appendAttribute(out, "attrname", rowName, encoding);
        if (rowName != name)
            appendAttribute(out, "fieldname", name, encoding);
        appendAttribute(out, "fieldtype", fieldTypeName(def.type), encoding);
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
        // Rows copy this name without escaping or converting, so it is kept in output bytes. The
        // conversion has to wait until here: appendAttribute and the comparison with name above
        // both need UTF-8.
        if (encoding == PacketEncoding::Cp950) {
            std::string bytes;
            cp950::appendEncoded(bytes, rowName); // usableAsRowName made sure it can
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
            // Leaving the attribute out is what marks a null; empty text is still written, as
            // name="".
            if (row.isNull(f))
                continue;
            const FieldDef& def = defs[std::size_t(f)];
            out.push_back(' ');
            out.append(rowNames[std::size_t(f)]);
            out.append("=\"");
            // The storage kind picks the accessor, as it says how the value's bytes are laid out;
            // the field type only refines the form within a kind.
            switch (storageKindOf(def.type)) {
            case StorageKind::Float: appendDouble(out, row.asFloat(f)); break;
            case StorageKind::Int:
                // Booleans are stored as integers, and any value but 0 counts as true.
                if (def.type == FieldType::Boolean)
                    out.append(row.asInt(f) ? "TRUE" : "FALSE");
                else
                    appendInt(out, row.asInt(f));
                break;
            case StorageKind::Bytes: {
                const std::string_view b = row.bytes(f);
                // fromRawData borrows the record's bytes without copying them, which holds because
                // they are encoded before the statement ends. Base64 uses no markup characters, so
                // the result needs no escaping.
                out.append(QByteArray::fromRawData(b.data(), qsizetype(b.size())).toBase64().toStdString());
                break;
            }
            case StorageKind::Text:
                // Dates and times are stored as text too, so only the field type tells them from
                // ordinary text.
                if (def.type == FieldType::Date || def.type == FieldType::Time || def.type == FieldType::DateTime ||
                    def.type == FieldType::TimeStamp)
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
    // The bytes are copied into the result, so it does not depend on the local string.
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace platform
