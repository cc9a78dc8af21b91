#pragma once

// Builds the demo store database (scripts/make-store-db) at path, through the embedded engine.
// Returns the script's output when it fails, an empty text when the file is in place. Needs
// ZELVO_SOURCE_DIR.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

inline QString makeStoreDb(const QString& path)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"bash"_qs, {QStringLiteral(ZELVO_SOURCE_DIR "/scripts/make-store-db"), path});
    const bool finished = process.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(process.readAll());
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    return output.isEmpty() ? u"make-store-db did not finish"_qs : output;
}

// Runs SQL statements (each ended by ";") on the store database at path through the embedded
// engine, and commits them. Returns isql's output when it fails, an empty text otherwise.
inline QString runOnStoreDb(const QString& path, const QString& statements)
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(u"isql-fb"_qs, {u"-bail"_qs, u"-q"_qs});
    QString quoted = path;
    quoted.replace(u'\'', u"''"_qs);
    isql.write((u"CONNECT '"_qs + quoted + u"' USER 'SYSDBA';\n"_qs + statements + u"\nCOMMIT;\nQUIT;\n"_qs).toUtf8());
    isql.closeWriteChannel();
    const bool finished = isql.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(isql.readAll());
    if (finished && isql.exitStatus() == QProcess::NormalExit && isql.exitCode() == 0)
        return QString();
    return output.isEmpty() ? u"isql-fb did not finish"_qs : output;
}

// Writes connections.ini into dir: the window's named connection to the database.
inline bool writeStoreConnection(const QString& dir, const QString& database, const QString& password)
{
    QFile ini(dir + u"/connections.ini"_qs);
    return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           ini.write("[Halvik]\r\nDatabase=" + database.toUtf8() +
                     "\r\nUser_Name=SYSDBA\r\nPassword=" + password.toUtf8() + "\r\n") > 0;
}

// The demo store database in a temporary folder of its own, removed with it: built once, by a
// test case's initTestCase().
class DemoStoreDb {
public:
    // Empty when the file is in place, otherwise what went wrong.
    QString make() { return m_dir.isValid() ? makeStoreDb(path()) : u"no temporary folder"_qs; }
    QString path() const { return m_dir.filePath(u"store.fdb"_qs); }

private:
    QTemporaryDir m_dir;
};

// A fresh executable folder whose connections.ini names the database with the password; null
// when it cannot be made.
inline std::unique_ptr<QTemporaryDir> executableDirFor(const QString& database, const QString& password)
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !writeStoreConnection(dir->path(), database, password))
        return nullptr;
    return dir;
}

// An empty Firebird database at path, made through the embedded engine: a database that is no
// store database. Returns isql's output when it fails, an empty text when the file is in place.
inline QString makeEmptyDb(const QString& path)
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(u"isql-fb"_qs, {u"-q"_qs, u"-user"_qs, u"SYSDBA"_qs});
    QString quoted = path;
    quoted.replace(u'\'', u"''"_qs);
    isql.write(u"CREATE DATABASE '%1';\nQUIT;\n"_qs.arg(quoted).toLocal8Bit());
    isql.closeWriteChannel();
    const bool finished = isql.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(isql.readAll());
    if (finished && isql.exitStatus() == QProcess::NormalExit && isql.exitCode() == 0 && QFile::exists(path))
        return QString();
    return output.isEmpty() ? u"isql-fb did not make "_qs + path : output;
}
