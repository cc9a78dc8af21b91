#include "Canaries.h"
#include "DraftFile.h"
#include "Failure.h"
#include "FirebirdServer.h"
#include "MakeStoreDb.h"
#include "RecordSet.h"
#include "ScriptedServer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/stat.h>

// A signal (kill, Ctrl+C, the end of the session) ends the running program within two seconds
// in whatever state it is in: idle, a box waiting for an answer, a store query or a gateway
// request under way. The wait is cancelled without a box, the unsaved sheet goes to the month's
// recovery file, the exit status is 0; a second signal neither is needed nor cuts the first
// one's work short. Where the folder of the drafts refuses the recovery file, the user's data
// folder takes it, the log and the next start name it, and 開啟 of the month offers it.
class TestSignalExit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answeredInEveryState_data();
    void answeredInEveryState();
    void recoveryWhereTheFolderRefusesIt_data();
    void recoveryWhereTheFolderRefusesIt();

public:
    enum Peer {
        DemoStore,
        EmbeddedFirstRowLate, // the vendor query's first row comes after minutes
        EmbeddedRowsSlow,     // a row every 50 ms
        ServerFirstRowLate,
        ServerRowsSlow,      // a row every 2 ms, so that the client's batches come slowly
        GatewayNotAccepting, // the listener's queue is full: the client stays connecting
        StoreNotAccepting,   // the same for the store database's server: the attach waits
        GatewayNotReading,   // answers the checks, then reads nothing of the upload script
        GatewayNotAnswering, // answers the checks, reads the script and never answers it
    };

private:
    struct Run;

    std::unique_ptr<Run> start(const QString& exeDir, const QStringList& arguments, bool asNobody = false);

    DemoStoreDb m_store;
    QTemporaryDir m_dbDir;
    FirebirdServer m_server{kStoreCanary};
    QTemporaryDir m_dataHome;
};

Q_DECLARE_METATYPE(TestSignalExit::Peer)

namespace {

const QString kRecoveryName = u"202405.recovered.cds"_qs;
// Where the records typed into a window that opened no month are kept.
const QString kUnopenedName = u"unopened.recovered.cds"_qs;

// A store database whose vendor table is a procedure that waits firstMs before its first row
// and rowMs after each of its 100,000 rows.
bool makeSlowStore(const QString& path, int firstMs, int rowMs)
{
    QString quoted = path;
    quoted.replace(u'\'', u"''"_qs);
    const QString wait = u"T = CAST('NOW' AS TIMESTAMP);\n"
                         "WHILE (DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) < %1) DO T = T;\n"_qs;
    const QString script =
        u"SET SQL DIALECT 3;\n"
        "CREATE DATABASE '%1' USER 'SYSDBA' DEFAULT CHARACTER SET NONE;\n"
        "SET TERM ^ ;\n"
        "CREATE PROCEDURE SLOW_VENDORS RETURNS (PROVIDER_ID VARCHAR(10), PROVIDER_NAME VARCHAR(40),\n"
        "    CENTER_PROVIDERID VARCHAR(10))\n"
        "AS\n"
        "DECLARE N INTEGER = 0;\n"
        "DECLARE T TIMESTAMP;\n"
        "BEGIN\n"_qs.arg(quoted) +
        wait.arg(firstMs) +
        u"WHILE (N < 100000) DO BEGIN\n"
        "  N = N + 1;\n"
        "  PROVIDER_ID = 'V' || N; PROVIDER_NAME = 'Vendor ' || N; CENTER_PROVIDERID = 'C' || N;\n"
        "  SUSPEND;\n"_qs +
        wait.arg(rowMs) +
        u"END\n"
        "END^\n"
        "SET TERM ; ^\n"
        "CREATE VIEW PROVIDER AS SELECT * FROM SLOW_VENDORS;\n"
        "COMMIT;\n"_qs;
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(u"isql-fb"_qs, {u"-q"_qs});
    isql.write(script.toUtf8());
    isql.closeWriteChannel();
    return isql.waitForFinished(60000) && isql.exitCode() == 0 && QFile::exists(path);
}

QByteArray packetReply(const QByteArray& fields, const QByteArray& rows)
{
    const QByteArray body = R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)" +
                            fields + "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// The account check's reply (account S001, password pw) and the earlier-upload check's (none).
QList<QByteArray> checksPassed()
{
    return {packetReply(R"(<FIELD attrname="CUST_ID" fieldtype="string" WIDTH="10"/>)"
                        R"(<FIELD attrname="CUST_NAME" fieldtype="string" WIDTH="40"/>)"
                        R"(<FIELD attrname="PASS_WD" fieldtype="string" WIDTH="10"/>)",
                        R"(<ROW CUST_ID="S001" CUST_NAME="Store" PASS_WD="pw"/>)"),
            packetReply(R"(<FIELD attrname="ACC_MONTH" fieldtype="string" WIDTH="7"/>)"
                        R"(<FIELD attrname="TRN_CODE" fieldtype="string" WIDTH="1"/>)",
                        "")};
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Whether the recovery file holds the purchases of 1234 the probe typed.
bool holdsTheEdit(const QString& path)
{
    platform::RecordSet set(u"recovered"_qs);
    try {
        platform::LoadFromFile(set, path);
    } catch (const platform::Failure& e) {
        qWarning("%s", qPrintable(e.message()));
        return false;
    }
    for (set.First(); !set.Eof(); set.Next()) {
        if (set.FieldByName(u"OSURPLUS").AsFloat() == 1234.0)
            return true;
    }
    return false;
}

} // namespace

// The probe program with its output read line by line.
struct TestSignalExit::Run {
    QProcess process;
    QStringList lines;

    // Reads lines until one matches; false when the program ended or a minute passed first.
    bool waitFor(const QRegularExpression& pattern)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            while (process.canReadLine()) {
                lines << QString::fromUtf8(process.readLine()).trimmed();
                if (pattern.match(lines.back()).hasMatch())
                    return true;
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }
    QString errors;

    // What it printed so far, standard error last.
    QString output()
    {
        errors += QString::fromUtf8(process.readAllStandardError());
        return lines.join(u'\n') + u'\n' + errors;
    }
    // Sends the signal (twice, right after each other, when told) and waits two seconds for the
    // program to end; the lines printed after the signal are added to afterSignal.
    bool endsWithin2s(int signal, bool twice, QStringList& afterSignal)
    {
        const pid_t pid = pid_t(process.processId());
        ::kill(pid, signal);
        if (twice)
            ::kill(pid, signal);
        QElapsedTimer timer;
        timer.start();
        const bool ended = process.waitForFinished(2000);
        qInfo("signal to exit: %lld ms", timer.elapsed());
        while (process.canReadLine())
            afterSignal << QString::fromUtf8(process.readLine()).trimmed();
        lines << afterSignal;
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        return ended;
    }
};

void TestSignalExit::initTestCase()
{
    const QString failed = m_store.make();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(m_dbDir.isValid() && m_dataHome.isValid());
    QVERIFY(makeSlowStore(m_dbDir.filePath(u"first-row-late.fdb"_qs), 600000, 0));
    QVERIFY(makeSlowStore(m_dbDir.filePath(u"rows-slow.fdb"_qs), 0, 50));
    QVERIFY(makeSlowStore(m_server.dir() + u"/first-row-late.fdb"_qs, 600000, 0));
    QVERIFY(makeSlowStore(m_server.dir() + u"/rows-slow.fdb"_qs, 0, 2));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
}

std::unique_ptr<TestSignalExit::Run> TestSignalExit::start(const QString& exeDir, const QStringList& arguments,
                                                           bool asNobody)
{
    auto run = std::make_unique<Run>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The user's data folder is the test's own.
    env.insert(u"XDG_DATA_HOME"_qs, m_dataHome.path());
    run->process.setProcessEnvironment(env);
    if (asNobody) {
        // The superuser writes into any folder: the program runs as nobody, who cannot.
        run->process.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(77);
        });
    }
    run->process.start(QStringLiteral(ZELVO_SIGNAL_PROBE), QStringList{exeDir} + arguments);
    return run;
}

void TestSignalExit::answeredInEveryState_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("setup");  // the probe's
    QTest::addColumn<QString>("action"); // the probe's
    QTest::addColumn<QString>("state");  // the probe's line that says the state is reached
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("twice");

    const QString ready = u"^ready "_qs;
    const QString question = u"^box: 帳款資料尚未暫存，是否先暫存\\?"_qs;
    const QString beforeFirstRow = u"^progress: 正在從門市資料庫讀取廠商資料… 已讀取 0 筆"_qs;
    const QString betweenRows = u"^progress: 正在從門市資料庫讀取廠商資料… 已讀取 [1-9]"_qs;
    const QString accountCheck = u"^progress: 正在向總部核對帳號…"_qs;
    const QString upload = u"^progress: 正在上傳資料到總部…"_qs;
    for (const auto& [name, signal] : {std::pair{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}}) {
        const auto row = [&](const char* state) -> QTestData& { return QTest::addRow("%s, %s", state, name); };
        row("idle, store attached") << DemoStore << u"store"_qs << u"none"_qs << ready << signal << false;
        row("question up") << DemoStore << u"store"_qs << u"open"_qs << question << signal << false;
        row("embedded store query before its first row")
            << EmbeddedFirstRowLate << u"typed"_qs << u"open"_qs << beforeFirstRow << signal << false;
        row("gateway waiting for the reply to the script")
            << GatewayNotAnswering << u"typed"_qs << u"upload"_qs << upload << signal << false;
    }
    QTest::newRow("embedded store query between rows")
        << EmbeddedRowsSlow << u"typed"_qs << u"open"_qs << betweenRows << SIGTERM << false;
    QTest::newRow("server store query before its first row")
        << ServerFirstRowLate << u"typed"_qs << u"open"_qs << beforeFirstRow << SIGTERM << false;
    QTest::newRow("server store query between rows")
        << ServerRowsSlow << u"typed"_qs << u"open"_qs << betweenRows << SIGTERM << false;
    // The attach reports no progress: the deadline ends the program, the sheet kept before it.
    QTest::newRow("store database attaching")
        << StoreNotAccepting << u"typed"_qs << u"open"_qs << ready << SIGTERM << false;
    QTest::newRow("gateway connecting") << GatewayNotAccepting << u"typed"_qs << u"upload"_qs << accountCheck << SIGTERM
                                        << false;
    QTest::newRow("gateway sending the script")
        << GatewayNotReading << u"typed:40000"_qs << u"upload"_qs << upload << SIGTERM << false;
    QTest::newRow("two signals, idle") << DemoStore << u"store"_qs << u"none"_qs << ready << SIGTERM << true;
    QTest::newRow("two signals, question up") << DemoStore << u"store"_qs << u"open"_qs << question << SIGTERM << true;
    QTest::newRow("two signals, store query before its first row")
        << EmbeddedFirstRowLate << u"typed"_qs << u"open"_qs << beforeFirstRow << SIGTERM << true;
    QTest::newRow("two signals, gateway waiting for the reply")
        << GatewayNotAnswering << u"typed"_qs << u"upload"_qs << upload << SIGTERM << true;
}

void TestSignalExit::answeredInEveryState()
{
    QFETCH(Peer, peer);
    QFETCH(QString, setup);
    QFETCH(QString, action);
    QFETCH(QString, state);
    QFETCH(int, signal);
    QFETCH(bool, twice);

    QTemporaryDir exeDir;
    QVERIFY(exeDir.isValid());
    QString database;
    switch (peer) {
    case DemoStore: database = m_store.path(); break;
    case EmbeddedFirstRowLate: database = m_dbDir.filePath(u"first-row-late.fdb"_qs); break;
    case EmbeddedRowsSlow: database = m_dbDir.filePath(u"rows-slow.fdb"_qs); break;
    case ServerFirstRowLate: database = m_server.database(m_server.dir() + u"/first-row-late.fdb"_qs); break;
    case ServerRowsSlow: database = m_server.database(m_server.dir() + u"/rows-slow.fdb"_qs); break;
    default: database = m_store.path();
    }
    QVERIFY(writeStoreConnection(exeDir.path(), database, kStoreCanary));

    std::unique_ptr<ScriptedServer> gateway;
    int fullQueue = -1, queued = -1;
    quint16 gatewayPort = closedPort();
    if (peer == GatewayNotAnswering) {
        // The script's reply is nothing, its connection held open.
        const QList<QByteArray> replies = checksPassed();
        gateway = std::make_unique<ScriptedServer>(
            3, [replies](int index, const QByteArray&) { return index < 2 ? replies[index] : QByteArray(); }, KeepOpen);
        gatewayPort = gateway->port();
    } else if (peer == GatewayNotReading) {
        gateway = std::make_unique<ScriptedServer>(
            3, [replies = checksPassed()](int index, const QByteArray&) { return replies.value(index); }, LastUnread);
        gatewayPort = gateway->port();
    } else if (peer == GatewayNotAccepting || peer == StoreNotAccepting) {
        // A queue of one, taken by a connection of the test's own: the program's connection
        // is not taken until it times out.
        fullQueue = listeningSocket(0);
        if (peer == GatewayNotAccepting)
            gatewayPort = portOf(fullQueue);
        else
            QVERIFY(writeStoreConnection(exeDir.path(), u"127.0.0.1/%1:/store.fdb"_qs.arg(portOf(fullQueue)),
                                         kStoreCanary));
        queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(portOf(fullQueue));
        QCOMPARE(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const auto closeQueue = qScopeGuard([&] {
        for (int fd : {queued, fullQueue})
            if (fd >= 0)
                ::close(fd);
    });
    QVERIFY(writeText(exeDir.filePath(u"httpset.ini"_qs),
                      "[set]\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(gatewayPort) + "\r\n"));

    const auto run = start(exeDir.path(), {setup, action});
    QVERIFY2(run->waitFor(QRegularExpression(state)), qPrintable(run->output()));
    if (peer == StoreNotAccepting)
        QTest::qWait(500); // the click of 開啟 comes from the event loop, then the attach waits
    QStringList afterSignal;
    const bool ended = run->endsWithin2s(signal, twice, afterSignal);
    QVERIFY2(ended, qPrintable(u"the program goes on running after the signal:\n"_qs + run->output()));
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process.exitCode(), 0);
    for (const QString& line : std::as_const(afterSignal))
        QVERIFY2(!line.startsWith(u"box: "_qs), qPrintable(line));
    const QString recovery = exeDir.filePath(setup.startsWith(u"typed"_qs) ? kUnopenedName : kRecoveryName);
    QVERIFY2(holdsTheEdit(recovery), qPrintable(run->output()));
    QVERIFY2(readText(exeDir.filePath(u"zelvo.log"_qs)).contains(u"The unsaved sheet was kept in "_qs + recovery),
             qPrintable(readText(exeDir.filePath(u"zelvo.log"_qs))));
    // One signal: the program ends its own way, the store database detached. A second may end
    // it as soon as the sheet is kept; so does the deadline while a statement on a server is
    // closed, which waits for the batch of rows the server is making.
    if (!twice && peer != ServerRowsSlow && peer != StoreNotAccepting)
        QCOMPARE(afterSignal.value(afterSignal.size() - 1), u"detached closed"_qs);
}

void TestSignalExit::recoveryWhereTheFolderRefusesIt_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("dataFolderRefuses");
    QTest::newRow("folder of the drafts read-only") << u"read-only folder"_qs << false;
    QTest::newRow("stale recovery file marked read-only") << u"read-only file"_qs << false;
    QTest::newRow("the data folder refusing it too") << u"read-only folder"_qs << true;
}

void TestSignalExit::recoveryWhereTheFolderRefusesIt()
{
    QFETCH(QString, refusal);
    QFETCH(bool, dataFolderRefuses);
    QTemporaryDir exeDir;
    QVERIFY(exeDir.isValid());
    const QString beside = exeDir.filePath(kUnopenedName);
    const QString log = exeDir.filePath(u"zelvo.log"_qs);
    const QByteArray dirPath = QFile::encodeName(exeDir.path());
    const QByteArray dataHome = QFile::encodeName(m_dataHome.path());
    QDir(m_dataHome.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dataHome.path()));
    const bool readOnlyFolder = refusal == u"read-only folder"_qs;
    if (readOnlyFolder) {
        // The log stays writable, as one kept from earlier runs.
        QVERIFY(writeText(log, ""));
        ::chmod(QFile::encodeName(log).constData(), 0666);
        ::chmod(dirPath.constData(), 0555);
        ::chmod(dataHome.constData(), dataFolderRefuses ? 0555 : 0777);
    } else {
        QVERIFY(writeText(beside, "stale"));
        ::chmod(QFile::encodeName(beside).constData(), 0444);
    }
    const auto writable = qScopeGuard([&] {
        ::chmod(dirPath.constData(), 0700);
        ::chmod(dataHome.constData(), 0700);
    });

    const auto run = start(exeDir.path(), {u"typed"_qs, u"none"_qs}, readOnlyFolder && ::geteuid() == 0);
    QVERIFY2(run->waitFor(QRegularExpression(u"^ready "_qs)), qPrintable(run->output()));
    QStringList afterSignal;
    QVERIFY2(run->endsWithin2s(SIGTERM, false, afterSignal), qPrintable(run->output()));
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QStringList kept;
    for (QDirIterator it(m_dataHome.path(), {kUnopenedName}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        kept << it.next();
    if (dataFolderRefuses) {
        // Nowhere to keep it: said in the log and on standard error, and by the exit status.
        QCOMPARE(run->process.exitCode(), 1);
        QCOMPARE(kept, QStringList());
        const QString said = u"The unsaved sheet could not be kept: "_qs;
        QVERIFY2(readText(log).contains(said), qPrintable(readText(log)));
        QVERIFY2(run->output().contains(said), qPrintable(run->output()));
        return;
    }
    QCOMPARE(run->process.exitCode(), 0);
    QCOMPARE(kept.size(), 1);
    QVERIFY(holdsTheEdit(kept[0]));
    // A folder of the drafts the clerk cannot write sends the drafts to the data folder, and the
    // recovery file beside them there; a recovery file that cannot be replaced beside the drafts
    // has one of its own in the data folder.
    const QString keptSaid = readOnlyFolder ? u"The unsaved sheet was kept in "_qs : u"it was kept in "_qs;
    QVERIFY2(readText(log).contains(keptSaid + kept[0]), qPrintable(readText(log)));
    if (!readOnlyFolder)
        QCOMPARE(readText(beside), u"stale"_qs);

    // For the latter, the next start says where the file is and that it belongs to no month yet;
    // either way, 開啟 of a month offers its records to join it.
    const auto next = start(exeDir.path(), {u"empty"_qs, u"open"_qs}, readOnlyFolder && ::geteuid() == 0);
    if (!readOnlyFolder) {
        QVERIFY2(next->waitFor(QRegularExpression(u"^box: 上次關閉時未暫存"_qs)), qPrintable(next->output()));
        const QString notice = next->lines.back();
        QVERIFY2(notice.contains(u"尚未屬於任何月份："_qs + kept[0]), qPrintable(notice));
    }
    QVERIFY2(next->waitFor(QRegularExpression(
                 u"^box: 有上次關閉時尚未屬於任何月份的 1 筆帳款資料，是否併入 2024/05 的帳款\\?"_qs)),
             qPrintable(next->output()));
    QVERIFY(next->endsWithin2s(SIGTERM, false, afterSignal));
    QCOMPARE(next->process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSignalExit)
#include "TestSignalExit.moc"
