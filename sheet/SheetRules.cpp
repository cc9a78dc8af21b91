/*
 * Holds the sheet's window-free rules: time stamps, month texts, draft file names and the
 * comparison of uploaded rows. A month accepted by realMonth feeds the file names and the SQL
 * condition as the same text. For verification, UploadedRow flattens the set's current record into
 * one string and sameRows compares those strings with the expected ones, so both sides must be
 * written in the same format.
 */
#include "SheetRules.h"

#include "Cp950.h"
#include "FieldText.h"
#include "FrmDataModHttp.h"
#include "NumberFormat.h"
#include "SheetFields.h"

#include <QDir>
#include <algorithm>
#include <limits>

using namespace platform;

namespace sheet {

QStringList sheetFontFamilies()
{
    return {u"新細明體"_qs, u"PMingLiU"_qs, u"AR PL UMing TW"_qs, u"AR PL UMing TW MBE"_qs, u"AR PL UMing HK"_qs};
}

QString keyInTime(const QDateTime& localTime)
{
    // The Republic of China era counts from 1912.
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    const int eraYear = date.year() - 1911;
    // A negative year must leave here, since put below handles only values from 0 up.
    if (!date.isValid() || !time.isValid() || eraYear < 0)
        return u"%1"_qs.arg(eraYear, 2, 10, QChar(u'0')) + localTime.toString(u"MMddHHmmss zzz"_qs);
    // Written digit by digit: a build stamps every record, and this is the same text as the
    // formats above give for a valid time.
    char16_t text[24];
    qsizetype n = 0;
    const auto put = [&](int value, int width) {
        char16_t digits[12];
        int count = 0;
        // Digits come out lowest first and are copied back in reverse after the zero padding; the
        // do loop lets 0 still yield one digit.
        do {
            digits[count++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int i = count; i < width; ++i)
            text[n++] = u'0';
        while (count > 0)
            text[n++] = digits[--count];
    };
    put(eraYear, 2);
    put(date.month(), 2);
    put(date.day(), 2);
    put(time.hour(), 2);
    put(time.minute(), 2);
    put(time.second(), 2);
    text[n++] = u' ';
    put(time.msec(), 3);
    return QString(reinterpret_cast<const QChar*>(text), n);
}

QDateTime currentLocalTime()
{
    // The offset cannot change within a second of UTC.
    static qint64 second = std::numeric_limits<qint64>::min();
    static int offset = 0;
    static QDateTime last; // the same millisecond asked again is given the same value
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    // Rounds down before 1970 too, where plain division would round towards zero: -1 gives -1,
    // -1000 gives -1 and -1001 gives -2.
    const qint64 now = msecs >= 0 ? msecs / 1000 : -((999 - msecs) / 1000);
    if (now != second) {
        offset = QDateTime::fromMSecsSinceEpoch(now * 1000, Qt::LocalTime).offsetFromUtc();
        second = now;
        last = QDateTime();
    }
    if (!last.isValid() || last.toMSecsSinceEpoch() != msecs)
        last = QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset);
    return last;
}

double numberFromFieldText(const Field& field)
{
    if (field.storage() == StorageKind::Float)
        return field.IsNull() ? 0.0 : numberFromGeneralText(field.AsFloat());
    return numberFromText(field.AsString());
}

std::string fieldText(QStringView text, int size)
{
    std::string out;
    fieldTextInto(out, text, size);
    return out;
}

void fieldTextInto(std::string& out, QStringView text, int size)
{
    platform::fieldTextInto(out, text, size);
}

QString realMonth(QStringView typed)
{
    if (typed.size() != 7 || typed[4] != u'/')
        return QString();
    int digits[6];
    for (int i = 0, d = 0; i < 7; ++i) {
        if (i == 4)
            continue;
        // Only ASCII digits pass, so a blank left in a partly typed month makes the result empty.
        if (typed[i] < u'0' || typed[i] > u'9')
            return QString();
        digits[d++] = typed[i].unicode() - u'0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const int month = digits[4] * 10 + digits[5];
    if (year == 0 || month < 1 || month > 12)
        return QString();
    return typed.toString();
}

QString typedMonthShown(QStringView typed)
{
    // Trimming reaches only the ends, so a month edit with no digits shrinks to its bare "/" and
    // counts as empty.
    const QString shown = typed.trimmed().toString();
    return shown.isEmpty() || shown == u"/"_qs ? u"空白"_qs : shown;
}

QString draftFileFor(const QString& dir, const QString& month)
{
    // Skips the separator at index 4, which would otherwise act as a directory separator:
    // "2024/03" becomes "202403.cds".
    return QDir(dir).filePath(month.mid(0, 4) + month.mid(5, 2) + u".cds"_qs);
}

QString recoveryFileFor(const QString& dir, const QString& month)
{
    if (month.isEmpty())
        return QDir(dir).filePath(u"unopened.recovered.cds"_qs);
    return QDir(dir).filePath(month.mid(0, 4) + month.mid(5, 2) + u".recovered.cds"_qs);
}

QString storeKeyOf(const QString& custId)
{
    qsizetype end = custId.size();
    while (end > 0 && custId.at(end - 1) == u' ')
        --end;
    return cp950::cutToBytes(QStringView(custId).left(end), kSheetFields[SheetColumn::StoreId].size).toString();
}

QString storeMonthWhere(const QString& store, const QString& month)
{
    return u" WHERE STORE_ID="_qs + gateway::sqlLiteral(store) + u" AND ACC_MONTH="_qs + gateway::sqlLiteral(month);
}

UploadedRow::UploadedRow(RecordSet& set)
{
    // The order of the names is fixed by current(), which picks the format by index: 3 to 5 are
    // amounts, 6 is the name. Only pointers are kept, so the set must outlive this object.
    std::size_t i = 0;
    for (const char16_t* name :
         {u"STORE_ID", u"ACC_MONTH", u"PROVIDER_ID", u"OSURPLUS", u"DISCOUNT_AMT", u"TAMT", u"PROVIDER_NAME"})
        m_fields[i++] = &set.FieldByName(name);
}

namespace {

// A text value as an INSERT statement writes it (gateway::InsertWriter): without the blanks and
// control characters around it, each ";" a "-".
void appendAsWritten(std::string& row, std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    // Without the cast, a signed char would make UTF-8 bytes from 128 up negative, and Chinese
    // characters at either end would be trimmed away. " A;B " becomes "A-B".
    while (begin < end && uchar(text[begin]) < 33)
        ++begin;
    while (end > begin && uchar(text[end - 1]) < 33)
        --end;
    for (const char c : text.substr(begin, end - begin))
        row += c == ';' ? '-' : c;
}

} // namespace

std::string UploadedRow::current() const
{
    std::string row;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const Field& field = *m_fields[i];
        if (i >= 3 && i <= 5)
            row += formatGeneralUtf8(field.AsFloat());
        else if (i == 6)
            appendAsWritten(row, field.IsNull() ? std::string() : field.AsString().toStdString());
        else if (field.storage() == StorageKind::Text)
            row += field.asUtf8();
        else
            row += field.AsString().toStdString();
        // Every field is followed by a tab, the last included, so expected rows need the trailing
        // tab as well.
        row += '\t';
    }
    return row;
}

bool sameRows(RecordSet& set, std::vector<std::string> rows)
{
    std::vector<std::string> held;
    // A negative count is clamped to 0, because the cast would otherwise turn it into an enormous
    // reservation.
    held.reserve(std::size_t(std::max(set.RecordCount(), 0)));
    const UploadedRow row(set);
    for (set.First(); !set.Eof(); set.Next())
        held.push_back(row.current());
    set.First();
    // Sorting both lists removes the order but keeps duplicates: A, A, B does not match A, B, B.
    std::sort(held.begin(), held.end());
    std::sort(rows.begin(), rows.end());
    return held == rows;
}

} // namespace sheet
