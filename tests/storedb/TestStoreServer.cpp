#include "Canaries.h"
#include "Failure.h"
#include "FirebirdServer.h"
#include "MakeStoreDb.h"
#include "StoreDatabase.h"

#include <QElapsedTimer>
#include <QTest>

using namespace platform;

// The store database on a Firebird server that goes away while the tool runs: restarted,
// stopped, killed, or the attachment shut down by an administrator.
class TestStoreServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void reattachesOnce_data();
    void reattachesOnce();
    void secondFailureShown();
    void failureWhileFetching();
    void statementCancelledInTheServer();
    void passwordReachesServer_data();
    void passwordReachesServer();

private:
    enum Fault { Killed, Stopped, AttachmentShutDown };
    bool inflict(Fault fault);
    bool runIsql(const QString& statements);
    ConnectionParams params() const;
    static QStringList vendorIds(SqlQuery& query);

    FirebirdServer m_server{kStoreCanary};
    QString m_database;
};

namespace {

const QString kVendorQuery =
    u"SELECT PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID FROM PROVIDER WHERE CENTER_PROVIDERID IS NOT NULL OR CENTER_PROVIDERID <> '' "_qs;
const QString kBatchQuery = u"SELECT * FROM PAY_MASTER WHERE PNO = :PNO"_qs;
const QStringList kBatchVendors{u"A001"_qs, u"A003"_qs, u"A005"_qs, u"A007"_qs, u"A010"_qs, u"Z999"_qs};
// Enough rows that the client has to ask the server for more than one batch.
const QString kManyRows = u"SELECT A.PROVIDER_ID FROM PROVIDER A, PROVIDER B, PROVIDER C"_qs;

// A store connection that counts its attachments, and a query on it.
struct Store {
    explicit Store(ConnectionParams params)
    {
        connection.setParamsLoader([this, params] {
            ++attaches;
            return params;
        });
    }
    int attaches = 0;
    SqlConnection connection;
    SqlQuery query{connection};
};

} // namespace

void TestStoreServer::initTestCase()
{
    // Built by the embedded engine before the server ever opens it.
    const QString path = QDir(m_server.dir()).filePath(u"store.fdb"_qs);
    const QString failed = makeStoreDb(path);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_database = m_server.database(path);
}

void TestStoreServer::init()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
}

ConnectionParams TestStoreServer::params() const
{
    ConnectionParams p;
    p.database = m_database;
    p.password = kStoreCanary;
    return p;
}

QStringList TestStoreServer::vendorIds(SqlQuery& query)
{
    QStringList ids;
    for (; !query.Eof(); query.Next())
        ids << query.FieldByName(u"PROVIDER_ID");
    return ids;
}

// The server goes away and, but for the shut-down attachment, comes back on the same port.
bool TestStoreServer::inflict(Fault fault)
{
    switch (fault) {
    case Killed: m_server.kill(); return m_server.start();
    case Stopped: m_server.stop(); return m_server.start();
    case AttachmentShutDown:
        // What an administrator does to end someone's attachment.
        return runIsql(u"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                       "AND MON$SYSTEM_FLAG = 0;"_qs);
    }
    return false;
}

// Runs statements on the server's database as SYSDBA.
bool TestStoreServer::runIsql(const QString& statements)
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(u"isql-fb"_qs, {u"-q"_qs});
    isql.write((u"CONNECT '"_qs + m_database + u"' USER 'SYSDBA' PASSWORD '"_qs + kStoreCanary + u"';\n"_qs +
                statements + u"\nCOMMIT;\nQUIT;\n"_qs)
                   .toUtf8());
    isql.closeWriteChannel();
    return isql.waitForFinished(30000) && isql.exitCode() == 0;
}

void TestStoreServer::reattachesOnce_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("server killed and started again") << int(Killed);
    QTest::newRow("server stopped and started again") << int(Stopped);
    QTest::newRow("attachment shut down on the server") << int(AttachmentShutDown);
}

void TestStoreServer::reattachesOnce()
{
    QFETCH(int, fault);
    Store store(params());
    SqlQuery& q = store.query;
    q.SQL().append(kVendorQuery);
    q.Open();
    const QStringList vendors = vendorIds(q);
    QCOMPARE(vendors.size(), 27);
    q.Close();
    QVERIFY(store.connection.Connected());

    QVERIFY2(inflict(Fault(fault)), qPrintable(m_server.error()));

    // The open after the fault runs on a new attachment and shows nothing.
    QElapsedTimer timer;
    timer.start();
    try {
        q.Open();
    } catch (const Failure& e) {
        QFAIL(qPrintable(u"the failure was shown: "_qs + e.message()));
    }
    const qint64 reopenMs = timer.elapsed();
    QCOMPARE(vendorIds(q), vendors);
    QCOMPARE(store.attaches, 2);
    qInfo("the open after the fault took %lld ms, attaching again included", reopenMs);

    // The import after it runs on that attachment.
    q.Close();
    q.SQL().clear();
    q.SQL().append(kBatchQuery);
    q.setParam(u"PNO"_qs, u"P202405001"_qs);
    q.Open();
    QCOMPARE(vendorIds(q), kBatchVendors);
    QCOMPARE(store.attaches, 2);
}

void TestStoreServer::secondFailureShown()
{
    Store store(params());
    SqlQuery& q = store.query;

    // A statement that fails on a live attachment is shown at once, and keeps the attachment.
    q.SQL().append(u"SELECT * FROM NO_SUCH_TABLE"_qs);
    QVERIFY_THROWS_EXCEPTION(Failure, q.Open());
    QCOMPARE(store.attaches, 1);
    QVERIFY(store.connection.Connected());

    // With the server down, the one new attachment fails, and that failure is shown.
    m_server.kill();
    q.SQL().clear();
    q.SQL().append(kVendorQuery);
    try {
        q.Open();
        QFAIL("no failure");
    } catch (const Failure& e) {
        QVERIFY2(e.message().contains(u"Unable to complete network request to host \"127.0.0.1\""_qs),
                 qPrintable(e.message()));
        QVERIFY(!e.message().contains(kStoreCanary));
    }
    QCOMPARE(store.attaches, 2);
    QVERIFY(!store.connection.Connected());
    QVERIFY(!q.Active());

    // Once the server is back, the next open attaches afresh.
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    q.Open();
    QCOMPARE(vendorIds(q).size(), 27);
    QCOMPARE(store.attaches, 3);
}

void TestStoreServer::failureWhileFetching()
{
    Store store(params());
    SqlQuery& q = store.query;
    q.SQL().append(kManyRows);
    q.Open();
    QVERIFY(!q.Eof());
    m_server.kill();

    // The rows the client holds already are read; the next batch fails, and Next says so.
    int rows = 1;
    try {
        for (q.Next(); !q.Eof(); q.Next())
            ++rows;
        QFAIL("every row was read from a killed server");
    } catch (const Failure& e) {
        QVERIFY2(e.message().contains(u"Error reading data from the connection"_qs), qPrintable(e.message()));
    }
    QVERIFY2(rows < 27000, qPrintable(QString::number(rows)));

    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    q.Close();
    q.Open();
    QCOMPARE(vendorIds(q).size(), 27000);
    QCOMPARE(store.attaches, 2);
}

void TestStoreServer::statementCancelledInTheServer()
{
    // A statement that would keep the server busy for hours before its first row, stopped
    // through the hook: the cancel travels to the server, which ends the statement; the
    // connection attaches again for the next one.
    Store store(params());
    SqlQuery& q = store.query;
    q.SQL().append(u"SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D"_qs);
    int calls = 0;
    q.setProgress([&](const ProgressReport&) { return ++calls < 3; });
    try {
        q.Open();
        QFAIL("the statement ran to its end");
    } catch (const Cancelled& cancelled) {
        QCOMPARE(cancelled.report().rows, 0);
    }
    QCOMPARE(calls, 3);
    QVERIFY(!store.connection.Connected());

    q.setProgress({});
    q.SQL() = QStringList{kVendorQuery};
    q.Open();
    QCOMPARE(vendorIds(q).size(), 27);
    QCOMPARE(store.attaches, 2);
}

void TestStoreServer::passwordReachesServer_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("blanks and quotes") << u" a \"quoted\" 'pass word' "_qs + kStoreCanary;
    QTest::newRow("only the canary") << kStoreCanary;
}

// The server checks the password, unlike the embedded engine: it reaches it byte for byte, and
// a wrong one is refused without being shown.
void TestStoreServer::passwordReachesServer()
{
    QFETCH(QString, password);
    QString quoted = password;
    quoted.replace(u'\'', u"''"_qs);
    QVERIFY(runIsql(u"CREATE OR ALTER USER CLERK PASSWORD '"_qs + quoted + u"';"_qs));

    ConnectionParams p = params();
    p.userName = u"CLERK"_qs;
    p.password = password;
    Store store(p);
    store.query.SQL().append(u"SELECT CURRENT_USER AS U FROM RDB$DATABASE"_qs);
    store.query.Open();
    QCOMPARE(store.query.FieldByName(u"U"), u"CLERK"_qs);

    p.password = password + u'x';
    Store refused(p);
    try {
        refused.connection.Open();
        QFAIL("a wrong password was taken");
    } catch (const Failure& e) {
        QVERIFY2(e.message().contains(u"Your user name and password are not defined"_qs), qPrintable(e.message()));
        QVERIFY(!e.message().contains(p.password));
    }
    QVERIFY(!refused.connection.Connected());
}

QTEST_GUILESS_MAIN(TestStoreServer)
#include "TestStoreServer.moc"
