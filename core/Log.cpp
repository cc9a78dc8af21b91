/*
 * Routes Qt's messages into one size-limited file: logLine issues a warning, Qt calls handle, and
 * handle passes it to the LogFile that g_current points to. write masks the text, shortens it,
 * rotates the files if needed and appends. One mutex covers both the list of secrets and the file
 * work. A secret is masked only in messages written after addLogSecret has received it.
 */
#include "Log.h"

#include "SecretMask.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <algorithm>
#include <atomic>

namespace platform {

Q_LOGGING_CATEGORY(zelvoLog, "zelvo")
Q_LOGGING_CATEGORY(storeLog, "zelvo.storedb")
Q_LOGGING_CATEGORY(gatewayLog, "zelvo.gateway")
Q_LOGGING_CATEGORY(draftLog, "zelvo.dataset")
Q_LOGGING_CATEGORY(appLog, "zelvo.app")

namespace {

// Lines may come from the HTTP client's connecting thread as well as the window's.
QMutex g_mutex;
QStringList g_secrets;
// Qt's message handler is a plain function with no object attached, so handle finds its LogFile
// through this pointer.
std::atomic<LogFile*> g_current{nullptr};

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (LogFile* log = g_current.load())
        log->write(type, context.category, text);
}

char levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return 'D';
    case QtInfoMsg: return 'I';
    case QtWarningMsg: return 'W';
    case QtCriticalMsg: return 'C';
    case QtFatalMsg: return 'F';
    }
    return '?';
}

// Call it with g_mutex held, as write does; QMutex is not recursive, so locking again here would
// block.
QString maskedLocked(QString text)
{
    for (const QString& secret : std::as_const(g_secrets))
        text = maskSecret(text, secret);
    return text;
}

// A line of any length as its start and its end, with the count of characters left out between.
QString excerpt(const QString& text)
{
    if (text.size() <= LogFile::kMaxLineChars)
        return text;
    // A text of 20000 characters keeps 8192 at the start and 4096 at the end, and reports 7712
    // left out. Either part gives up one character more rather than split a surrogate pair.
    qsizetype head = LogFile::kMaxLineChars / 2;
    qsizetype tail = LogFile::kMaxLineChars / 4;
    if (text[head - 1].isHighSurrogate())
        --head;
    if (text[text.size() - tail].isLowSurrogate())
        --tail;
    return text.first(head) + u" …(%1 characters left out)… "_qs.arg(text.size() - head - tail) + text.last(tail);
}

} // namespace

void logLine(const QString& text)
{
    qCWarning(zelvoLog).noquote() << text;
}

void logLine(const QLoggingCategory& category, const QString& text)
{
    qCWarning(category).noquote() << text;
}

void addLogSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    const QMutexLocker lock(&g_mutex);
    if (!g_secrets.contains(secret)) {
        g_secrets.append(secret);
        // The longest first, so that a secret holding another is masked whole.
        std::sort(g_secrets.begin(), g_secrets.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
    }
}

LogFile::LogFile(QString path, qint64 maxBytes, int rotatedFiles)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_rotatedFiles(std::max(rotatedFiles, 1))
{
    // Set before the handler is installed, so that the first message handle receives already has a
    // file to go to; the destructor undoes the two in reverse.
    g_current.store(this);
    m_previous = qInstallMessageHandler(&handle);
}

QString LogFile::currentPath()
{
    const LogFile* log = g_current.load();
    return log ? log->path() : QString();
}

LogFile::~LogFile()
{
    qInstallMessageHandler(m_previous);
    g_current.store(nullptr);
}

void LogFile::rotate()
{
    const QString last = m_path + u'.' + QString::number(m_rotatedFiles);
    QFile::remove(last);
    // Counts down because QFile::rename does not overwrite: with 3 rotated files, ".3" is removed,
    // ".2" becomes ".3", then ".1" becomes ".2", which frees ".1" for the current file.
    for (int i = m_rotatedFiles - 1; i >= 1; --i)
        QFile::rename(m_path + u'.' + QString::number(i), m_path + u'.' + QString::number(i + 1));
    QFile::rename(m_path, m_path + u".1"_qs);
}

void LogFile::write(QtMsgType type, const char* category, const QString& text)
{
    const QMutexLocker lock(&g_mutex);
    // Masking comes before shortening: a secret cut in two by excerpt would no longer match.
    const QString line = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_qs) + u' ' +
                         QChar::fromLatin1(levelOf(type)) + u' ' +
                         QString::fromLatin1(category ? category : "default") + u": "_qs + excerpt(maskedLocked(text));
    QByteArray bytes = line.toUtf8();
    // A message of several lines (a socket error is two) stays one entry.
    bytes.replace("\r\n", "\n");
    // Continuation lines are indented, so a line that starts at the margin begins a new entry.
    bytes.replace('\n', "\n    ");
    bytes.append('\n');
    const QFileInfo info(m_path);
    const qint64 size = info.isFile() ? info.size() : 0;
    // An empty or absent file is not rotated, so an entry larger than m_maxBytes is still written,
    // whole, to a file of its own.
    if (size > 0 && size + bytes.size() > m_maxBytes)
        rotate();
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(bytes);
}

} // namespace platform
