// No core file of the window: it holds every password it was given in memory.

#include "CoreDumps.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Core files as large as the system allows, for this process and its children.
bool allowCoreFiles()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_CORE, &limit) == 0;
}

// A child that turns core dumps off or not, then aborts in dir; whether it dumped core.
bool childDumpsCore(const QString& dir, bool disable)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(QFile::encodeName(dir).constData()) != 0)
            ::_exit(2);
        if (disable)
            platform::disableCoreDumps();
        std::signal(SIGABRT, SIG_DFL);
        ::abort();
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

} // namespace

class TestCoreDumps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void switchedOff();
    void windowStartsWithoutCoreDumps();

private:
    QTemporaryDir m_dir;
};

void TestCoreDumps::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!allowCoreFiles() || !childDumpsCore(m_dir.path(), false))
        QSKIP("this system writes no core files for a test's children (core_pattern, limits)");
}

void TestCoreDumps::switchedOff()
{
    QVERIFY(!childDumpsCore(m_dir.path(), true));
}

void TestCoreDumps::windowStartsWithoutCoreDumps()
{
    // The real executable, started with core files allowed and crashed once it has switched
    // them off: its core file size limit reads 0, and the crash writes no core.
    const QByteArray program = ZELVO_EXECUTABLE;
    char* argv[] = {const_cast<char*>(program.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(m_dir.path()).constData());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    QCOMPARE(spawned, 0);
    const QString limits = u"/proc/"_qs + QString::number(pid) + u"/limits"_qs;
    bool off = false;
    for (QDeadlineTimer deadline(20000); !off && !deadline.hasExpired();) {
        QFile file(limits);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.startsWith("Max core file size") && line.simplified().split(' ').value(4) == "0")
                    off = true;
        if (!off)
            QTest::qWait(10);
    }
    // SIGABRT: its default action writes a core, and a sanitizer build does not catch it (it
    // catches SIGSEGV to report it, and then ends without the signal).
    ::kill(pid, SIGABRT);
    int status = 0;
    QDeadlineTimer deadline(60000);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            QFAIL("the window did not end on SIGABRT");
        }
        QTest::qWait(10);
    }
    QVERIFY2(off, "the core file size limit did not drop to 0");
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGABRT);
    QVERIFY(!WCOREDUMP(status));
}

QTEST_GUILESS_MAIN(TestCoreDumps)
#include "TestCoreDumps.moc"
