#pragma once

#include "Progress.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The store database: the store system's Firebird (InterBase) database, reached by a named
// connection and only ever read. Every failure of the driver (connecting, preparing, running,
// fetching) is thrown as platform::Failure carrying the driver's own message.
namespace platform {

// The parameters of the named connection. The defaults are the values the window carries;
// the password has no built-in value and comes only from the connection's settings.
// driverName, blobSize, commitRetain, errorResourceFile and localeCode are kept but change
// nothing: there is one driver, blobs are always read whole, nothing is ever committed, and
// messages are the database's own.
struct ConnectionParams {
    QString driverName = u"Interbase"_qs;
    QString database = u"127.0.0.1:C:\\Halvik\\Data\\Data15\\POSDATA.GDB"_qs;
    QString roleName = u"RoleName"_qs;
    QString userName = u"SYSDBA"_qs;
    QString password;
    QString serverCharSet; // connection character set; empty means NONE
    int sqlDialect = 3;
    int blobSize = -1;
    bool commitRetain = false;
    bool waitOnLocks = true;
    QString errorResourceFile;
    QString localeCode = u"0000"_qs;
    QString transIsolation = u"ReadCommited"_qs;
    bool trimChar = false;
};

// Reads section [name] of a connections file (keys DriverName, Database, RoleName, User_Name,
// Password, ServerCharSet, SQLDialect, BlobSize, CommitRetain, WaitOnLocks, ErrorResourceFile,
// LocaleCode, "Interbase TransIsolation", "Trim Char"). Absent keys keep the defaults above; a
// missing file reads as empty. A number that does not read as one is a Failure naming the key.
ConnectionParams loadConnectionParams(const QString& iniPath, const QString& name = u"Halvik"_qs);

// A text bound to a statement's parameter is longer than the parameter (the column it is
// compared with) takes: the database's string right truncation, thrown by SqlQuery::Open.
class ParameterTooLong : public Failure {
public:
    // limit: the parameter's length as the database counts it, -1 when unknown.
    ParameterTooLong(QString message, int limit) : Failure(std::move(message)), m_limit(limit) {}
    int limit() const { return m_limit; }

private:
    int m_limit;
};

class SqlQuery;
struct StoreAttachment;
struct StoreColumn;
struct StoreCursor;

// SQLConnection1. Connects without a login prompt; the parameters are asked from the loader
// each time it connects (the defaults above when no loader is set). Database is either a
// server path ("host:path", "host/port:path") or a local file, which the embedded engine opens
// without a server. Connection messages never contain the password. Closing or destroying the
// connection closes its open queries first.
class SqlConnection {
public:
    SqlConnection();
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void setParamsLoader(std::function<ConnectionParams()> loader);
    void Open();  // does nothing when connected
    void Close(); // closes the open queries first; never throws
    bool Connected() const;

private:
    friend class SqlQuery;
    std::function<ConnectionParams()> m_loader;
    std::unique_ptr<StoreAttachment> m_attachment;
    std::vector<SqlQuery*> m_openQueries;
};

// SQLQuery1: a read-only, forward-only query. Each Open runs in a read-only transaction of
// its own (isolation and lock wait from the connection's parameters), ended by Close.
//
// Values are read as text:
//   CHAR, VARCHAR, BLOB SUB_TYPE TEXT  decoded from code page 950, or UTF-8 for columns the
//                                      driver delivers as UTF8/UNICODE_FSS; CHAR keeps its
//                                      padding unless "Trim Char" is set
//   SMALLINT, INTEGER, BIGINT          decimal text ("-150")
//   NUMERIC, DECIMAL                   exact, with the column's scale ("1234.50", "-0.0005")
//   DOUBLE PRECISION                   general number format (formatGeneral: "0.1", "1E20")
//   FLOAT                              general number format of its 7 significant digits
//   DATE / TIMESTAMP / TIME            "yyyy/MM/dd" / "yyyy/MM/dd hh:mm:ss" / "hh:mm:ss"
//   BOOLEAN                            "True" or "False"
//   binary BLOB, CHARACTER SET OCTETS  the bytes as code page 950, invalid ones as U+FFFD
//   NULL                               empty text (IsNull tells it apart)
class SqlQuery {
public:
    explicit SqlQuery(SqlConnection& connection);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    void Close();
    bool Active() const;

    // The statement, line by line; the lines are joined with line feeds.
    QStringList& SQL() { return m_sql; }

    // The value of parameter :name of the statement, always bound (never pasted into the
    // text) and passed as text; the database converts it to the parameter's type. Names match
    // without regard to case. Values stay set for later statements until clearParams; a value
    // whose name the statement does not use is ignored, a parameter without value is a Failure.
    void setParam(const QString& name, const QString& value);
    void clearParams() { m_params.clear(); }

    // Connects on first use, runs the statement (which must return rows) and moves to the
    // first row. Does nothing when the query is already open. When the connection's server went
    // away since it attached (restarted, stopped, killed), it attaches again once and runs the
    // statement there; only a failure of that second attempt is thrown. A value longer than its
    // parameter takes is a ParameterTooLong.
    void Open();

    bool Eof() const;
    // Fetches the next row. A failure while fetching, a lost server included, is thrown here
    // and leaves the rows read so far to the caller; the next Open attaches again.
    void Next();

    // Called every kProgressEveryMs while the statement runs in the server (with 0 rows), then
    // once it has run and after each row fetched, with the rows read so far since Open; when it
    // answers false, Open or Next throws Cancelled. A statement stopped while it ran is
    // cancelled in the server and its connection closed (the next Open attaches again); one
    // stopped between rows stays open, the rows read readable until Close. Empty: none.
    void setProgress(ProgressHook hook) { m_progress = std::move(hook); }

    // The current row's column as text; NULL reads as empty text. After the last row the
    // values of the last row stay readable; a result without rows reads as all NULL.
    QString FieldByName(QStringView column) const;
    bool IsNull(QStringView column) const;

    // Columns by position, for callers that look a column up once and read it on every row.
    int fieldCount() const;
    QString fieldName(int index) const;
    int fieldIndex(QStringView column) const; // -1 when the result has no such column
    QString fieldText(int index) const;
    // fieldText, except that a text that is not all of its column's character set reads as the
    // characters it holds, in order (whole then false), where fieldText fails.
    QString fieldTextDecodable(int index, bool& whole) const;
    bool fieldIsNull(int index) const;

private:
    friend class SqlConnection;
    void start();
    void release() noexcept;
    void reportRows();
    void runReporting(StoreAttachment& attachment, const std::function<void()>& work);
    int requireField(QStringView column) const;
    const StoreColumn& column(int index) const;

    SqlConnection& m_connection;
    QStringList m_sql;
    std::vector<std::pair<QString, QString>> m_params;
    std::unique_ptr<StoreCursor> m_cursor;
    mutable int m_lookupHint = 0;
    ProgressHook m_progress;
    qint64 m_rows = 0;
};

} // namespace platform
