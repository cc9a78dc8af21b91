#pragma once

#include "RecordSet.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <string>
#include <vector>

// The payment sheet's rules that need no window: the time a built record is stamped with, the
// values its fields keep and give back, the month's draft files, and how an upload names and
// checks the store's rows of a month in the central table.
namespace sheet {

// The build time of a record: era year, month, day, hour, minutes, seconds, milliseconds.
QString keyInTime(const QDateTime& localTime);

// The sheet's face, on screen and on paper: "新細明體" where installed, otherwise a Traditional
// Chinese Ming face.
QStringList sheetFontFamilies();
// The local time now, as QDateTime::currentDateTime() tells it, with the zone's offset from UTC
// looked up once a second: a look-up checks the zone file each time, and a build asks the time
// for every record. The clock of the window's builds.
QDateTime currentLocalTime();

// platform::numberFromText(field.AsString()); a float field's text is not made, its number is
// the same.
double numberFromFieldText(const platform::Field& field);
// A value as a text field of that size keeps it: cut to its code page 950 bytes, in UTF-8.
std::string fieldText(QStringView text, int size);
// The same into out, whose storage is kept: a build reads three values a row.
void fieldTextInto(std::string& out, QStringView text, int size);

// The month a sheet is opened for: the month edit's text when it names a real month, "yyyy/mm"
// with a year from 0001 and a month from 01 to 12; empty otherwise. A sheet's month is this one
// text, so its draft's name, its records' 帳款月別 and the upload's statements cannot disagree.
QString realMonth(QStringView typed);
// The month edit's text as a message names it: without the blanks of missing digits, "空白"
// when nothing is typed.
QString typedMonthShown(QStringView typed);

// The month's draft: the directory, year and month of the month text, ".cds". A month typed in
// part keeps its blanks in the name.
QString draftFileFor(const QString& dir, const QString& month);
// Where unsaved changes of a month are kept, beside its draft, when the window is closed
// unattended (the user's data folder takes them when this cannot: Unattended.h); for an empty
// month, those of a sheet that belongs to no month yet (records typed before any open).
QString recoveryFileFor(const QString& dir, const QString& month);

// The store as the uploaded rows name it: the central account's code as the sheet's store
// field keeps it. A CHAR column pads the code with blanks, which are no part of it.
QString storeKeyOf(const QString& custId);
// The condition naming one store's rows of one month in the central table, as the upload's
// check, deletion and verification all name them.
QString storeMonthWhere(const QString& store, const QString& month);
// What the verification compares of a row: store, month, vendor code and name and the three
// amounts, the name and amounts as the INSERT statements write them (so a name the central side
// changed does not pass); read from the current record of a set whose fields are found once,
// when this is made.
class UploadedRow {
public:
    explicit UploadedRow(platform::RecordSet& set);
    std::string current() const;

private:
    std::array<const platform::Field*, 7> m_fields;
};
// Whether the set holds exactly the rows, in any order; the set is left on its first record.
bool sameRows(platform::RecordSet& set, std::vector<std::string> rows);

} // namespace sheet
