// An installation whose folder the clerk cannot write: the tool read as a clerk who is not root
// reads it, its settings in the clerk's own settings folder, its drafts, recovery files and log
// in the clerk's data folder. Root may write any folder, so when the tests run as root the clerk
// is a child process of this test, run as the unprivileged user "nobody"; otherwise the folder
// is made read-only.

#include "About.h"
#include "Canaries.h"
#include "ClerkHands.h"
#include "FileBytes.h"
#include "FilePlaces.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MakeStoreDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <unistd.h>

using namespace platform;

namespace {

enum Column { VendorId = 2, Purchase = 5 };

// The clerk's user when the tests run as root.
constexpr uid_t kClerkId = 65534;

// What the parent hands the clerk: the installation's folder.
const char* const kInstalledDir = "ZELVO_TEST_INSTALLED_DIR";

// The clerk's environment: a home of their own, the store database reached through the embedded
// engine with a lock folder of their own.
QProcessEnvironment clerkEnvironment(const QString& home, const QString& installed)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_qs, home);
    env.insert(u"XDG_CONFIG_HOME"_qs, home + u"/.config"_qs);
    env.insert(u"XDG_DATA_HOME"_qs, home + u"/.local/share"_qs);
    env.insert(u"XDG_CACHE_HOME"_qs, home + u"/.cache"_qs);
    env.remove(u"XDG_RUNTIME_DIR"_qs);
    env.insert(u"FIREBIRD_LOCK"_qs, home + u"/firebird-lock"_qs);
    env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    env.insert(QString::fromLatin1(kInstalledDir), installed);
    return env;
}

// Starts program as the clerk: as "nobody" when this process is root.
void startAsClerk(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0) {
        const QString id = QString::number(kClerkId);
        process.start(u"setpriv"_qs,
                      QStringList{u"--reuid="_qs + id, u"--regid="_qs + id, u"--clear-groups"_qs, program} + arguments);
    } else {
        process.start(program, arguments);
    }
}

} // namespace

class TestClerkFiles : public QObject {
    Q_OBJECT
private slots:
    void readOnlyInstallation();
    void clerkAtWork();
};

// An installation as root leaves it: the executable in a folder the clerk may read but not
// write, a stale connections.ini beside it; the clerk's own connections.ini in their settings
// folder. The clerk works (clerkAtWork, in a process of their own), and the installed
// executable is started and ended by a signal as the clerk.
void TestClerkFiles::readOnlyInstallation()
{
    if (qEnvironmentVariableIsSet(kInstalledDir))
        QSKIP("the clerk's part, run by the parent");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                   QFile::ExeGroup));
    const QString installed = base.filePath(u"bin"_qs);
    const QString home = base.filePath(u"home"_qs);
    QVERIFY(QDir().mkpath(installed));
    QVERIFY(QDir().mkpath(home + u"/.config/zelvo"_qs));
    QVERIFY(QFile::copy(QStringLiteral(ZELVO_EXECUTABLE), installed + u"/Zelvo"_qs));
    QVERIFY(writeStoreConnection(installed, base.filePath(u"no/such.fdb"_qs), kStoreCanary));
    const QString store = home + u"/store.fdb"_qs;
    const QString made = makeStoreDb(store);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    QVERIFY(writeStoreConnection(home + u"/.config/zelvo"_qs, store, kStoreCanary));
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(installed, readOnly));
    const auto writable = qScopeGuard([&] { QFile::setPermissions(installed, readOnly | QFile::WriteOwner); });
    if (::geteuid() == 0)
        QCOMPARE(QProcess::execute(u"chown"_qs, {u"-R"_qs, u"%1:%1"_qs.arg(kClerkId), home}), 0);
    const QProcessEnvironment env = clerkEnvironment(home, installed);

    QProcess clerk;
    clerk.setProcessEnvironment(env);
    startAsClerk(clerk, QCoreApplication::applicationFilePath(), {u"clerkAtWork"_qs});
    QVERIFY(clerk.waitForFinished(120000));
    const QByteArray said = clerk.readAll();
    QVERIFY2(clerk.exitStatus() == QProcess::NormalExit && clerk.exitCode() == 0, said.constData());
    QVERIFY2(said.contains("PASS   : TestClerkFiles::clerkAtWork()"), said.constData());

    // The installed program, started and ended by the session's end: its log is the clerk's.
    const QString data = home + u"/.local/share/zelvo"_qs;
    QProcess program;
    program.setProcessEnvironment(env);
    startAsClerk(program, installed + u"/Zelvo"_qs, {});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(readFile(data + u"/zelvo.log"_qs).contains("httpset.ini cannot be read"), 30000);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 0);

    QCOMPARE(QDir(installed).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase),
             (QStringList{u"connections.ini"_qs, u"Zelvo"_qs}));
    // The clerk's data folder is theirs alone.
    QCOMPARE(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther),
             QFileDevice::Permissions());
    const QStringList kept = QDir(data).entryList(QDir::Files);
    QVERIFY2(kept.contains(u"202405.cds"_qs) && kept.contains(u"zelvo.log"_qs), qPrintable(kept.join(u' ')));
    const QByteArray log = readFile(data + u"/zelvo.log"_qs);
    QVERIFY2(!log.contains(kStoreCanary.toUtf8()), log.constData());
}

// The clerk, in a folder of the installation they cannot write: opens a month (the store
// database found through their own settings), types an amount, saves, looks up where the files
// are with F1, types again and is logged out with the sheet unsaved.
void TestClerkFiles::clerkAtWork()
{
    const QString installed = qEnvironmentVariable(kInstalledDir);
    if (installed.isEmpty())
        QSKIP("run by readOnlyInstallation as the clerk");
    QVERIFY(!folderTakesFiles(installed));
    const QString data = userDataFolder();
    TDataModHttp module(installed);
    module.DataModuleCreate();
    Desk desk(installed, module);
    auto& [dialogs, form, clerk] = desk;
    addAboutShortcut(form, installed, form.filesDir());
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    QCOMPARE(dialogs.shown, QStringList());
    QCOMPARE(clerk.shown(clerk.rowOf(u"A001"_qs), VendorId), u"A001"_qs);

    clerk.clickCell(clerk.rowOf(u"A001"_qs), Purchase);
    clerk.type(u"12500"_qs);
    clerk.click(form.SpeedButton3);
    QCOMPARE(dialogs.shown, QStringList());
    QVERIFY(!form.hasUnsavedChanges());
    QCOMPARE(clerk.shown(clerk.rowOf(u"A001"_qs), Purchase), u"12,500"_qs);
    QCOMPARE(form.filesDir(), data);
    QVERIFY(QFile::exists(data + u"/202405.cds"_qs));

    QString about;
    QTimer::singleShot(0, this, [&about] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            about = box->text();
            box->accept();
        }
    });
    clerk.press(Qt::Key_F1);
    const QString config = userSettingsFolder();
    QVERIFY2(about.contains(u"門市資料庫連線設定："_qs + config + u"/connections.ini"_qs), qPrintable(about));
    QVERIFY2(about.contains(u"中央閘道設定：找不到 httpset.ini，請放在 %1 或 %2"_qs.arg(config, installed)),
             qPrintable(about));
    QVERIFY2(about.contains(u"暫存檔："_qs + data), qPrintable(about));

    QVERIFY(clerk.showWindow()); // the keyboard back from the box
    clerk.clickCell(clerk.rowOf(u"A003"_qs), Purchase);
    clerk.type(u"3300"_qs);
    clerk.press(Qt::Key_Return);
    QVERIFY(form.hasUnsavedChanges());
    QVERIFY(form.closeUnattended());
    QCOMPARE(QDir(data).entryList({u"202405*.recovered.cds"_qs}, QDir::Files).size(), 1);
}

QTEST_MAIN(TestClerkFiles)
#include "TestClerkFiles.moc"
