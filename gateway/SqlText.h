#pragma once

// How statements are written for the gateway: queries in upper case, the form fields' "%%",
// SQL names and string literals, and the upload's INSERT statements.

#include "RecordSet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// Queries travel in upper case: the letters a to z become A to Z everywhere, string literals
// included; every other character stays.
QString upperCaseQuery(const QString& statement);

// The form fields pass through a formatter in which "%%" stands for one "%". A lone "%" is
// sent unchanged, so no value can make a request fail.
QByteArray formatValue(const QByteArray& value);
// The same on the bytes in place.
void formatValueInPlace(QByteArray& value);

// A plain SQL name: an ASCII letter or "_", then ASCII letters, digits and "_". The only names
// an INSERT statement is written with.
bool isSqlName(QStringView name);

// The INSERT statements of the upload, one per record, written straight into their bytes from
// the records as the set stores them: the text of each statement is never made.
//
//   INSERT INTO table(F1,F2,...) values(v1,v2,...) CR LF
//
// Every stored data field in field order, or the named ones. A number is written as
// formatGeneral writes it, a null text or a blob as NULL, a text as a literal: trimmed of
// characters below 33 at both ends, "'" doubled, "%" doubled (the form fields' formatter makes
// it one again), ";" written "-". The value list as a whole is trimmed the same way, and any
// ";" in it made a blank. The fields are taken as they stand when the writer is made; a table
// or field name that is no plain SQL name fails with a platform::Failure naming it.
class InsertWriter {
public:
    // The bytes written: code page 950, as the script is sent (a text the code page cannot
    // hold fails as cp950::encode fails), or UTF-8, for the statement as text.
    enum Encoding { Cp950, Utf8 };

    InsertWriter(platform::RecordSet& set, const QString& table, Encoding encoding = Cp950);
    // Only the named fields, in this order, whatever else the set holds; a name the set lacks
    // fails as FieldByName fails.
    InsertWriter(platform::RecordSet& set, const QString& table, const QStringList& columns);

    // The statement for the set's current record, appended to out.
    void appendTo(QByteArray& out);

private:
    void writeHead(const QString& table);
    void appendQuoted(QByteArray& out, std::string_view utf8);

    Encoding m_encoding = Cp950;
    std::vector<platform::Field*> m_fields; // the stored data fields, in field order
    QByteArray m_head;                      // "INSERT INTO " + table + "(" + columns + ") values("
    std::string m_value;
};

// A text as an SQL string literal: single quotes around it, each quote inside doubled.
QString sqlLiteral(const QString& text);

} // namespace gateway
