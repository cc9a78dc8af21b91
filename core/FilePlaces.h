#pragma once

#include <QByteArray>
#include <QString>

// Where the program's files are. An installed program's folder is often not the clerk's to
// write: the files the program writes (drafts, recovery files, the failure file, the log) then
// go to the user's data folder. Settings are looked up in the user's configuration folder first,
// then next to the executable.
namespace platform {

// "zelvo" in the user's configuration folder (on Linux ~/.config/zelvo).
QString userSettingsFolder();
// "zelvo" in the user's data folder (on Linux ~/.local/share/zelvo).
QString userDataFolder();

// The settings file of that name: the one in userSettingsFolder() when it is there, else the
// one next to the executable, whether it exists or not.
QString settingsFilePath(const QString& executableDir, const QString& name);

// Where the files the program writes go: executableDir when a file can be created in it (tried,
// not guessed from its permissions), userDataFolder() otherwise, made when missing, readable by
// its user only.
QString writableFilesFolder(const QString& executableDir);

// Whether a file can be created in dir.
bool folderTakesFiles(const QString& dir);

// A settings file as it was last read, to tell whether it has changed since: another file found
// in its place, the file made or removed, or other contents.
class SettingsSnapshot {
public:
    void take(const QString& path);
    // False while nothing was taken.
    bool changed(const QString& path) const;

private:
    bool m_taken = false;
    QString m_path;
    QByteArray m_bytes; // null: the file could not be read
};

} // namespace platform
