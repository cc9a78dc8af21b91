#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

namespace platform {

// The program's log, for whoever looks after the program, never shown to the clerk: what a
// message box had no room for (the driver's message, the socket error, the path), requests that
// failed where the clerk is only told "Connection problem!", settings that could not be read.
// Lines go through Qt's message handler as warnings: to standard error unless a LogFile is
// installed. Each library logs under a category of its own below "zelvo", so that a reader can
// tell (and QT_LOGGING_RULES can silence) the store database from the gateway.
Q_DECLARE_LOGGING_CATEGORY(zelvoLog)   // "zelvo": settings files and whatever has no library
Q_DECLARE_LOGGING_CATEGORY(storeLog)   // "zelvo.storedb": the store database
Q_DECLARE_LOGGING_CATEGORY(gatewayLog) // "zelvo.gateway": requests to the central gateway
Q_DECLARE_LOGGING_CATEGORY(draftLog)   // "zelvo.dataset": drafts and recovery files
Q_DECLARE_LOGGING_CATEGORY(appLog)     // "zelvo.app": the window

void logLine(const QString& text);
void logLine(const QLoggingCategory& category, const QString& text);

// Passwords never reach the log: every line written through the message handler of a LogFile
// has each secret named here replaced by "****", in every form maskSecret knows: as it stands,
// and its UTF-8 or code page 950 bytes percent-encoded, a blank as "+" (the forms a URL or a
// form body carries). Callers name a password as soon as they hold it: the store
// database's from connections.ini, the gateway's from httpset.ini, the account password typed.
void addLogSecret(const QString& secret);

// Writes every message of the program (its own categories and Qt's warnings) to a file, one
// line each with its time, level and category, with the secrets masked. The file is kept small:
// a line that would take it over maxBytes first moves it to "<path>.1" (the older "<path>.1"
// to "<path>.2", and so on up to rotatedFiles), so at most rotatedFiles + 1 files are kept.
// A file that cannot be written costs the line, never the program. Installed while it lives;
// the handler before it is restored after.
//
// A line is kept to kMaxLineChars characters or little more: a longer one (a gateway's reply, a
// value from a draft) keeps its start and its end, and says how many characters were left out.
class LogFile {
public:
    static constexpr qsizetype kMaxLineChars = 16384;

    explicit LogFile(QString path, qint64 maxBytes = 1024 * 1024, int rotatedFiles = 1);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const QString& path() const { return m_path; }
    // The path of the LogFile installed now; empty when none is.
    static QString currentPath();
    void write(QtMsgType type, const char* category, const QString& text);

private:
    void rotate();

    QString m_path;
    qint64 m_maxBytes;
    int m_rotatedFiles;
    QtMessageHandler m_previous = nullptr;
};

} // namespace platform
