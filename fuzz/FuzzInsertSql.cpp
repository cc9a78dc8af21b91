#include "Cp950.h"
#include "FrmDataModHttp.h"
#include "FuzzEntries.h"
#include "NumberFormat.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace platform;

namespace {

// An SQL text taken apart into its string literals and what lies around them, "?" standing
// for each literal. With backslashEscapes a backslash inside a literal takes the next character
// as it is, as MySQL reads literals by default; without, only a doubled quote stands for a
// quote, as standard SQL (and the gateways this program talks to) read them.
struct Lexed {
    QStringList literals;
    QString skeleton;
    bool closed = true;
};

Lexed lex(QStringView sql, bool backslashEscapes)
{
    Lexed out;
    for (qsizetype i = 0; i < sql.size();) {
        if (sql[i] != u'\'') {
            out.skeleton += sql[i++];
            continue;
        }
        QString literal;
        bool closed = false;
        for (++i; i < sql.size(); ++i) {
            if (backslashEscapes && sql[i] == u'\\' && i + 1 < sql.size()) {
                literal += sql[++i];
            } else if (sql[i] == u'\'') {
                if (i + 1 < sql.size() && sql[i + 1] == u'\'') {
                    literal += u'\'';
                    ++i;
                    continue;
                }
                ++i;
                closed = true;
                break;
            } else {
                literal += sql[i];
            }
        }
        out.closed = out.closed && closed;
        out.literals << literal;
        out.skeleton += u'?';
    }
    return out;
}

QString trimBelow33(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() < 33)
        ++begin;
    while (end > begin && text[end - 1].unicode() < 33)
        --end;
    return text.mid(begin, end - begin);
}

struct Column {
    const char16_t* name;
    FieldType type;
    FieldKind kind;
};

// The payment sheet's nine fields, plus a memo, a date-time, a blob and a calculated field.
constexpr Column kColumns[] = {
    {u"STORE_ID", FieldType::String, FieldKind::Data},          {u"ACC_MONTH", FieldType::String, FieldKind::Data},
    {u"PROVIDER_ID", FieldType::String, FieldKind::Data},       {u"PROVIDER_NAME", FieldType::String, FieldKind::Data},
    {u"CENTER_PROVIDERID", FieldType::String, FieldKind::Data}, {u"OSURPLUS", FieldType::Float, FieldKind::Data},
    {u"DISCOUNT_AMT", FieldType::Float, FieldKind::Data},       {u"TAMT", FieldType::Float, FieldKind::Data},
    {u"KEYINTIME", FieldType::String, FieldKind::Data},         {u"NOTE", FieldType::Memo, FieldKind::Data},
    {u"STAMP", FieldType::DateTime, FieldKind::Data},           {u"IMAGE", FieldType::Blob, FieldKind::Data},
    {u"SHOWN", FieldType::String, FieldKind::Calculated},
};

} // namespace

// Input: the values of the fields above in turn, separated by 0x01 bytes; a value of one 0x02
// byte leaves its field null. Text values are code page 950 (bytes that are none are dropped);
// a number takes its first eight bytes as a double.
int fuzz::insertSql(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> pieces = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\x01');
    RecordSet rs(u"ClientDataSet1"_qs);
    for (const Column& column : kColumns) {
        FieldDef def;
        def.name = QString::fromUtf16(column.name);
        def.type = column.type;
        def.kind = column.kind;
        rs.fieldDefs().add(def);
    }
    rs.CreateDataSet();
    rs.Append();
    for (int f = 0; f < int(std::size(kColumns)); ++f) {
        const QByteArray piece = pieces.value(f);
        Field& field = rs.Fields(f);
        if (piece == "\x02" || kColumns[f].kind != FieldKind::Data)
            continue;
        if (kColumns[f].type == FieldType::Float) {
            double value = 0;
            std::memcpy(&value, QByteArray(piece).leftJustified(8, '\0').constData(), sizeof value);
            if (std::isfinite(value))
                field.setAsFloat(value);
        } else if (kColumns[f].type == FieldType::Blob) {
            field.setAsString(u"blob"_qs);
        } else if (kColumns[f].type != FieldType::DateTime) {
            bool whole = true;
            field.setAsString(cp950::decodeDecodable(piece, whole));
        }
    }
    rs.Post();

    // What the gateway receives: the statement as a script line, through the form's formatter.
    const QString statement = TDataModHttp::BuildInsertSql(rs, u"UNI_PAYTEMP"_qs) + u";\r\n"_qs;
    const QString received = cp950::decode(gateway::formatValue(cp950::encode(statement)));
    // The upload writes the same statement straight into the bytes it sends.
    QByteArray written;
    gateway::InsertWriter(rs, u"UNI_PAYTEMP"_qs).appendTo(written);
    if (written + ";\r\n" != cp950::encode(statement))
        std::abort();

    QString expectedSkeleton = u"INSERT INTO UNI_PAYTEMP("_qs;
    QStringList columns, values, literals;
    bool backslash = false;
    for (int f = 0; f < rs.FieldCount(); ++f) {
        const Field& field = rs.Fields(f);
        if (field.Kind() != FieldKind::Data)
            continue;
        columns << field.FieldName();
        if (field.DataType() == FieldType::Float) {
            values << formatGeneral(field.AsFloat());
        } else if (field.DataType() == FieldType::Blob || field.IsNull()) {
            values << u"NULL"_qs;
        } else {
            values << u"?"_qs;
            literals << trimBelow33(field.AsString()).replace(u';', u'-');
            backslash = backslash || field.AsString().contains(u'\\');
        }
    }
    expectedSkeleton += columns.join(u',') + u") values("_qs + values.join(u',') + u")\r\n;\r\n"_qs;

    // Standard literals: every value whatever it holds. With backslash escapes: every value
    // without a backslash (the builder writes backslashes as they are, for gateways that read
    // standard literals; one whose database takes backslash escapes must have them off).
    for (const bool escapes : {false, true}) {
        if (escapes && backslash)
            continue;
        const Lexed lexed = lex(received, escapes);
        if (!lexed.closed || lexed.skeleton != expectedSkeleton || lexed.literals != literals)
            std::abort();
    }
    return 0;
}
