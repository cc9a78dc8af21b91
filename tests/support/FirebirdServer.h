#pragma once

// A Firebird server of the test's own: the server of the firebird3.0-server package run as a
// child process on a free loopback port, with its configuration, its security database (one
// user, SYSDBA, with the given password) and its lock files in a temporary folder, so that it
// neither needs nor disturbs the system's service. The test stops, kills and starts it again on
// the same port. Databases it serves must not be opened by the embedded engine meanwhile: the
// two would not share their locks.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <sys/prctl.h>

class FirebirdServer {
public:
    explicit FirebirdServer(QString password) : m_password(std::move(password))
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
    }
    ~FirebirdServer() { kill(); }
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    // Sets the folder up on the first call. True once the server accepts connections; else
    // error() tells why.
    bool start()
    {
        if (m_process.state() != QProcess::NotRunning)
            return true;
        if (!m_configured && !(m_configured = configure()))
            return false;
        m_process.setProcessEnvironment(environment());
        m_process.setStandardOutputFile(m_dir.filePath(u"server.out"_qs), QIODevice::Append);
        m_process.setStandardErrorFile(m_dir.filePath(u"server.out"_qs), QIODevice::Append);
        // The server ends with the test process, however that ends.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QString::fromLatin1(kServer), {});
        if (!m_process.waitForStarted())
            return fail(u"%1 does not start (firebird3.0-server)"_qs.arg(QLatin1StringView(kServer)));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000) {
            if (m_process.state() != QProcess::Running)
                return fail(u"the server ended at once:\n"_qs + serverOutput());
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
            m_process.waitForFinished(50); // a short pause that also notices an early end
        }
        return fail(u"the server does not listen on port %1"_qs.arg(m_port));
    }

    // A crash or a power cut: no attachment is told.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

    // The server's own orderly shutdown, as its service stop does it.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(20000))
            kill();
    }

    // Where the test may keep the databases the server serves.
    QString dir() const { return m_dir.path(); }
    // A database on this server, the way the store connection names it: host/port:path.
    QString database(const QString& path) const { return u"127.0.0.1/%1:%2"_qs.arg(m_port).arg(path); }
    quint16 port() const { return m_port; }
    const QString& error() const { return m_error; }

private:
    static constexpr const char* kServer = "/usr/sbin/firebird";

    bool fail(const QString& error)
    {
        m_error = error;
        return false;
    }

    QString serverOutput() const
    {
        QFile file(m_dir.filePath(u"server.out"_qs));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // The client library's message file sits in the package's multiarch folder.
    static QString messageDir()
    {
        const QDir lib(u"/usr/lib"_qs);
        for (const QString& entry : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString candidate = lib.filePath(entry + u"/firebird/3.0"_qs);
            if (QFile::exists(candidate + u"/firebird.msg"_qs))
                return candidate;
        }
        return QString();
    }

    // The server, and the embedded engine that makes its security database, read their
    // configuration from FIREBIRD and keep their locks in FIREBIRD_LOCK.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"FIREBIRD"_qs, m_dir.path());
        env.insert(u"FIREBIRD_LOCK"_qs, m_dir.filePath(u"lock"_qs));
        env.insert(u"FIREBIRD_MSG"_qs, messageDir());
        return env;
    }

    bool configure()
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(u"lock"_qs))
            return fail(u"no temporary folder for the server"_qs);
        if (!QFile::exists(QLatin1StringView(kServer)))
            return fail(u"%1 is missing: install firebird3.0-server"_qs.arg(QLatin1StringView(kServer)));
        const QString security = m_dir.filePath(u"security.fdb"_qs);
        QFile conf(m_dir.filePath(u"firebird.conf"_qs));
        if (!conf.open(QIODevice::WriteOnly))
            return fail(u"cannot write firebird.conf"_qs);
        conf.write(u"RemoteServicePort = %1\n"
                   "RemoteBindAddress = 127.0.0.1\n"
                   "ServerMode = Super\n"
                   "SecurityDatabase = %2\n"
                   "AuthServer = Srp\n"
                   "UserManager = Srp\n"_qs.arg(m_port)
                       .arg(security)
                       .toLocal8Bit());
        conf.close();

        // The security database is its own: made by the embedded engine under the server's
        // configuration, which names it as the security database, so the user lands in it.
        QProcess isql;
        isql.setProcessEnvironment(environment());
        isql.setProcessChannelMode(QProcess::MergedChannels);
        isql.start(u"isql-fb"_qs, {u"-q"_qs, u"-user"_qs, u"SYSDBA"_qs});
        QString password = m_password;
        password.replace(u'\'', u"''"_qs);
        isql.write(
            u"CREATE DATABASE '%1';\nCREATE USER SYSDBA PASSWORD '%2';\nCOMMIT;\nQUIT;\n"_qs.arg(security, password)
                .toLocal8Bit());
        isql.closeWriteChannel();
        if (!isql.waitForFinished(60000) || isql.exitCode() != 0)
            return fail(u"the security database was not made:\n"_qs + QString::fromLocal8Bit(isql.readAll()));
        return true;
    }

    QString m_password;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_configured = false;
    QString m_error;
};
