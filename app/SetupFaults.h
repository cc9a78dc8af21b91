#pragma once

#include "DraftFile.h"
#include "Failure.h"
#include "RecordSet.h"
#include "StoreDatabase.h"

#include <QString>
#include <vector>

// What the clerk is told when the program's surroundings fail it (a settings file missing or
// unreadable, the store database or the gateway out of reach, a draft that cannot be read or
// written): one sentence in Chinese saying what happened and what to set right, naming the file
// and the key. The technical detail (the driver's message, the system's reason, the full path)
// goes to the log, where whoever looks after the program finds it; passwords never do.
namespace sheet {

// A vendor's value of the store database that was not all text: the vendor's code as read, and
// the sheet field it went into.
struct UndecodableValue {
    QString vendor;
    int field;
};
// Tells the clerk, and the log, which vendors' values were taken only as far as they are text.
void warnUndecodable(const std::vector<UndecodableValue>& values);

// A fault of the program's surroundings, already told in the clerk's words.
class SetupFailure : public platform::Failure {
public:
    explicit SetupFailure(QString message) : Failure(std::move(message)) {}
};

// Where connections.ini is read from: the user's settings folder when it is there, otherwise
// executableDir (platform::settingsFilePath).
QString storeConnectionFile(const QString& executableDir);

// The store database connection "Halvik" from connections.ini (storeConnectionFile). A file that is
// missing or cannot be read, a section without Database, or a value the reader refuses, is a
// SetupFailure naming the file and the key. The password is kept out of the log from now on.
platform::ConnectionParams loadStoreConnection(const QString& executableDir);

// Opens the query (connecting first when needed). A failure of the database is a SetupFailure:
// the connection's settings to check when it could not connect, the database's tables when the
// statement failed; the driver's message is logged. A SetupFailure of the settings passes as it
// is, and so does a value too long for the statement's parameter (platform::ParameterTooLong),
// which says nothing of the settings.
void openStoreQuery(platform::SqlQuery& query, const platform::SqlConnection& connection, const QString& executableDir);

// Opens the query of one payment batch, the number paymentNo bound to its parameter, as
// openStoreQuery does; a number longer than the store database's payment number takes names no
// batch, and is a platform::Warning saying so, with the column's length when it is known (the
// database counts bytes: one for a letter or digit, two for a Chinese character).
void openPaymentQuery(platform::SqlQuery& query, const platform::SqlConnection& connection,
                      const QString& executableDir, const QString& paymentNo);

// A failure while the vendor rows are read (the connection lost part way): the sheet was left
// as it was, and the clerk is told so with what to check; the driver's message is logged.
[[noreturn]] void failStoreRead(const platform::Failure& failure, const QString& executableDir);

// The draft file operations of the window. A file that cannot be read or written (or whose
// previous version cannot be kept) is a SetupFailure naming the file; the set's own failures (a
// closed set), and a draft changed since the stamp the save was given (platform::DraftChanged,
// for the window to ask about), are left as they are. Both return the stamp of the draft read
// or written, for the next save to be given. A file read whose fields are not the sheet's nine,
// by name and in order (whatever its check sum says), is refused the same way, naming the fields
// it has over and lacks, and leaves the set closed: its names would otherwise reach the upload.
platform::DraftStamp loadDraft(platform::RecordSet& set, const QString& path);
platform::DraftStamp saveDraft(platform::RecordSet& set, const QString& path,
                               const platform::SaveOptions& options = {});

// What to check when the gateway could not be reached: the keys of httpset.ini (found as
// platform::settingsFilePath finds it), or that the file is missing, so the defaults were used.
QString gatewayUnreachableHint(const QString& executableDir);

} // namespace sheet
