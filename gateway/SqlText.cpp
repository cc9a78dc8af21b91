#include "SqlText.h"

#include "Cp950.h"
#include "Failure.h"
#include "NumberFormat.h"

#include <algorithm>
#include <cstring>

using namespace platform;

namespace gateway {

QString upperCaseQuery(const QString& statement)
{
    QString out = statement;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    return out;
}

QByteArray formatValue(const QByteArray& value)
{
    QByteArray out = value;
    formatValueInPlace(out);
    return out;
}

void formatValueInPlace(QByteArray& value)
{
    qsizetype pair = value.indexOf("%%");
    if (pair < 0)
        return;
    char* const data = value.data();
    qsizetype to = pair;
    while (pair >= 0) {
        // The bytes up to the pair and its first "%" stay; the second goes.
        const qsizetype from = pair + 2;
        pair = value.indexOf("%%", from);
        const qsizetype end = pair < 0 ? value.size() : pair;
        data[to++] = '%';
        std::memmove(data + to, data + from, std::size_t(end - from));
        to += end - from;
    }
    value.truncate(to);
}

QString sqlLiteral(const QString& text)
{
    QString doubled = text;
    doubled.replace(u'\'', u"''"_qs);
    return u'\'' + doubled + u'\'';
}

} // namespace gateway

namespace {

enum class LiteralClass { Numeric, Text, Blob };

LiteralClass literalClassOf(FieldType type)
{
    switch (type) {
    case FieldType::Float:
    case FieldType::Integer:
    case FieldType::FmtBcd:
    case FieldType::SmallInt:
    case FieldType::LargeInt:
    case FieldType::Word:
    case FieldType::Currency:
    case FieldType::Bcd: return LiteralClass::Numeric;
    case FieldType::Blob: return LiteralClass::Blob;
    default: return LiteralClass::Text;
    }
}

// A name an INSERT statement is about to carry; it goes in as it is, so it has to be one.
const QString& checkedSqlName(const QString& name)
{
    if (!gateway::isSqlName(name)) {
        constexpr qsizetype kShown = 40;
        const QString shown = name.size() > kShown ? name.left(kShown) + u'…' : name;
        throw Failure(
            u"名稱「%1」不是資料表或欄位的名稱(只能用英文字母、數字及底線)，不能寫入 SQL 敘述，資料未傳送。"_qs.arg(
                shown));
    }
    return name;
}

} // namespace

namespace gateway {

bool isSqlName(QStringView name)
{
    const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    if (name.isEmpty() || !letter(name.front().unicode()))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [&](QChar c) { return letter(c.unicode()) || (c.unicode() >= u'0' && c.unicode() <= u'9'); });
}

InsertWriter::InsertWriter(RecordSet& set, const QString& table, Encoding encoding) : m_encoding(encoding)
{
    for (int i = 0; i < set.FieldCount(); ++i) {
        Field& field = set.Fields(i);
        if (field.Kind() == FieldKind::Data)
            m_fields.push_back(&field);
    }
    writeHead(table);
}

InsertWriter::InsertWriter(RecordSet& set, const QString& table, const QStringList& columns)
{
    for (const QString& name : columns)
        m_fields.push_back(&set.FieldByName(name));
    writeHead(table);
}

void InsertWriter::writeHead(const QString& table)
{
    QString head = u"INSERT INTO "_qs + checkedSqlName(table) + u'(';
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0)
            head += u',';
        head += checkedSqlName(m_fields[i]->FieldName());
    }
    head += u") values("_qs;
    m_head = m_encoding == Cp950 ? cp950::encode(head) : head.toUtf8();
}

void InsertWriter::appendTo(QByteArray& out)
{
    out += m_head;
    const qsizetype valuesFrom = out.size();
    bool first = true;
    for (Field* field : m_fields) {
        if (!first)
            out += ',';
        first = false;
        switch (literalClassOf(field->DataType())) {
        case LiteralClass::Numeric: {
            const std::string number = formatGeneralUtf8(field->AsFloat());
            out.append(number.data(), qsizetype(number.size()));
            break;
        }
        case LiteralClass::Text:
            if (field->IsNull())
                out += "NULL";
            else if (field->storage() == StorageKind::Text)
                appendQuoted(out, field->asUtf8());
            else
                appendQuoted(out, field->AsString().toStdString());
            break;
        case LiteralClass::Blob: out += "NULL"; break;
        }
    }
    // The value list trimmed of blanks and control characters, its ";" made blanks: neither code
    // page 950 nor UTF-8 has a trail byte below 0x40, so the bytes of blanks, control characters
    // and ";" here are those characters.
    qsizetype begin = valuesFrom, end = out.size();
    while (begin < end && uchar(out[begin]) < 33)
        ++begin;
    while (end > begin && uchar(out[end - 1]) < 33)
        --end;
    out.remove(end, out.size() - end);
    out.remove(valuesFrom, begin - valuesFrom);
    std::replace(out.begin() + valuesFrom, out.end(), ';', ' ');
    out += ")\r\n";
}

// A text value as a literal: blanks and control characters trimmed off both ends, "'" doubled,
// "%" doubled for the gateway's formatter, ";" written "-". Done on the field's UTF-8 bytes as
// they are: every character trimmed or replaced is ASCII, whose bytes in UTF-8 stand for
// nothing else.
void InsertWriter::appendQuoted(QByteArray& out, std::string_view utf8)
{
    std::size_t begin = 0, end = utf8.size();
    while (begin < end && uchar(utf8[begin]) < 33)
        ++begin;
    while (end > begin && uchar(utf8[end - 1]) < 33)
        --end;
    m_value.clear();
    for (const char c : utf8.substr(begin, end - begin)) {
        switch (c) {
        case '\'': m_value += "''"; break;
        case '%': m_value += "%%"; break;
        case ';': m_value += '-'; break;
        default: m_value += c;
        }
    }
    out += '\'';
    const qsizetype valueFrom = out.size();
    if (m_encoding == Utf8)
        out.append(m_value.data(), qsizetype(m_value.size()));
    else if (cp950::appendEncoded(out, m_value) != m_value.size()) {
        out.truncate(valueFrom);
        cp950::appendEncoded(out, QString::fromUtf8(m_value.data(), qsizetype(m_value.size())));
    }
    out += '\'';
}

} // namespace gateway
