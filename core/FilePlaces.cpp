/*
 * Picks folders and paths by looking at the disk on each call, and holds one file's bytes for a
 * later comparison. Settings are looked for under the user's folder before the executable's; files
 * to be written try the executable's folder first. A SettingsSnapshot needs take before changed
 * can report anything.
 */
#include "FilePlaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace platform {

QString userSettingsFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(u"zelvo"_qs);
}

QString userDataFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"zelvo"_qs);
}

QString settingsFilePath(const QString& executableDir, const QString& name)
{
    const QString own = QDir(userSettingsFolder()).filePath(name);
    return QFileInfo(own).isFile() ? own : QDir(executableDir).filePath(name);
}

bool folderTakesFiles(const QString& dir)
{
    // QTemporaryFile puts random characters in place of the X's, so the probe meets no existing
    // file, and it deletes the file when it goes out of scope.
    QTemporaryFile probe(QDir(dir).filePath(u".zelvo-probe-XXXXXX"_qs));
    return QFileInfo(dir).isDir() && probe.open();
}

QString writableFilesFolder(const QString& executableDir)
{
    if (folderTakesFiles(executableDir))
        return executableDir;
    const QString folder = userDataFolder();
    // The clerk's drafts and log are nobody else's to read: a folder made here is the user's
    // alone.
    if (!QFileInfo(folder).isDir() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray bytes = file.readAll();
    if (bytes.isNull())
        bytes = QByteArray(""); // an empty file, told apart from a missing one
    return bytes;
}

} // namespace

void SettingsSnapshot::take(const QString& path)
{
    m_taken = true;
    m_path = path;
    m_bytes = contents(path);
}

bool SettingsSnapshot::changed(const QString& path) const
{
    if (!m_taken)
        return false;
    if (path != m_path)
        return true;
    const QByteArray now = contents(path);
    // QByteArray compares null and empty as equal, so without the isNull test an empty file that
    // was removed would count as unchanged.
    return now.isNull() != m_bytes.isNull() || now != m_bytes;
}

} // namespace platform
