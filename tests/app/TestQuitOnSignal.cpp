#include "Canaries.h"
#include "MakeStoreDb.h"
#include "QuitOnSignal.h"
#include "StoreDatabase.h"

#include <ibase.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace platform;

// Signals inside one process. That they end the program, with the window and the store
// database, is tested on the running program (tests/app/TestSignalExit.cpp).
class TestQuitOnSignal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void clientLibraryShutdownRefused();
    void signalsRequestQuit_data();
    void signalsRequestQuit();
    void handlingPutBack();

private:
    DemoStoreDb m_store;
    const QString m_database = m_store.path();
};

namespace {

extern "C" void ownHandler(int) {}

bool attachmentAnswers(SqlQuery& query)
{
    query.Close();
    query.Open();
    return query.FieldByName(u"N") == u"1"_qs;
}

} // namespace

void TestQuitOnSignal::initTestCase()
{
    const QString failed = m_store.make();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

// What the client library does on SIGINT or SIGTERM once a database is attached: it starts its
// shutdown with the reason "signal", which would end every attachment. Here it is refused and
// becomes the quit request, and the attachment stays for the program to detach.
void TestQuitOnSignal::clientLibraryShutdownRefused()
{
    QuitOnSignal quitOnSignal;
    QSignalSpy requested(&quitOnSignal, &QuitOnSignal::quitRequested);
    SqlConnection connection;
    connection.setParamsLoader([this] {
        ConnectionParams p;
        p.database = m_database;
        p.password = kStoreCanary;
        return p;
    });
    SqlQuery query(connection);
    query.SQL().append(u"SELECT 1 AS N FROM RDB$DATABASE"_qs);
    QVERIFY(attachmentAnswers(query));

    QVERIFY(fb_shutdown(0, fb_shutrsn_signal) != 0); // refused
    QTRY_COMPARE(requested.count(), 1);
    QVERIFY(attachmentAnswers(query));
}

void TestQuitOnSignal::signalsRequestQuit_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (kill)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGHUP (end of the session)") << SIGHUP;
}

void TestQuitOnSignal::signalsRequestQuit()
{
    QFETCH(int, signal);
    QuitOnSignal quitOnSignal;
    QSignalSpy requested(&quitOnSignal, &QuitOnSignal::quitRequested);
    QCOMPARE(::raise(signal), 0);
    QTRY_COMPARE(requested.count(), 1);
    // The program is quitting already: a second signal asks nothing more.
    QCOMPARE(::raise(signal), 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(requested.count(), 1);
}

void TestQuitOnSignal::handlingPutBack()
{
    struct sigaction own = {};
    own.sa_handler = ownHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGHUP, &own, &before), 0);
    {
        QuitOnSignal quitOnSignal;
        struct sigaction during = {};
        ::sigaction(SIGHUP, nullptr, &during);
        QVERIFY(during.sa_handler != ownHandler);
    }
    struct sigaction after = {};
    ::sigaction(SIGHUP, &before, &after);
    QVERIFY(after.sa_handler == ownHandler);
}

QTEST_GUILESS_MAIN(TestQuitOnSignal)
#include "TestQuitOnSignal.moc"
