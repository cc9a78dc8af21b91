#pragma once

// One column of a store database result: where the fetch writes its value in the row buffer,
// and that value read as text (the conversions SqlQuery's header lists).

#include <QString>
#include <cstddef>
#include <ibase.h>

namespace platform {

enum class TextCoding { Cp950, Utf8, Bytes };

struct StoreColumn {
    QString name;
    short type = 0; // SQL_TEXT, SQL_LONG, ... without the nullable bit
    short scale = 0;
    short length = 0;
    TextCoding coding = TextCoding::Cp950;
    bool textBlob = false;
    std::size_t data = 0; // offsets into the row buffer
    std::size_t indicator = 0;
};

// The column var describes, and how many bytes its value takes in the row buffer (data and
// indicator are left to the caller). A type that cannot be read as text is a Failure.
StoreColumn describeColumn(const XSQLVAR& var, std::size_t& bytes);

// Where the column's blobs are read: the attachment and the transaction of the row.
struct BlobSource {
    isc_db_handle* db;
    isc_tr_handle* transaction;
};

// The column's value in row, the buffer the fetch wrote.
bool columnIsNull(const char* row, const StoreColumn& column);
// Not for a NULL value. CHAR loses its trailing blanks when trimChar is set. Text that is no
// code page 950 (or no UTF-8, in a UTF-8 column) is a Failure naming the column.
QString columnText(const char* row, const StoreColumn& column, bool trimChar, const BlobSource& blobs);
// The same, but text that is not all of the column's character set reads as the characters it
// does hold (whole then false) instead of failing.
QString columnTextDecodable(const char* row, const StoreColumn& column, bool trimChar, const BlobSource& blobs,
                            bool& whole);

} // namespace platform
