#include "Canaries.h"
#include "MakeStoreDb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// A signal ends the running program as if the user closed its window, also once the store
// database is attached (its client library catches SIGINT and SIGTERM then): the window
// closes, the database is detached, and the exit status is 0.
class TestSignalExit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void endsLikeAClose_data();
    void endsLikeAClose();

private:
    DemoStoreDb m_store;
    const QString m_storeDb = m_store.path();
};

void TestSignalExit::initTestCase()
{
    const QString failed = m_store.make();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void TestSignalExit::endsLikeAClose_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (kill)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGHUP (end of the session)") << SIGHUP;
}

void TestSignalExit::endsLikeAClose()
{
    QFETCH(int, signal);
    QTemporaryDir exeDir;
    QVERIFY(exeDir.isValid());
    QFile ini(exeDir.filePath(u"connections.ini"_qs));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Halvik]\r\nDatabase=" + m_storeDb.toUtf8() + "\r\nPassword=" + kStoreCanary.toUtf8() + "\r\n");
    ini.close();

    QProcess program;
    program.start(QStringLiteral(ZELVO_SIGNAL_PROBE), {exeDir.path()});
    QVERIFY(program.waitForStarted());
    while (!program.canReadLine() && program.waitForReadyRead(60000)) {
    }
    const QByteArray ready = program.readLine();
    QVERIFY2(ready.startsWith("ready "), program.readAllStandardError().constData());
    QCOMPARE(ready.trimmed(), QByteArray("ready 27"));

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    const bool ended = program.waitForFinished(30000);
    const qint64 exitMs = timer.elapsed();
    QVERIFY2(ended, "the program goes on running after the signal");
    qInfo("signal to exit: %lld ms", exitMs);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput().trimmed(), QByteArray("detached closed"));
}

QTEST_GUILESS_MAIN(TestSignalExit)
#include "TestSignalExit.moc"
