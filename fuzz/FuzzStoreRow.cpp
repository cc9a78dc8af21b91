#include "Cp950.h"
#include "Failure.h"
#include "FuzzEntries.h"
#include "NumberFormat.h"
#include "StoreDatabase.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ibase.h>
#include <memory>
#include <optional>

using namespace platform;

namespace {

// An empty database file of the embedded engine, made once per process: the values come from
// the query itself (SELECT ... FROM RDB$DATABASE), so no table is needed.
struct Database {
    Database()
    {
        const QByteArray path = QFile::encodeName(dir.filePath(u"rows.fdb"_qs));
        ISC_STATUS_ARRAY status;
        isc_db_handle db = 0;
        isc_tr_handle tr = 0;
        const QByteArray create = "CREATE DATABASE '" + path + "' USER 'SYSDBA' DEFAULT CHARACTER SET NONE";
        if (isc_dsql_execute_immediate(status, &db, &tr, 0, create.constData(), 3, nullptr))
            std::abort();
        isc_detach_database(status, &db);
        for (const auto& [connection, charSet] : {std::pair{&none, u""_qs}, std::pair{&utf8, u"UTF8"_qs}}) {
            ConnectionParams params;
            params.database = QFile::decodeName(path);
            params.serverCharSet = charSet;
            connection->setParamsLoader([params] { return params; });
        }
    }
    QTemporaryDir dir;
    SqlConnection none; // the store's own connection character set
    SqlConnection utf8;
};

Database& database()
{
    static Database db;
    return db;
}

// Reads n bytes of input as a little-endian number (missing bytes are 0).
std::uint64_t take(QByteArrayView& in, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n && !in.isEmpty(); ++i) {
        v |= std::uint64_t(std::uint8_t(in.front())) << (8 * i);
        in = in.sliced(1);
    }
    return v;
}

QByteArray hexLiteral(QByteArrayView bytes)
{
    return "X'" + bytes.toByteArray().toHex() + "'";
}

// One column of the query: its SQL expression and what the program must read from it.
struct Column {
    QByteArray sql;
    std::optional<QString> text; // exactly this text; nullopt: any text or a failure naming the column
    bool mayFail = false;        // a Failure naming the column is right (bytes that are no code page 950)
    bool null = false;
    std::optional<double> number; // the text reads back as this number, relatively within tolerance
    double tolerance = 0;

    explicit Column(QByteArray expression, std::optional<QString> exactly = std::nullopt, bool failing = false,
                    bool isNull = false)
        : sql(std::move(expression)), text(std::move(exactly)), mayFail(failing), null(isNull)
    {}
};

std::optional<QString> big5Text(QByteArrayView bytes)
{
    try {
        return cp950::decode(bytes);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

Column textColumn(const QByteArray& sql, QByteArrayView bytes)
{
    Column c{sql};
    c.text = big5Text(bytes);
    c.mayFail = !c.text;
    return c;
}

QString scaled(std::int64_t value, int decimals)
{
    QString digits = QString::number(value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value));
    if (decimals > 0) {
        if (digits.size() <= decimals)
            digits.prepend(QString(decimals + 1 - digits.size(), u'0'));
        digits.insert(digits.size() - decimals, u'.');
    }
    return value < 0 ? u'-' + digits : digits;
}

Column nextColumn(QByteArrayView& in)
{
    const std::uint8_t kind = std::uint8_t(take(in, 1));
    const int length = int(take(in, 1) % 64);
    const QByteArrayView bytes = in.first(std::min<qsizetype>(length, in.size()));
    in = in.sliced(bytes.size());
    const QByteArray hex = hexLiteral(bytes);
    const QByteArray width = QByteArray::number(std::max<qsizetype>(bytes.size(), 1) + (kind >> 5));
    switch (kind % 16) {
    case 0: {
        // CHAR keeps its padding: blanks up to its width.
        const QByteArray padded = bytes.toByteArray().leftJustified(width.toInt(), ' ');
        return textColumn("CAST(" + hex + " AS CHAR(" + width + ") CHARACTER SET NONE)", padded);
    }
    case 1: return textColumn("CAST(" + hex + " AS VARCHAR(" + width + ") CHARACTER SET NONE)", bytes);
    case 2: {
        // The engine refuses bytes that are no UTF-8 itself.
        Column c{"CAST(" + hex + " AS VARCHAR(" + width + ") CHARACTER SET UTF8)"};
        c.text = QString::fromUtf8(bytes);
        return c;
    }
    case 3: return Column{"CAST(" + hex + " AS VARCHAR(" + width + ") CHARACTER SET BIG_5)", std::nullopt, true};
    case 4: return textColumn("CAST(" + hex + " AS BLOB SUB_TYPE TEXT CHARACTER SET NONE)", bytes);
    case 5: return Column{"CAST(" + hex + " AS BLOB SUB_TYPE BINARY)", cp950::decodeLenient(bytes)};
    case 6: {
        const auto v = std::int16_t(take(in, 2));
        return Column{"CAST(" + QByteArray::number(v) + " AS SMALLINT)", QString::number(v)};
    }
    case 7: {
        const auto v = std::int32_t(take(in, 4));
        return Column{"CAST(" + QByteArray::number(v) + " AS INTEGER)", QString::number(v)};
    }
    case 8: {
        const auto v = std::int64_t(take(in, 8));
        return Column{"CAST(" + QByteArray::number(v) + " AS BIGINT)", QString::number(v)};
    }
    case 9: {
        const auto v = std::int64_t(take(in, 8));
        const int decimals = int(take(in, 1) % 19);
        const QString text = scaled(v, decimals);
        return Column{"CAST('" + text.toLatin1() + "' AS NUMERIC(18," + QByteArray::number(decimals) + "))", text};
    }
    case 10: {
        double v = 0;
        const std::uint64_t bits = take(in, 8);
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isnormal(v))
            v = 0;
        Column c{"CAST('" + QByteArray::number(v, 'g', 17) + "' AS DOUBLE PRECISION)"};
        c.number = v;
        c.tolerance = 1e-14;
        return c;
    }
    case 11: {
        float v = 0;
        const auto bits = std::uint32_t(take(in, 4));
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isnormal(v))
            v = 0;
        Column c{"CAST('" + QByteArray::number(double(v), 'g', 9) + "' AS FLOAT)"};
        c.number = v;
        c.tolerance = 1e-6;
        return c;
    }
    case 12:
    case 13:
    case 14: {
        const QDate date = QDate(1, 1, 1).addDays(qint64(take(in, 3) % 3652059));
        const QTime time = QTime::fromMSecsSinceStartOfDay(int(take(in, 4) % 86400000));
        const QByteArray day =
            QByteArray::number(date.year()).rightJustified(4, '0') + date.toString(u"-MM-dd"_qs).toLatin1();
        const QByteArray clock = time.toString(u"HH:mm:ss.zzz"_qs).toLatin1();
        const QString shownDay =
            QString::fromLatin1(QByteArray::number(date.year()).rightJustified(4, '0')) + date.toString(u"/MM/dd"_qs);
        const QString shownClock = time.toString(u"HH:mm:ss"_qs);
        if (kind % 16 == 12)
            return Column{"CAST('" + day + "' AS DATE)", shownDay};
        if (kind % 16 == 13)
            return Column{"CAST('" + clock + "' AS TIME)", shownClock};
        return Column{"CAST('" + day + ' ' + clock + "' AS TIMESTAMP)", shownDay + u' ' + shownClock};
    }
    default: {
        if (kind & 16)
            return Column{"CAST(NULL AS VARCHAR(" + width + ") CHARACTER SET NONE)", QString(), false, true};
        const bool v = !bytes.isEmpty() && (bytes.front() & 1);
        return Column{v ? "TRUE" : "FALSE", v ? u"True"_qs : u"False"_qs};
    }
    }
}

} // namespace

// Input: one byte choosing the connection's character set (bit 0: UTF8, else NONE as the store
// has it), then columns, each a byte of kind, a byte of length and that many bytes of value,
// followed by the bytes of a number where the kind takes one.
int fuzz::storeRow(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArrayView in(data, qsizetype(size));
    const bool utf8 = take(in, 1) & 1;
    std::vector<Column> columns;
    QByteArray select = "SELECT ";
    while (!in.isEmpty() && columns.size() < 16) {
        columns.push_back(nextColumn(in));
        select += (columns.size() > 1 ? ", " : "") + columns.back().sql + " AS C" + QByteArray::number(columns.size());
    }
    if (columns.empty())
        return 0;
    select += " FROM RDB$DATABASE";

    Database& db = database();
    SqlQuery query(utf8 ? db.utf8 : db.none);
    query.SQL() = QStringList{QString::fromLatin1(select)};
    try {
        query.Open();
    } catch (const Failure&) {
        return 0; // a value the engine itself refuses (bytes that are no UTF-8, an overflow)
    }
    if (query.Eof() || query.fieldCount() != int(columns.size()))
        std::abort();
    for (int i = 0; i < query.fieldCount(); ++i) {
        const Column& c = columns[std::size_t(i)];
        // Read as far as it is text, a value never fails: it is whole exactly when the strict
        // reading takes it, and then the same; otherwise what is left of code page 950 text is
        // text of the code page.
        bool whole = true;
        const QString decodable = query.fieldTextDecodable(i, whole);
        if (!utf8 && c.sql.contains("CHARACTER SET NONE")) {
            try {
                (void)cp950::encode(decodable);
            } catch (const Failure&) {
                std::abort();
            }
        }
        QString text;
        try {
            text = query.fieldText(i);
        } catch (const Failure& failure) {
            // Only text that is no code page 950 fails, and the failure names its column.
            if (!failure.message().startsWith(u"Column C"_qs + QString::number(i + 1) + u": "_qs) ||
                (!c.mayFail && !utf8) || whole)
                std::abort();
            continue;
        }
        if (!whole || decodable != text)
            std::abort();
        if (query.fieldIsNull(i) != c.null || (c.null && !text.isEmpty()))
            std::abort();
        // With a UTF8 connection the engine converts text columns itself; only numbers, dates
        // and blobs of bytes are compared.
        const bool textColumn = c.sql.contains("CHARACTER SET") || c.sql.contains("SUB_TYPE TEXT");
        if (c.text && !(utf8 && textColumn) && text != *c.text)
            std::abort();
        if (c.number) {
            double read = 0;
            if (!parseNumber(QStringView(text), read) ||
                std::abs(read - *c.number) > c.tolerance * std::max(std::abs(*c.number), 1e-300))
                std::abort();
        }
    }
    query.Next();
    if (!query.Eof())
        std::abort();
    return 0;
}
