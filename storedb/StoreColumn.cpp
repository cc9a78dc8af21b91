// The store database's column values as text: the row buffer's bytes decoded by type.

#include "StoreColumn.h"

#include "Cp950.h"
#include "Failure.h"
#include "FirebirdStatus.h"
#include "NumberFormat.h"

#include <QByteArray>
#include <QStringDecoder>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace platform {
namespace {

// Character set numbers as the driver describes text columns.
constexpr short kCharSetOctets = 1;
constexpr short kCharSetUnicodeFss = 3;
constexpr short kCharSetUtf8 = 4;

// Only the low byte is the character set; the high byte holds the collation, so 0x0104 is still
// UTF-8. Any set not named here, NONE included, is read as code page 950.
TextCoding codingOf(short charSet)
{
    switch (charSet & 0xFF) {
    case kCharSetOctets: return TextCoding::Bytes;
    case kCharSetUnicodeFss:
    case kCharSetUtf8: return TextCoding::Utf8;
    default: return TextCoding::Cp950;
    }
}

// With whole, text is taken as far as it decodes, and whole cleared when any of it does not.
QString decodeText(QByteArrayView bytes, TextCoding coding, bool* whole)
{
    if (whole && coding == TextCoding::Cp950) {
        bool all = true;
        QString text = cp950::decodeDecodable(bytes, all);
        *whole = *whole && all;
        return text;
    }
    if (whole && coding == TextCoding::Utf8) {
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInvalidToNull);
        QString text = decoder.decode(bytes);
        // Each invalid sequence became U+0000, so more nulls in the text than zero bytes in the
        // input means damage. The bytes 41 FF 42 hold no zero byte but decode with one null: whole
        // is cleared and "AB" remains. Nulls that were really in the data are then dropped too.
        if (const auto nulls = text.count(QChar(0)); nulls > bytes.count('\0')) {
            *whole = false;
            text.remove(QChar(0));
        }
        return text;
    }
    // Reached without whole, where undecodable UTF-8 throws, and for octets in either mode; octets
    // decode leniently and leave whole as it was.
    switch (coding) {
    case TextCoding::Utf8: {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw Failure(u"Invalid UTF-8 text: "_qs + QString::fromUtf8(bytes));
        return text;
    }
    case TextCoding::Bytes: return cp950::decodeLenient(bytes);
    case TextCoding::Cp950: break;
    }
    return cp950::decode(bytes);
}

// Adds the column's name to a decoding failure, which by itself tells only about the bytes.
QString decodeColumn(const StoreColumn& c, QByteArrayView bytes, bool* whole)
{
    try {
        return decodeText(bytes, c.coding, whole);
    } catch (const Failure& e) {
        throw Failure(u"Column %1: %2"_qs.arg(c.name, e.message()));
    }
}

// Places the decimal point in the digits themselves, so no precision is lost to floating point.
// The value -5 with scale -2 becomes "5", is padded to "005", then reads "0.05" and finally
// "-0.05"; 5 with scale 2 reads "500".
QString formatScaled(std::int64_t value, int scale)
{
    const bool negative = value < 0;
    // Negated as unsigned, because the smallest 64-bit value has no positive counterpart and
    // negating it as signed would overflow.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (scale < 0) {
        const std::size_t decimals = static_cast<std::size_t>(-scale);
        if (digits.size() <= decimals)
            digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, 1, '.');
    } else if (scale > 0) {
        digits.append(static_cast<std::size_t>(scale), '0');
    }
    if (negative)
        digits.insert(0, 1, '-');
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

QString formatFloat(float value)
{
    // The shortest text that gives the same single-precision value, so 1.1 reads as 1.1 and
    // not as the 1.10000002384186 of its double widening.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    // to_chars writes no terminating zero, so the end it returned bounds the parse.
    std::from_chars(buffer, written.ptr, widened);
    return formatGeneral(widened);
}

// A tm counts years from 1900 and months from 0: tm_year 124, tm_mon 0, tm_mday 5 gives
// 2024/01/05. Fractions of a second have no place in a tm and do not appear.
QString formatDateTime(const std::tm& t, bool date, bool time)
{
    char buffer[32];
    int n = 0;
    if (date)
        n += std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    // The space overwrites the terminator of the date; the time that follows writes a new one.
    if (date && time)
        buffer[n++] = ' ';
    if (time)
        n += std::snprintf(buffer + n, sizeof buffer - std::size_t(n), "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return QString::fromLatin1(buffer, n);
}

// Copies the value out, since a column's place in the row buffer need not be aligned for its type.
template <typename T>
T load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The row holds only the blob's id; the content is fetched here, so the attachment and transaction
// in source must still be open.
QByteArray readBlob(const char* idBytes, const BlobSource& source)
{
    ISC_QUAD id = load<ISC_QUAD>(idBytes);
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    if (isc_open_blob2(status, source.db, source.transaction, &blob, &id, 0, nullptr))
        throwStatus(status);
    QByteArray bytes;
    char buffer[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS result = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
        // isc_segment means the segment was longer than the buffer: the part received is kept and
        // the next call continues it.
        if (result == 0 || result == isc_segment) {
            bytes.append(buffer, got);
            continue;
        }
        if (result == isc_segstr_eof)
            break;
        // The message is taken before the close, which writes its own outcome into the same status
        // vector.
        const QString message = statusMessage(status);
        isc_close_blob(status, &blob);
        throw Failure(message);
    }
    isc_close_blob(status, &blob);
    return bytes;
}

} // namespace

// Sets bytes to the room the value needs in the row buffer. The offsets data and indicator are not
// set here, and must be before a row is read through the column.
StoreColumn describeColumn(const XSQLVAR& var, std::size_t& bytes)
{
    StoreColumn c;
    c.name = cp950::decodeLenient(QByteArrayView(var.aliasname, var.aliasname_length));
    // The lowest bit of sqltype only says that the column may be null; without clearing it,
    // nullable columns would match none of the cases below.
    c.type = static_cast<short>(var.sqltype & ~1);
    c.scale = var.sqlscale;
    c.length = var.sqllen;
    switch (c.type) {
    case SQL_TEXT:
        bytes = std::size_t(var.sqllen);
        c.coding = codingOf(var.sqlsubtype);
        break;
    case SQL_VARYING:
        // A varying value starts with its length as a short: sqllen 20 needs 22 bytes.
        bytes = std::size_t(var.sqllen) + sizeof(short);
        c.coding = codingOf(var.sqlsubtype);
        break;
    case SQL_BLOB:
        // Text blobs carry their character set where other columns have the scale.
        bytes = sizeof(ISC_QUAD);
        c.textBlob = var.sqlsubtype == isc_blob_text;
        c.coding = codingOf(var.sqlscale);
        break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_BOOLEAN:
    case SQL_NULL: bytes = std::size_t(var.sqllen); break;
    default:
        throw Failure(u"Column %1 has a type (%2) the store database access cannot read"_qs.arg(c.name).arg(c.type));
    }
    return c;
}

// SQL_NULL is answered without touching the row. For other types the indicator is read whether or
// not the column was declared nullable, so it needs a valid offset.
bool columnIsNull(const char* row, const StoreColumn& column)
{
    return column.type == SQL_NULL || load<short>(row + column.indicator) < 0;
}

namespace {

// Does not look at the indicator, so columnIsNull has to be asked first. A null whole makes
// undecodable text throw; otherwise the decodable part is returned and whole cleared.
QString columnText(const char* row, const StoreColumn& c, bool trimChar, const BlobSource& blobs, bool* whole)
{
    const char* p = row + c.data;
    switch (c.type) {
    case SQL_TEXT: {
        QByteArrayView bytes(p, c.length);
        // Fixed-length text arrives padded with spaces to its full length. Varying text has its
        // own length, so its trailing spaces are data and stay.
        if (trimChar)
            while (bytes.endsWith(' '))
                bytes.chop(1);
        return decodeColumn(c, bytes, whole);
    }
    case SQL_VARYING: {
        const short length = load<short>(p);
        return decodeColumn(c, QByteArrayView(p + sizeof length, length), whole);
    }
    case SQL_SHORT: return formatScaled(load<std::int16_t>(p), c.scale);
    case SQL_LONG: return formatScaled(load<std::int32_t>(p), c.scale);
    case SQL_INT64: return formatScaled(load<std::int64_t>(p), c.scale);
    case SQL_FLOAT: return formatFloat(load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return formatGeneral(load<double>(p));
    case SQL_TYPE_DATE: {
        ISC_DATE v = load<ISC_DATE>(p);
        std::tm t{};
        isc_decode_sql_date(&v, &t);
        return formatDateTime(t, true, false);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME v = load<ISC_TIME>(p);
        std::tm t{};
        isc_decode_sql_time(&v, &t);
        return formatDateTime(t, false, true);
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v = load<ISC_TIMESTAMP>(p);
        std::tm t{};
        isc_decode_timestamp(&v, &t);
        return formatDateTime(t, true, true);
    }
    case SQL_BOOLEAN: return *p ? u"True"_qs : u"False"_qs;
    case SQL_BLOB: {
        const QByteArray bytes = readBlob(p, blobs);
        // A blob that is not text is decoded leniently in both modes and never clears whole.
        return c.textBlob ? decodeColumn(c, bytes, whole) : cp950::decodeLenient(bytes);
    }
    }
    // Of the types describeColumn accepts, only SQL_NULL gets here.
    return QString();
}

} // namespace

QString columnText(const char* row, const StoreColumn& column, bool trimChar, const BlobSource& blobs)
{
    return columnText(row, column, trimChar, blobs, nullptr);
}

QString columnTextDecodable(const char* row, const StoreColumn& column, bool trimChar, const BlobSource& blobs,
                            bool& whole)
{
    // Set first because decoding only ever clears it; numbers and dates leave it true.
    whole = true;
    return columnText(row, column, trimChar, blobs, &whole);
}

} // namespace platform
