/*
 * Runs the store database layer against a real database file, which is built once before the tests
 * and then read through SqlConnection and SqlQuery. A connection gets its settings from a loader
 * function each time it connects, and a query opens its connection on first use, binds named
 * parameters and hands every column out as text. The tests follow that path from the settings file
 * to the decoded values, then turn to progress and cancelling, failures, transaction settings and
 * the states of cursor and connection. Most tests make their own connection, so they share the
 * database file but no open state.
 */
#include "Canaries.h"
#include "Cp950.h"
#include "Failure.h"
#include "MakeStoreDb.h"
#include "StoreDatabase.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using namespace platform;

namespace {

// For an empty vendor number the first condition is already true. For NULL the first is false and
// the second is unknown, so the row is left out.
const QString kVendorQuery =
    u"SELECT PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID FROM PROVIDER WHERE CENTER_PROVIDERID IS NOT NULL OR CENTER_PROVIDERID <> '' "_qs;
const QString kBatchQuery = u"SELECT * FROM PAY_MASTER WHERE PNO = :PNO"_qs;
// The limit of a failure that is no ParameterTooLong.
constexpr int kNotTooLong = -2;
// The embedded engine does not check it.
const QString kPassword = kStoreCanary;

// Spelled the way the settings rows spell these values, because loadParams compares the texts
// directly.
QString boolText(bool value)
{
    return value ? u"True"_qs : u"False"_qs;
}

// Turns the settings into a map under the key names of the settings file, so a test can replace
// single entries by key and compare the whole set at once. A setting missing here would go
// unnoticed by loadParams.
QMap<QString, QString> describe(const ConnectionParams& p)
{
    return {
        {u"DriverName"_qs, p.driverName},
        {u"Database"_qs, p.database},
        {u"RoleName"_qs, p.roleName},
        {u"User_Name"_qs, p.userName},
        {u"Password"_qs, p.password},
        {u"ServerCharSet"_qs, p.serverCharSet},
        {u"SQLDialect"_qs, QString::number(p.sqlDialect)},
        {u"BlobSize"_qs, QString::number(p.blobSize)},
        {u"CommitRetain"_qs, boolText(p.commitRetain)},
        {u"WaitOnLocks"_qs, boolText(p.waitOnLocks)},
        {u"ErrorResourceFile"_qs, p.errorResourceFile},
        {u"LocaleCode"_qs, p.localeCode},
        {u"Interbase TransIsolation"_qs, p.transIsolation},
        {u"Trim Char"_qs, boolText(p.trimChar)},
    };
}

// Every row of an open query, its columns joined with "|", NULL shown as "<null>".
QStringList readRows(SqlQuery& query, const QStringList& columns)
{
    // Reading starts at the current row, which is the first one right after Open. At the end the
    // query stands past its last row, so a second read needs Close and Open.
    QStringList rows;
    for (; !query.Eof(); query.Next()) {
        QStringList cells;
        for (const QString& column : columns)
            cells << (query.IsNull(column) ? u"<null>"_qs : query.FieldByName(column));
        rows << cells.join(u'|');
    }
    return rows;
}

} // namespace

class TestStoreDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void defaultParams();
    void loadParams_data();
    void loadParams();
    void loadParamsRejects_data();
    void loadParamsRejects();

    void scriptIsRepeatable();
    void vendorQuery();
    void vendorRows_data();
    void vendorRows();
    void cp950Columns_data();
    void cp950Columns();
    void payBatch_data();
    void payBatch();
    void valuesAsText_data();
    void valuesAsText();
    void parameters_data();
    void parameters();
    void manyRows();
    void progressStopsBetweenRows();
    void progressStopsARunningStatement();

    void statementFailures_data();
    void statementFailures();
    void transactionSettings_data();
    void transactionSettings();
    void connectionFailures_data();
    void connectionFailures();
    void paramsLoadedOnEachConnect();
    void cursorStates();
    void connectionClosesQueries();

private:
    // Default settings apart from the database path and the password. Tests change single members
    // of the copy they get.
    ConnectionParams storeParams() const;
    // A null connectionParams stands for storeParams().
    QStringList query(const QString& sql, const QStringList& columns, const QStringList& params = {},
                      const ConnectionParams* connectionParams = nullptr) const;

    QTemporaryDir m_dir;
    // Must be declared before m_database, whose initializer asks it for the path. Members are
    // initialized in the order of their declaration.
    DemoStoreDb m_store;
    const QString m_database = m_store.path();
};

// Qt Test calls this slot before the tests and runs none of them if it fails, so the others can
// rely on the database being there. make() returns the reason for a failure, or an empty text.
void TestStoreDatabase::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString failed = m_store.make();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(QFile::exists(m_database));
}

ConnectionParams TestStoreDatabase::storeParams() const
{
    ConnectionParams p;
    p.database = m_database;
    p.password = kPassword;
    return p;
}

// Runs one statement on a fresh connection; params are name, value, name, value...
QStringList TestStoreDatabase::query(const QString& sql, const QStringList& columns, const QStringList& params,
                                     const ConnectionParams* connectionParams) const
{
    // Copied into a local value that the loader copies again, so connecting does not depend on how
    // long the caller's settings live.
    const ConnectionParams p = connectionParams ? *connectionParams : storeParams();
    // Declared before the query, so the query is destroyed first. No explicit Open is needed, as
    // q.Open() connects.
    SqlConnection connection;
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);
    // Close is allowed on a query that was never opened. Followed by clear and append, it is the
    // sequence for giving a query new text.
    q.Close();
    q.SQL().clear();
    q.SQL().append(sql);
    // Takes two entries at a time. The bound i + 1 ignores a last name that has no value, so three
    // entries set one parameter.
    for (qsizetype i = 0; i + 1 < params.size(); i += 2)
        q.setParam(params[i], params[i + 1]);
    q.Open();
    // The rows are copied into plain strings before the query and connection go out of scope.
    return readRows(q, columns);
}

// ------------------------------------------------------------------------ connection settings

void TestStoreDatabase::defaultParams()
{
    // Pins the default values themselves. loadParams takes its expected map from a default
    // ConnectionParams, so a changed default would pass there and is caught here.
    const ConnectionParams p;
    QCOMPARE(p.driverName, u"Interbase"_qs);
    QCOMPARE(p.database, u"127.0.0.1:C:\\Halvik\\Data\\Data15\\POSDATA.GDB"_qs);
    QCOMPARE(p.roleName, u"RoleName"_qs);
    QCOMPARE(p.userName, u"SYSDBA"_qs);
    QVERIFY(p.password.isEmpty());
    QVERIFY(p.serverCharSet.isEmpty());
    QCOMPARE(p.sqlDialect, 3);
    QCOMPARE(p.blobSize, -1);
    QCOMPARE(p.commitRetain, false);
    QCOMPARE(p.waitOnLocks, true);
    QVERIFY(p.errorResourceFile.isEmpty());
    QCOMPARE(p.localeCode, u"0000"_qs);
    QCOMPARE(p.transIsolation, u"ReadCommited"_qs);
    QCOMPARE(p.trimChar, false);
}

void TestStoreDatabase::loadParams_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("changed"); // Key=value pairs that differ from the defaults

    QTest::newRow("missing file") << false << QString() << u"Halvik"_qs << QStringList();
    QTest::newRow("empty file") << true << QString() << u"Halvik"_qs << QStringList();
    QTest::newRow("empty section") << true << u"[Halvik]\r\n"_qs << u"Halvik"_qs << QStringList();
    // A password and a database in another section must not leak into the connection asked for.
    QTest::newRow("other section only") << true << u"[Other]\r\nPassword=elsewhere\r\nDatabase=/srv/other.fdb\r\n"_qs
                                        << u"Halvik"_qs << QStringList();
    // DriverName is in the file too, but with its default value, so it is missing from the list of
    // changes.
    QTest::newRow("every key") << true
                               << u"[Halvik]\r\nDriverName=Interbase\r\nDatabase=10.0.0.5:D:\\POS\\POSDATA.GDB\r\n"
                                  "RoleName=CLERK\r\nUser_Name=STORE\r\nPassword=masterkey\r\nServerCharSet=BIG_5\r\n"
                                  "SQLDialect=1\r\nBlobSize=64\r\nCommitRetain=True\r\nWaitOnLocks=False\r\n"
                                  "ErrorResourceFile=err.res\r\nLocaleCode=0404\r\n"
                                  "Interbase TransIsolation=RepeatableRead\r\nTrim Char=True\r\n"_qs
                               << u"Halvik"_qs
                               << QStringList{u"Database=10.0.0.5:D:\\POS\\POSDATA.GDB"_qs,
                                              u"RoleName=CLERK"_qs,
                                              u"User_Name=STORE"_qs,
                                              u"Password=masterkey"_qs,
                                              u"ServerCharSet=BIG_5"_qs,
                                              u"SQLDialect=1"_qs,
                                              u"BlobSize=64"_qs,
                                              u"CommitRetain=True"_qs,
                                              u"WaitOnLocks=False"_qs,
                                              u"ErrorResourceFile=err.res"_qs,
                                              u"LocaleCode=0404"_qs,
                                              u"Interbase TransIsolation=RepeatableRead"_qs,
                                              u"Trim Char=True"_qs};
    // Section and key names match without regard to case, and so does the word true. The values
    // keep their own case.
    QTest::newRow("names ignore case") << true << u"[HALVIK]\r\npassword=pw\r\nuser_name=STORE\r\ntrim char=true\r\n"_qs
                                       << u"Halvik"_qs
                                       << QStringList{u"Password=pw"_qs, u"User_Name=STORE"_qs, u"Trim Char=True"_qs};
    // Both sections set a password. The value b shows that the name passed in picks the section
    // and that nothing is taken from the first one.
    QTest::newRow("named connection")
        << true << u"[Halvik]\r\nPassword=a\r\n[Backup]\r\nPassword=b\r\nDatabase=/srv/backup.fdb\r\n"_qs
        << u"Backup"_qs << QStringList{u"Password=b"_qs, u"Database=/srv/backup.fdb"_qs};
    // The quotes are removed but the blanks inside them stay, and neither ; nor # starts a comment
    // within the value.
    QTest::newRow("quoted password keeps blanks")
        << true << u"[Halvik]\r\nPassword=\" p w;# \"\r\n"_qs << u"Halvik"_qs << QStringList{u"Password= p w;# "_qs};
    // In code page 950 the last three characters of the file name end in byte 0x5C. They must come
    // back whole, next to the real backslashes of the path.
    QTest::newRow("Big5 path with 0x5C trail bytes")
        << true << u"[Halvik]\r\nDatabase=C:\\資料\\許功蓋.GDB\r\n"_qs << u"Halvik"_qs
        << QStringList{u"Database=C:\\資料\\許功蓋.GDB"_qs};
    // An empty password is also the default, so no change is expected.
    QTest::newRow("empty password stays empty")
        << true << u"[Halvik]\r\nPassword=\r\n"_qs << u"Halvik"_qs << QStringList();
    // Neither yes nor 1 counts as true. CommitRetain=1 therefore reads as False, which is its
    // default, and WaitOnLocks alone differs.
    QTest::newRow("anything but true is false") << true << u"[Halvik]\r\nWaitOnLocks=yes\r\nCommitRetain=1\r\n"_qs
                                                << u"Halvik"_qs << QStringList{u"WaitOnLocks=False"_qs};
}

void TestStoreDatabase::loadParams()
{
    QFETCH(bool, fileExists);
    QFETCH(QString, ini);
    QFETCH(QString, name);
    QFETCH(QStringList, changed);

    const QString path = m_dir.filePath(u"connections.ini"_qs);
    // The rows share one path, so the file of the previous row has to go, or "missing file" would
    // read old settings.
    QFile::remove(path);
    if (fileExists) {
        // Local to this block: leaving it closes the file and flushes its bytes before the
        // settings are loaded from the same path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cp950::encode(ini));
    }
    QMap<QString, QString> expected = describe(ConnectionParams());
    for (const QString& pair : changed) {
        // Split at the first equals sign, so a value may contain more of them.
        const auto eq = pair.indexOf(u'=');
        // Catches a misspelt key in the table. Without it the assignment below would add a new
        // entry to the map.
        QVERIFY(expected.contains(pair.left(eq)));
        expected[pair.left(eq)] = pair.mid(eq + 1);
    }
    // The whole map is compared, so a setting that changed without being listed fails the row as
    // well.
    QCOMPARE(describe(loadConnectionParams(path, name)), expected);
}

void TestStoreDatabase::loadParamsRejects_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::newRow("dialect not a number") << u"SQLDialect=three"_qs << u"SQLDialect"_qs;
    // A well-formed number can still be refused: 4 is outside the accepted dialects.
    QTest::newRow("dialect out of range") << u"SQLDialect=4"_qs << u"SQLDialect"_qs;
    // An empty number is an error, whereas a key that is absent gives the default of -1.
    QTest::newRow("empty blob size") << u"BlobSize="_qs << u"BlobSize"_qs;
}

void TestStoreDatabase::loadParamsRejects()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    const QString path = m_dir.filePath(u"connections.ini"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(cp950::encode(u"[Halvik]\r\n"_qs + line + u"\r\n"_qs));
    // Closed by hand because the object lives on to the end of the test, and the text must be on
    // disk before it is loaded.
    file.close();
    try {
        // Called without a name, which reads the section [Halvik] written above.
        loadConnectionParams(path);
        QFAIL("no failure");
    } catch (const Failure& e) {
        // The message has to name the key, so that a user can find the wrong line in the settings
        // file.
        QVERIFY2(e.message().contains(key), qPrintable(e.message()));
    }
}

// ------------------------------------------------------------------------ reading

void TestStoreDatabase::scriptIsRepeatable()
{
    // The folder does not exist yet, so making the database must create it. The blank in the file
    // name is part of the check.
    const QString path = m_dir.filePath(u"again/store again.fdb"_qs);
    QCOMPARE(makeStoreDb(path), QString());
    // The second run meets a finished database. It must replace it and not add to it: the count
    // below is 30, not 60.
    QCOMPARE(makeStoreDb(path), QString());
    ConnectionParams p = storeParams();
    p.database = path;
    QCOMPARE(query(u"SELECT COUNT(*) AS N FROM PROVIDER"_qs, {u"N"_qs}, {}, &p), QStringList{u"30"_qs});
    // The file is built aside and moved into place: nothing else is left in the folder.
    QCOMPARE(QDir(m_dir.filePath(u"again"_qs)).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"store again.fdb"_qs});
}

void TestStoreDatabase::vendorQuery()
{
    // NULL vendor numbers are left out (A010, A015, A022); empty ones are kept (A012, A018),
    // because the statement joins its two conditions with OR.
    const QStringList expected{u"A001"_qs, u"A002"_qs, u"A003"_qs, u"A004"_qs, u"A005"_qs, u"A006"_qs, u"A007"_qs,
                               u"A008"_qs, u"A009"_qs, u"A011"_qs, u"A012"_qs, u"A013"_qs, u"A014"_qs, u"A016"_qs,
                               u"A017"_qs, u"A018"_qs, u"A019"_qs, u"A020"_qs, u"A021"_qs, u"A023"_qs, u"A024"_qs,
                               u"A025"_qs, u"A026"_qs, u"A027"_qs, u"A028"_qs, u"B101"_qs, u"B102"_qs};
    // Three of the 30 vendors have a NULL number, which leaves these 27.
    QCOMPARE(query(kVendorQuery, {u"PROVIDER_ID"_qs}), expected);
}

void TestStoreDatabase::vendorRows_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("row"); // empty when the vendor is not selected

    QTest::newRow("許: trail byte 0x5C") << u"A001"_qs << u"A001|許記食品行|C10001"_qs;
    QTest::newRow("功: trail byte 0x5C") << u"A002"_qs << u"A002|功成飲料有限公司|C10002"_qs;
    QTest::newRow("蓋: trail byte 0x5C") << u"A003"_qs << u"A003|蓋世調味料行|C10003"_qs;
    QTest::newRow("碁: Windows addition") << u"A025"_qs << u"A025|碁峰文具|C10025"_qs;
    QTest::newRow("empty vendor number kept") << u"A012"_qs << u"A012|順發蔬果|"_qs;
    QTest::newRow("another empty number") << u"A018"_qs << u"A018|瑞豐烘焙坊|"_qs;
    QTest::newRow("NULL vendor number left out") << u"A010"_qs << QString();
    QTest::newRow("another NULL left out") << u"A022"_qs << QString();
}

void TestStoreDatabase::vendorRows()
{
    QFETCH(QString, id);
    QFETCH(QString, row);
    // The complete query runs for each row of the table, and the vendor is picked out afterwards,
    // so the statement under test stays unchanged.
    const QStringList rows = query(kVendorQuery, {u"PROVIDER_ID"_qs, u"PROVIDER_NAME"_qs, u"CENTER_PROVIDERID"_qs});
    // The pattern is tied to the start of the line and ends with the escaped separator, so the id
    // is matched against the whole first column and not against other text in the row.
    const QStringList found = rows.filter(QRegularExpression(u"^"_qs + id + u"\\|"_qs));
    // An empty row means that the vendor must not appear at all, so the expected list is empty and
    // does not hold one empty line.
    QCOMPARE(found, row.isEmpty() ? QStringList() : QStringList{row});
}

void TestStoreDatabase::cp950Columns_data()
{
    // Empty leaves the connection without a character set. The expected text does not depend on
    // it: the same Chinese text must arrive whichever way the server delivers the bytes.
    QTest::addColumn<QString>("charSet");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");

    // The column has no character set of its own, so its stored bytes are taken as code page 950.
    QTest::newRow("NONE column, 許") << QString() << u"PROVIDER_NAME"_qs << u"A001"_qs << u"許記食品行"_qs;
    QTest::newRow("NONE column, 功 in a name") << QString() << u"CONTACT"_qs << u"A002"_qs << u"林功明"_qs;
    QTest::newRow("BIG_5 column, 許") << QString() << u"SHORT_NAME"_qs << u"A001"_qs << u"許記"_qs;
    QTest::newRow("BIG_5 column, 蓋") << QString() << u"SHORT_NAME"_qs << u"A024"_qs << u"蓋瑞"_qs;
    QTest::newRow("BIG_5 column, 碁") << QString() << u"SHORT_NAME"_qs << u"A025"_qs << u"碁峰"_qs;
    QTest::newRow("BIG_5 column, address") << QString() << u"ADDRESS"_qs << u"A001"_qs << u"台北市中正區許昌街12號"_qs;
    // Blob text is decoded like that of ordinary columns.
    QTest::newRow("text blob") << QString() << u"MEMO"_qs << u"A007"_qs << u"功夫醬油專賣"_qs;
    QTest::newRow("BIG_5 connection, NONE column")
        << u"BIG_5"_qs << u"PROVIDER_NAME"_qs << u"A003"_qs << u"蓋世調味料行"_qs;
    QTest::newRow("BIG_5 connection, BIG_5 column") << u"BIG_5"_qs << u"SHORT_NAME"_qs << u"A002"_qs << u"功成"_qs;
    QTest::newRow("BIG_5 connection, text blob") << u"BIG_5"_qs << u"MEMO"_qs << u"A001"_qs << u"老客戶，月結三十天"_qs;
    // Here the server converts from BIG_5 to UTF8, so decoding has to follow the connection's
    // character set and cannot assume code page 950.
    QTest::newRow("UTF8 connection, BIG_5 column") << u"UTF8"_qs << u"SHORT_NAME"_qs << u"A003"_qs << u"蓋世"_qs;
}

void TestStoreDatabase::cp950Columns()
{
    QFETCH(QString, charSet);
    QFETCH(QString, column);
    QFETCH(QString, id);
    QFETCH(QString, text);
    ConnectionParams p = storeParams();
    p.serverCharSet = charSet;
    // A column name cannot be a parameter, so it is joined into the statement. The id is bound as
    // a value.
    QCOMPARE(query(u"SELECT "_qs + column + u" FROM PROVIDER WHERE PROVIDER_ID = :ID"_qs, {column}, {u"ID"_qs, id}, &p),
             QStringList{text});
}

void TestStoreDatabase::payBatch_data()
{
    QTest::addColumn<QString>("pno");
    QTest::addColumn<QStringList>("rows"); // PROVIDER_ID|BANK_IO in the order returned

    // BANK_IO comes back as the text that is stored: 3300.50 keeps its last zero and 0 stays 0.
    QTest::newRow("batch") << u"P202405001"_qs << QStringList{u"A001|12500"_qs, u"A003|3300.50"_qs, u"A005|0"_qs,
                                                              u"A007|8800"_qs,  u"A010|500"_qs,     u"Z999|100"_qs};
    // The amounts arrive untouched, blanks and comma included, and NULL stays apart from empty
    // text. Vendor A002 shows up twice, as rows are not merged.
    QTest::newRow("two rows for one vendor, unreadable amounts")
        << u"P202405002"_qs << QStringList{u"A002|1000"_qs, u"A004|N/A"_qs,   u"A002|2500"_qs, u"A006|<null>"_qs,
                                           u"A008|"_qs,     u"A009| 750 "_qs, u"A013|1,200"_qs};
    // An empty value is bound as empty text. Bound as NULL it would match no row, since a
    // comparison with NULL is not true.
    QTest::newRow("empty number") << QString() << QStringList{u"A001|999"_qs};
    QTest::newRow("quote in number") << u"P'01"_qs << QStringList{u"A003|4321"_qs};
    QTest::newRow("no such batch") << u"P209912999"_qs << QStringList();
    QTest::newRow("compared case-sensitively") << u"p202405001"_qs << QStringList();
    // Joined into the statement this text would make the condition true for other rows. As a bound
    // value it is a number that no batch has.
    QTest::newRow("SQL in the number stays a value") << u"' OR ''='"_qs << QStringList();
    // This number has 12 characters, the limit that statementFailures expects for this parameter.
    // It is accepted and finds nothing.
    QTest::newRow("number fills the column") << u"P20240500199"_qs << QStringList();
}

void TestStoreDatabase::payBatch()
{
    QFETCH(QString, pno);
    QFETCH(QStringList, rows);
    // "SELECT *" fetches every column, BOOLEAN and BLOB ones included.
    QCOMPARE(query(kBatchQuery, {u"PROVIDER_ID"_qs, u"BANK_IO"_qs}, {u"PNO"_qs, pno}), rows);
}

void TestStoreDatabase::valuesAsText_data()
{
    QTest::addColumn<QString>("expression"); // selected AS V; a FROM clause when it names a table
    QTest::addColumn<bool>("trimChar");
    QTest::addColumn<QString>("text"); // "<null>" for NULL

    // The tail of a statement that picks one row of a batch, with the SEQ_NO appended by each use.
    const QString pay = u" FROM PAY_MASTER WHERE PNO = 'P202406001' AND SEQ_NO = "_qs;
    const QString vendor = u" FROM PROVIDER WHERE PROVIDER_ID = "_qs;
    // A system table with exactly one row, used to select a bare expression.
    const QString one = u" FROM RDB$DATABASE"_qs;
    QTest::newRow("integer") << u"INVOICE_COUNT"_qs + pay + u"5"_qs << false << u"9"_qs;
    QTest::newRow("smallint") << u"PAY_DAYS"_qs + vendor + u"'A002'"_qs << false << u"45"_qs;
    QTest::newRow("bigint") << u"CAST(9000000000 AS BIGINT)"_qs + one << false << u"9000000000"_qs;
    // The smallest 64-bit value has no positive counterpart, so it cannot be written by negating
    // it first and adding a minus sign.
    QTest::newRow("bigint minimum") << u"CAST(-9223372036854775808 AS BIGINT)"_qs + one << false
                                    << u"-9223372036854775808"_qs;
    // Scaled numbers keep the decimals of their column, so the trailing zero of 300000.50 stays.
    // Doubles are written in their shortest form instead.
    QTest::newRow("numeric keeps its scale") << u"CREDIT_LIMIT"_qs + vendor + u"'A003'"_qs << false << u"300000.50"_qs;
    QTest::newRow("numeric negative") << u"CASH_AMT"_qs + pay + u"3"_qs << false << u"-150.00"_qs;
    // Stored as -5 with a scale of 4. The part before the point is 0 and carries no sign, so the
    // minus has to be taken from the whole number.
    QTest::newRow("numeric below one") << u"CAST(-0.0005 AS NUMERIC(18,4))"_qs + one << false << u"-0.0005"_qs;
    // A NUMERIC this narrow is stored in 16 bits, as -30 with a scale of 1. The scale applies to
    // small integer types too.
    QTest::newRow("numeric in smallint") << u"CAST(-3 AS NUMERIC(4,1))"_qs + one << false << u"-3.0"_qs;
    // These 18 digits are more than a double holds exactly, so the text has to be built from the
    // scaled integer.
    QTest::newRow("numeric beyond 15 digits")
        << u"CAST(12345678901234.5678 AS NUMERIC(18,4))"_qs + one << false << u"12345678901234.5678"_qs;
    QTest::newRow("double") << u"DISCOUNT_RATE"_qs + vendor + u"'A002'"_qs << false << u"0.015"_qs;
    QTest::newRow("double zero") << u"DISCOUNT_RATE"_qs + vendor + u"'A003'"_qs << false << u"0"_qs;
    // The expression brings its own FROM clause, because the shared tail is tied to another batch.
    QTest::newRow("double fraction") << u"BANK_FEE FROM PAY_MASTER WHERE PNO = 'P202405002' AND SEQ_NO = 1"_qs << false
                                     << u"10.5"_qs;
    QTest::newRow("double large") << u"CAST(1E20 AS DOUBLE PRECISION)"_qs + one << false << u"1E20"_qs;
    // Widened to a double, the 32-bit value is about 1.10000002, so it must be written with the
    // precision of a float.
    QTest::newRow("float without widening noise") << u"CAST(1.1 AS FLOAT)"_qs + one << false << u"1.1"_qs;
    QTest::newRow("date") << u"CREATE_DATE"_qs + vendor + u"'A001'"_qs << false << u"2015/03/01"_qs;
    // The year is padded to four digits.
    QTest::newRow("date before year 1000") << u"DATE '0099-01-02'"_qs + one << false << u"0099/01/02"_qs;
    QTest::newRow("timestamp drops fractions")
        << u"UPDATE_TIME"_qs + vendor + u"'A001'"_qs << false << u"2024/04/30 17:45:10"_qs;
    QTest::newRow("time") << u"TIME '07:08:09'"_qs + one << false << u"07:08:09"_qs;
    QTest::newRow("boolean true") << u"POSTED"_qs + pay + u"1"_qs << false << u"True"_qs;
    QTest::newRow("boolean false") << u"FALSE"_qs + one << false << u"False"_qs;
    // The server pads a CHAR(4) with blanks, and they are kept unless trimChar is set.
    QTest::newRow("char keeps padding") << u"CAST('ab' AS CHAR(4))"_qs + one << false << u"ab  "_qs;
    QTest::newRow("char trimmed") << u"CAST('ab' AS CHAR(4))"_qs + one << true << u"ab"_qs;
    // Trimming applies to CHAR columns. In a VARCHAR the blanks belong to the value, at the front
    // as well as at the end.
    QTest::newRow("varchar keeps blanks when trimming") << u"CAST(' ab ' AS VARCHAR(8))"_qs + one << true << u" ab "_qs;
    QTest::newRow("tax id column") << u"TAX_ID"_qs + vendor + u"'A001'"_qs << false << u"12345675"_qs;
    QTest::newRow("null numeric") << u"CASH_AMT FROM PAY_MASTER WHERE PNO = 'P202405002' AND SEQ_NO = 2"_qs << false
                                  << u"<null>"_qs;
    QTest::newRow("null literal") << u"NULL"_qs + one << false << u"<null>"_qs;
    QTest::newRow("null blob") << u"MEMO"_qs + vendor + u"'A002'"_qs << false << u"<null>"_qs;
    // Must come back as empty text: readRows would show "<null>" if the column were taken for
    // NULL.
    QTest::newRow("empty text is not null") << u"CENTER_PROVIDERID"_qs + vendor + u"'A012'"_qs << false << QString();
}

void TestStoreDatabase::valuesAsText()
{
    QFETCH(QString, expression);
    QFETCH(bool, trimChar);
    QFETCH(QString, text);
    // Splits at the first FROM, which every row has, so that the alias can go between the
    // expression and its table. For example, "TAX_ID FROM PROVIDER" becomes "SELECT TAX_ID AS V
    // FROM PROVIDER".
    const qsizetype from = expression.indexOf(u" FROM "_qs);
    ConnectionParams p = storeParams();
    p.trimChar = trimChar;
    const QString sql = u"SELECT "_qs + expression.left(from) + u" AS V"_qs + expression.mid(from);
    QCOMPARE(query(sql, {u"V"_qs}, {}, &p), QStringList{text});
}

void TestStoreDatabase::parameters_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QStringList>("rows"); // first column of each row

    QTest::newRow("Big5 value against NONE column")
        << u"SELECT PROVIDER_ID FROM PROVIDER WHERE PROVIDER_NAME = :NAME"_qs
        << QStringList{u"NAME"_qs, u"許記食品行"_qs} << QStringList{u"A001"_qs};
    // The value must be sent in a form that compares equal in a BIG_5 column too, though the
    // connection has no character set.
    QTest::newRow("Big5 value against BIG_5 column") << u"SELECT PROVIDER_ID FROM PROVIDER WHERE SHORT_NAME = :NAME"_qs
                                                     << QStringList{u"NAME"_qs, u"蓋世"_qs} << QStringList{u"A003"_qs};
    // The statement says :pno and the value is set as PNO.
    QTest::newRow("names ignore case") << u"SELECT PROVIDER_ID FROM PAY_MASTER WHERE PNO = :pno"_qs
                                       << QStringList{u"PNO"_qs, u"P'01"_qs} << QStringList{u"A003"_qs};
    // One value fills both places where the name occurs.
    QTest::newRow("same name twice")
        << u"SELECT PROVIDER_ID FROM PROVIDER WHERE PROVIDER_ID = :ID OR CENTER_PROVIDERID = :ID"_qs
        << QStringList{u"ID"_qs, u"A005"_qs} << QStringList{u"A005"_qs};
    // Values are given as text and the server converts "3" for the numeric column. The third row
    // of this batch belongs to A002.
    QTest::newRow("text for a number") << u"SELECT PROVIDER_ID FROM PAY_MASTER WHERE PNO = :PNO AND SEQ_NO = :SEQ"_qs
                                       << QStringList{u"PNO"_qs, u"P202405002"_qs, u"SEQ"_qs, u"3"_qs}
                                       << QStringList{u"A002"_qs};
    // A colon inside quotes starts no parameter. If :X were taken for one, Open would fail for
    // want of a value.
    QTest::newRow("colon in a literal") << u"SELECT ':X' AS V FROM RDB$DATABASE WHERE 1 = :ONE"_qs
                                        << QStringList{u"ONE"_qs, u"1"_qs} << QStringList{u":X"_qs};
    // The first comment ends at the line break, so the break must survive when the lines are
    // joined. Otherwise the rest of the statement would be commented out.
    QTest::newRow("colon in comments")
        << u"SELECT 'a' AS V -- :NOT_A_PARAMETER\nFROM RDB$DATABASE /* :NOR_THIS */ WHERE 1 = :ONE"_qs
        << QStringList{u"ONE"_qs, u"1"_qs} << QStringList{u"a"_qs};
    QTest::newRow("colon in a quoted name")
        << u"SELECT 'b' AS \"V:W\" FROM RDB$DATABASE"_qs << QStringList() << QStringList{u"b"_qs};
    // An apostrophe does not end this kind of literal, the closing brace and quote do. Ending it
    // early would turn :X into a parameter.
    QTest::newRow("colon in a Q literal")
        << u"SELECT Q'{it's :X}' AS V FROM RDB$DATABASE"_qs << QStringList() << QStringList{u"it's :X"_qs};
    // A value without a matching parameter is no error, while a parameter without a value is one,
    // as statementFailures shows.
    QTest::newRow("unused value ignored")
        << u"SELECT 'c' AS V FROM RDB$DATABASE"_qs << QStringList{u"PNO"_qs, u"x"_qs} << QStringList{u"c"_qs};
    // Without a separator between the lines, PROVIDER_ID and FROM would run together.
    QTest::newRow("lines joined") << u"SELECT PROVIDER_ID\nFROM PAY_MASTER\nWHERE PNO = :PNO"_qs
                                  << QStringList{u"PNO"_qs, QString()} << QStringList{u"A001"_qs};
}

void TestStoreDatabase::parameters()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, params);
    QFETCH(QStringList, rows);
    SqlConnection connection;
    const ConnectionParams p = storeParams();
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);
    // Added line by line, as the window does.
    for (const QString& line : sql.split(u'\n'))
        q.SQL().append(line);
    for (qsizetype i = 0; i + 1 < params.size(); i += 2)
        q.setParam(params[i], params[i + 1]);
    q.Open();
    QStringList first;
    // Read by position, because the statements give their first column different names.
    for (; !q.Eof(); q.Next())
        first << q.fieldText(0);
    QCOMPARE(first, rows);
}

void TestStoreDatabase::manyRows()
{
    // 27,000 rows through one cursor, each name decoded.
    SqlConnection connection;
    const ConnectionParams p = storeParams();
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);
    // A cross join of three copies of a table with 30 rows: 30 x 30 x 30 = 27,000.
    q.SQL().append(u"SELECT A.PROVIDER_ID, B.PROVIDER_NAME FROM PROVIDER A, PROVIDER B, PROVIDER C"_qs);
    q.Open();
    // Looked up once before the loop, so each row is read by index without another search by name.
    const int name = q.fieldIndex(u"PROVIDER_NAME");
    QCOMPARE(name, 1);
    int rows = 0;
    int xu = 0;
    for (; !q.Eof(); q.Next()) {
        ++rows;
        if (q.fieldText(name) == u"許記食品行"_qs)
            ++xu;
    }
    QCOMPARE(rows, 27000);
    // One vendor in B has this name and meets each of the 30 x 30 pairs of A and C.
    QCOMPARE(xu, 900);
}

void TestStoreDatabase::progressStopsBetweenRows()
{
    // The hook hears of every row read since Open, and stops the read between two rows: the row
    // it stopped at stays readable, and the query opens afresh after Close.
    SqlConnection connection;
    const ConnectionParams p = storeParams();
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);
    q.SQL().append(u"SELECT PROVIDER_ID FROM PROVIDER ORDER BY PROVIDER_ID"_qs);
    QList<qint64> heard;
    q.setProgress([&](const ProgressReport& report) {
        heard << report.rows;
        // Returning false stops the read. The hook agrees at rows 1 and 2 and refuses at row 3.
        return report.rows < 3;
    });
    qint64 stoppedAt = -1;
    try {
        // Open already reads the first row and reports it, so it belongs inside the try block. The
        // calls to Next report rows 2 and 3.
        q.Open();
        while (!q.Eof())
            q.Next();
    } catch (const Cancelled& cancelled) {
        stoppedAt = cancelled.report().rows;
    }
    QCOMPARE(stoppedAt, 3);
    QCOMPARE(heard, QList<qint64>({1, 2, 3}));
    // A stop between rows leaves the query open, and row 3, which was read before the hook
    // refused, is the current one.
    QVERIFY(q.Active());
    QCOMPARE(q.FieldByName(u"PROVIDER_ID"), u"A003"_qs);

    heard.clear();
    q.setProgress([&](const ProgressReport& report) {
        heard << report.rows;
        return true;
    });
    // Needed before Open, which does nothing on a query that is still open.
    q.Close();
    q.Open();
    QCOMPARE(readRows(q, {u"PROVIDER_ID"_qs}).size(), 30);
    // The count starts again with each Open, so it runs from 1 to 30 and does not go on from 3.
    QCOMPARE(heard.first(), 1);
    QCOMPARE(heard.last(), 30);

    q.Close();
    q.SQL() = QStringList{u"SELECT PROVIDER_ID FROM PROVIDER WHERE 1 = 0"_qs};
    heard.clear();
    q.Open();
    QVERIFY(q.Eof());
    // With no row to report, the hook is still called once, with 0.
    QCOMPARE(heard, QList<qint64>({0}));
}

void TestStoreDatabase::progressStopsARunningStatement()
{
    // A statement that would run for hours before its first row: the hook is called while it
    // runs, and stopping it cancels it in the server. The next statement runs as usual.
    SqlConnection connection;
    const ConnectionParams p = storeParams();
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);
    // The fourfold cross join of a system table has to be counted to the end before there is a
    // single row to return.
    q.SQL().append(u"SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D"_qs);
    int calls = 0;
    QList<qint64> rows;
    q.setProgress([&](const ProgressReport& report) {
        rows << report.rows;
        // The third call refuses, so two calls have let the statement go on before it is
        // cancelled.
        return ++calls < 3;
    });
    // Stays empty if Open returns normally, which sets that case apart from a cancel reported with
    // 0 rows.
    std::optional<ProgressReport> stopped;
    try {
        q.Open();
    } catch (const Cancelled& cancelled) {
        stopped = cancelled.report();
    }
    QVERIFY(stopped);
    QCOMPARE(stopped->rows, 0);
    QCOMPARE(rows, QList<qint64>({0, 0, 0}));
    // Unlike a stop between rows, a stop before the first row leaves the query closed, so no Close
    // is needed before it is opened again.
    QVERIFY(!q.Active());

    // An empty function removes the hook, so the next statement runs without being asked.
    q.setProgress({});
    q.SQL() = QStringList{u"SELECT PROVIDER_ID FROM PROVIDER ORDER BY PROVIDER_ID"_qs};
    q.Open();
    QCOMPARE(readRows(q, {u"PROVIDER_ID"_qs}).size(), 30);
}

// ------------------------------------------------------------------------ failures and state

void TestStoreDatabase::statementFailures_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("message"); // part of the failure's message
    // For a ParameterTooLong, the length it names (-1: none); kNotTooLong for any other failure.
    QTest::addColumn<int>("limit");

    QTest::newRow("syntax error") << u"SELEC * FROM PROVIDER"_qs << QStringList() << u"Token unknown"_qs << kNotTooLong;
    QTest::newRow("unknown table") << u"SELECT * FROM NO_SUCH_TABLE"_qs << QStringList() << u"Table unknown"_qs
                                   << kNotTooLong;
    QTest::newRow("unknown column") << u"SELECT NO_SUCH_COLUMN FROM PROVIDER"_qs << QStringList()
                                    << u"Column unknown"_qs << kNotTooLong;
    // The statement returns no rows, so it is refused as something that cannot be opened.
    QTest::newRow("update refused") << u"UPDATE PROVIDER SET PHONE = '1'"_qs << QStringList()
                                    << u"only a query can be opened"_qs << kNotTooLong;
    QTest::newRow("block refused") << u"EXECUTE BLOCK AS BEGIN UPDATE PROVIDER SET PHONE = '1'; END"_qs << QStringList()
                                   << u"only a query can be opened"_qs << kNotTooLong;
    // This block does return rows and so passes as a query. Its update is stopped by the read-only
    // transaction instead.
    QTest::newRow("write inside a query")
        << u"EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN UPDATE PROVIDER SET PHONE = '1'; N = 1; SUSPEND; END"_qs
        << QStringList() << u"read-only transaction"_qs << kNotTooLong;
    // Locking rows counts as a write, so the read-only transaction refuses it although the
    // statement is a SELECT.
    QTest::newRow("lock inside a query") << u"SELECT * FROM PROVIDER WITH LOCK"_qs << QStringList()
                                         << u"read-only transaction"_qs << kNotTooLong;
    QTest::newRow("missing value") << kBatchQuery << QStringList() << u"No value for parameter 'PNO'"_qs << kNotTooLong;
    // The server reports one parameter and the statement names none, so no value could be assigned
    // to it.
    QTest::newRow("unnamed parameter") << u"SELECT * FROM PAY_MASTER WHERE PNO = ?"_qs << QStringList()
                                       << u"of which 0 are named"_qs << kNotTooLong;
    // The value has 16 bytes and the column takes 12. The limit lets a caller say how long the
    // value may be.
    QTest::newRow("value longer than the column")
        << kBatchQuery << QStringList{u"PNO"_qs, u"P202405001-EXTRA"_qs} << u"string right truncation"_qs << 12;
    // Eight characters would fit if characters were counted. In code page 950 they take 16 bytes,
    // which is over the limit of 12.
    QTest::newRow("Chinese value longer than the column's bytes")
        << kBatchQuery << QStringList{u"PNO"_qs, u"付款一二三四五六"_qs} << u"string right truncation"_qs << 12;
    // At 40,000 bytes the value is refused by its length alone, so the failure names the parameter
    // and gives no column length.
    QTest::newRow("value longer than any column")
        << kBatchQuery << QStringList{u"PNO"_qs, QString(40000, u'P')} << u"parameter 'PNO' is too long"_qs << -1;
    // The server uses the same words as for a value that is too long, but here a CAST in the
    // result is too narrow. The caller must not be told to shorten the value.
    QTest::newRow("truncation in a row, not of the value")
        << u"SELECT CAST(PROVIDER_NAME || PROVIDER_NAME AS VARCHAR(3)) FROM PROVIDER WHERE PROVIDER_ID = :ID"_qs
        << QStringList{u"ID"_qs, u"A001"_qs} << u"string right truncation"_qs << kNotTooLong;
    QTest::newRow("value not a number") << u"SELECT * FROM PAY_MASTER WHERE SEQ_NO = :SEQ"_qs
                                        << QStringList{u"SEQ"_qs, u"first"_qs} << u"conversion error"_qs << kNotTooLong;
    // The text of the statement has to be encoded as well, and this character has no code in code
    // page 950.
    QTest::newRow("statement not code page 950")
        << u"SELECT '😀' FROM RDB$DATABASE"_qs << QStringList() << u"code page 950"_qs << kNotTooLong;
}

void TestStoreDatabase::statementFailures()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, params);
    QFETCH(QString, message);
    QFETCH(int, limit);
    SqlConnection connection;
    const ConnectionParams p = storeParams();
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);
    q.SQL().append(sql);
    for (qsizetype i = 0; i + 1 < params.size(); i += 2)
        q.setParam(params[i], params[i + 1]);
    // The handler for ParameterTooLong comes first because handlers are tried in order. After the
    // one for Failure it would not be reached, and the limit could not be checked.
    try {
        q.Open();
        QFAIL("no failure");
    } catch (const ParameterTooLong& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        QCOMPARE(e.limit(), limit);
    } catch (const Failure& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        // Fails a row that expects a length limit but got a plain Failure.
        QCOMPARE(kNotTooLong, limit);
    }
    QVERIFY(!q.Active());
    // The connection stays usable and nothing was written.
    q.SQL().clear();
    // The same query and connection are used again, so a failed statement must not leave a broken
    // transaction or an open cursor behind.
    q.SQL().append(u"SELECT PHONE FROM PROVIDER WHERE PROVIDER_ID = 'A001'"_qs);
    q.Open();
    QCOMPARE(q.FieldByName(u"PHONE"), u"02-2345-6701"_qs);
    q.Close();
    q.SQL().clear();
    q.SQL().append(u"SELECT COUNT(*) AS N FROM PROVIDER WHERE PHONE = '1'"_qs);
    q.Open();
    // Several rows above try to set PHONE to '1'. A count of 0 shows that none of them took
    // effect.
    QCOMPARE(q.FieldByName(u"N"), u"0"_qs);
}

void TestStoreDatabase::transactionSettings_data()
{
    QTest::addColumn<QString>("isolation");
    QTest::addColumn<bool>("waitOnLocks");
    QTest::addColumn<QString>("row"); // read only | isolation mode | lock time-out

    // Isolation modes: 1 snapshot, 2 read committed record version.
    QTest::newRow("ReadCommited") << u"ReadCommited"_qs << true << u"1|2|-1"_qs;
    // A snapshot shows the same data for the whole transaction, which is how the engine provides
    // repeatable reads.
    QTest::newRow("RepeatableRead") << u"RepeatableRead"_qs << true << u"1|1|-1"_qs;
    // The engine has no dirty reads, so this setting gives the same result as ReadCommited.
    QTest::newRow("DirtyRead") << u"DirtyRead"_qs << true << u"1|2|-1"_qs;
    // A time-out of 0 reports a lock conflict at once.
    QTest::newRow("no wait on locks") << u"ReadCommited"_qs << false << u"1|2|0"_qs;
}

void TestStoreDatabase::transactionSettings()
{
    QFETCH(QString, isolation);
    QFETCH(bool, waitOnLocks);
    QFETCH(QString, row);
    // The settings are checked through the engine's monitoring tables, so the test sees what the
    // server applied and not what was asked for.
    ConnectionParams p = storeParams();
    p.transIsolation = isolation;
    p.waitOnLocks = waitOnLocks;
    // The query's own transaction is the attachment's only one.
    QCOMPARE(query(u"SELECT MON$READ_ONLY AS R, MON$ISOLATION_MODE AS I, MON$LOCK_TIMEOUT AS T "
                   "FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"_qs,
                   {u"R"_qs, u"I"_qs, u"T"_qs}, {}, &p),
             QStringList{row});
}

void TestStoreDatabase::connectionFailures_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    // The part after the slash is the port. Nothing is expected to listen on port 1, so the
    // connection is refused before the path matters.
    QTest::newRow("no server listening") << u"127.0.0.1/1:/srv/store.fdb"_qs << kPassword
                                         << u"Unable to complete network request to host \"127.0.0.1\""_qs;
    // A name without a colon is looked up in the temporary folder by the test.
    QTest::newRow("missing file") << u"missing.fdb"_qs << kPassword << u"No such file or directory"_qs;
    QTest::newRow("not a database") << u"junk.fdb"_qs << kPassword << u"is not a valid database"_qs;
    // Blanks and quotes travel as they are: the engine is reached, and says the file is missing.
    QTest::newRow("password with blanks and quotes")
        << u"missing.fdb"_qs << u" a \"quoted\" 'pass word' "_qs + kStoreCanary << u"No such file or directory"_qs;
    // The filler takes 250 bytes and the canary after it carries the password past 255. The length
    // is checked first, so the missing file is not reported.
    QTest::newRow("password longer than the driver takes")
        << u"missing.fdb"_qs << QString(250, u'x') + kStoreCanary
        << u"password of the store database connection is longer than 255 bytes"_qs;
    // A password that cannot be encoded is reported by its role, without quoting it.
    QTest::newRow("password not code page 950")
        << u"missing.fdb"_qs << kStoreCanary + u"😀"_qs << u"password of the store database connection"_qs;
}

void TestStoreDatabase::connectionFailures()
{
    QFETCH(QString, database);
    QFETCH(QString, password);
    QFETCH(QString, message);
    const QString junk = m_dir.filePath(u"junk.fdb"_qs);
    // The temporary folder is shared by the rows, so this file is written once. Its stream is
    // closed at the end of the block, before the engine opens the file.
    if (!QFile::exists(junk)) {
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(20000, 'x'));
    }
    ConnectionParams p = storeParams();
    // A colon marks a complete address, which is used as it stands. Other names are placed in the
    // temporary folder, where missing.fdb does not exist.
    p.database = database.contains(u':') ? database : m_dir.filePath(database);
    p.password = password;
    SqlConnection connection;
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);
    q.SQL().append(kVendorQuery);
    // Both ways in: connecting directly, and a query connecting on first use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt goes through the query on the same connection, so it also shows that
        // a failed connect can be tried again.
        try {
            if (attempt == 0)
                connection.Open();
            else
                q.Open();
            QFAIL("no failure");
        } catch (const Failure& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
            // Every password in the table contains the canary. Finding it in the message, or in
            // what() below, would mean that an error text gives the password away.
            QVERIFY2(!e.message().contains(kStoreCanary), qPrintable(e.message()));
            QVERIFY(!QString::fromUtf8(e.what()).contains(kStoreCanary));
        }
        // A failed attempt must leave no half-open connection and no active query.
        QVERIFY(!connection.Connected());
        QVERIFY(!q.Active());
    }
}

void TestStoreDatabase::paramsLoadedOnEachConnect()
{
    int calls = 0;
    QString database = m_database;
    SqlConnection connection;
    // Captures by reference, so a later change to database takes effect at the next connect, and
    // calls counts how often the settings were asked for.
    connection.setParamsLoader([&] {
        ++calls;
        ConnectionParams p = storeParams();
        p.database = database;
        return p;
    });
    QVERIFY(!connection.Connected());
    connection.Open();
    QVERIFY(connection.Connected());
    QCOMPARE(calls, 1);
    // The connection is already open, so nothing happens and the loader is not called again. The
    // query opened next uses the same connection.
    connection.Open();
    SqlQuery q(connection);
    q.SQL().append(u"SELECT 1 AS N FROM RDB$DATABASE"_qs);
    q.Open();
    QCOMPARE(calls, 1);
    // Also closes the open query, which is why q.Open() further down starts afresh.
    connection.Close();
    QVERIFY(!connection.Connected());
    database = m_dir.filePath(u"missing.fdb"_qs);
    QVERIFY_THROWS_EXCEPTION(Failure, connection.Open());
    // The loader runs before the connect is tried, so a failed attempt counts too.
    QCOMPARE(calls, 2);
    database = m_database;
    // The query connects by itself with the path restored above, which is the third call of the
    // loader.
    q.Open();
    QCOMPARE(calls, 3);
    QCOMPARE(q.FieldByName(u"N"), u"1"_qs);
}

void TestStoreDatabase::cursorStates()
{
    SqlConnection connection;
    const ConnectionParams p = storeParams();
    connection.setParamsLoader([p] { return p; });
    SqlQuery q(connection);

    // Closed.
    QVERIFY(!q.Active());
    // Eof is true while closed, so a loop that runs until Eof does nothing on a query that is not
    // open.
    QVERIFY(q.Eof());
    QCOMPARE(q.fieldCount(), 0);
    try {
        // The name would be valid for this table. The failure comes from the closed state.
        q.FieldByName(u"PROVIDER_ID");
        QFAIL("no failure");
    } catch (const Failure& e) {
        QVERIFY2(e.message().contains(u"closed dataset"_qs), qPrintable(e.message()));
    }

    // A result without rows: every column reads as NULL.
    q.SQL().append(u"SELECT PROVIDER_ID FROM PROVIDER WHERE 1 = 0"_qs);
    q.Open();
    QVERIFY(q.Active());
    QVERIFY(q.Eof());
    QVERIFY(q.IsNull(u"PROVIDER_ID"));
    QCOMPARE(q.FieldByName(u"PROVIDER_ID"), QString());
    try {
        // Even without rows the column names are known, so a wrong name is an error and does not
        // read as NULL.
        q.FieldByName(u"NOPE");
        QFAIL("no failure");
    } catch (const Failure& e) {
        QCOMPARE(e.message(), u"Field 'NOPE' not found"_qs);
    }

    // Opening an open query does nothing; after Close the new statement runs.
    q.SQL().clear();
    q.SQL().append(u"SELECT PROVIDER_ID, PROVIDER_NAME FROM PROVIDER WHERE PROVIDER_ID > 'B' ORDER BY PROVIDER_ID"_qs);
    // Does nothing, because the query is still open on the old statement. Eof stays true, although
    // the new statement would return two rows.
    q.Open();
    QVERIFY(q.Eof());
    q.Close();
    q.Open();
    QVERIFY(!q.Eof());
    QCOMPARE(q.fieldCount(), 2);
    QCOMPARE(q.fieldName(1), u"PROVIDER_NAME"_qs);
    // The lookup ignores case and gives -1 for an unknown name, where FieldByName fails.
    QCOMPARE(q.fieldIndex(u"provider_name"), 1);
    QCOMPARE(q.fieldIndex(u"NOPE"), -1);
    QCOMPARE(q.FieldByName(u"provider_id"), u"B101"_qs);
    // Moves from B101 to B102. The next call runs past the end.
    q.Next();
    QCOMPARE(q.FieldByName(u"PROVIDER_ID"), u"B102"_qs);
    q.Next();
    // Past the last row: the last row stays current, Next does nothing more.
    QVERIFY(q.Eof());
    QCOMPARE(q.FieldByName(u"PROVIDER_ID"), u"B102"_qs);
    q.Next();
    QVERIFY(q.Eof());
    QCOMPARE(q.FieldByName(u"PROVIDER_NAME"), u"誠信清潔用品"_qs);

    q.Close();
    QVERIFY(!q.Active());
    QVERIFY(q.Eof());
}

void TestStoreDatabase::connectionClosesQueries()
{
    // Held by pointer so that the test can destroy the connection while its queries still exist.
    auto connection = std::make_unique<SqlConnection>();
    const ConnectionParams p = storeParams();
    connection->setParamsLoader([p] { return p; });
    SqlQuery first(*connection);
    SqlQuery second(*connection);
    first.SQL().append(kVendorQuery);
    second.SQL().append(kBatchQuery);
    second.setParam(u"PNO"_qs, u"P202405001"_qs);
    first.Open();
    // Both queries are open at once on one connection. The first keeps its current row, as the
    // next check shows.
    second.Open();
    QCOMPARE(first.FieldByName(u"PROVIDER_ID"), u"A001"_qs);
    QCOMPARE(second.FieldByName(u"BANK_IO"), u"12500"_qs);
    // Closes both queries along with the connection, so neither is left with a cursor the server
    // no longer has.
    connection->Close();
    QVERIFY(!first.Active());
    QVERIFY(!second.Active());
    // The query outlives the close and connects again by itself with its old statement.
    first.Open();
    QCOMPARE(first.FieldByName(u"PROVIDER_NAME"), u"許記食品行"_qs);
    // The connection may go first; the queries it closed are left alone afterwards.
    connection.reset();
    // Both query objects are destroyed after this point, when their connection is already gone, so
    // their clean-up must not reach for it.
    QVERIFY(!first.Active());
}

// Supplies a main function without a graphical interface. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStoreDatabase)
#include "TestStoreDatabase.moc"
