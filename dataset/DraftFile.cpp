#include "DraftFile.h"

#include "DataPacket.h"
#include "Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString displayPath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

[[noreturn]] void failCreate(const QString& path, int error)
{
    throw Failure(u"Cannot create file \"%1\". %2"_qs.arg(displayPath(path), qt_error_string(error)));
}

const QString kTempSuffix = u".tmp"_qs;
constexpr int kTempRandomLength = 6;

QString tempPrefix(const QString& fileName)
{
    return u'.' + fileName + u'.';
}

bool isTempFileOf(const QString& entry, const QString& fileName)
{
    const QString prefix = tempPrefix(fileName);
    if (entry.size() != prefix.size() + kTempRandomLength + kTempSuffix.size() || !entry.startsWith(prefix) ||
        !entry.endsWith(kTempSuffix))
        return false;
    const QStringView random = QStringView(entry).sliced(prefix.size(), kTempRandomLength);
    return std::all_of(random.begin(), random.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

QString newTempName(const QString& fileName)
{
    static constexpr char16_t kChars[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString random;
    for (int i = 0; i < kTempRandomLength; ++i)
        random += QChar(kChars[QRandomGenerator::global()->bounded(62)]);
    return tempPrefix(fileName) + random + kTempSuffix;
}

// Temporary files a crashed or killed save of this target left behind.
void removeStaleTempFiles(const QDir& dir, const QString& fileName)
{
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (isTempFileOf(entry, fileName))
            ::unlink(QFile::encodeName(dir.filePath(entry)).constData());
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// A write that failed, with its errno, on its way out of the draft's writer.
struct WriteFailed {
    int error;
};

DraftStamp stampOf(const struct stat& st)
{
    DraftStamp stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = QDateTime::fromMSecsSinceEpoch(stamp.modifiedNs / 1000000);
    return stamp;
}

// Waits until this process holds the exclusive lock of the open file fd (other processes and
// other descriptors of this one wait meanwhile); false with errno set when it cannot be had.
// The lock goes with the descriptor's close, or with the process.
bool lockExclusive(int fd)
{
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The lock of one target's saves, held while it lives. The lock file stays: removing it would
// let a save that opened it before the removal lock a file no other save sees. Locking is for
// the saves' sake only: where the lock file cannot be opened or locked (a file system without
// locks, a lock file of another user's that this one may not read), the save goes ahead
// unlocked, and fails or not on the draft and its folder.
class SaveLock {
public:
    SaveLock(const QDir& dir, const QString& fileName)
    {
        const QByteArray lockPath = QFile::encodeName(dir.filePath(u'.' + fileName + u".lock"_qs));
        m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // A lock file this user may only read still locks.
        if (m_fd < 0)
            m_fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0 && !lockExclusive(m_fd)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SaveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

void syncDirectory(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

const QString kVersionTimeFormat = u"yyyyMMdd-HHmmss-zzz"_qs;
const QString kVersionSuffix = u".cds"_qs;

// A version's file name: its time, and its place among versions of the same millisecond.
QString versionName(std::int64_t ms, int sequence)
{
    QString name = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(kVersionTimeFormat);
    if (sequence > 1)
        name += u'-' + QString::number(sequence);
    return name + kVersionSuffix;
}

struct VersionEntry {
    QString name;
    std::int64_t ms;
    int sequence;
};

// The version files of a history folder, newest first; any other file is no version.
std::vector<VersionEntry> versionEntries(const QString& historyDir)
{
    static const QRegularExpression pattern(u"^(\\d{8})-(\\d{6})-(\\d{3})(?:-([1-9]\\d{0,8}))?\\.cds$"_qs);
    std::vector<VersionEntry> entries;
    const QStringList names = QDir(historyDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), u"yyyyMMdd"_qs);
        const QTime time = QTime::fromString(match.captured(2) + match.captured(3), u"HHmmsszzz"_qs);
        if (!date.isValid() || !time.isValid())
            continue;
        const int sequence = match.capturedLength(4) > 0 ? match.captured(4).toInt() : 1;
        entries.push_back({name, QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch(), sequence});
    }
    std::sort(entries.begin(), entries.end(), [](const VersionEntry& a, const VersionEntry& b) {
        return a.ms != b.ms ? a.ms > b.ms : a.sequence > b.sequence;
    });
    return entries;
}

[[noreturn]] void failKeep(const QString& path, const QString& historyDir, int error)
{
    throw Failure(u"暫存檔 \"%1\" 的前一版無法保留到 \"%2\"，暫存檔沒有變更。%3"_qs.arg(
        displayPath(path), QDir::toNativeSeparators(historyDir), qt_error_string(error)));
}

// Copies the file from to the new file to (which must not exist), with the mode and the
// modification time of the source's stat; 0, or the errno of the failure, with no copy left.
int copyFile(const QByteArray& from, const QByteArray& to, const struct stat& source)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        if (!writeAll(out, buffer, std::size_t(n))) {
            error = errno;
            break;
        }
    }
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (error == 0 && ::futimens(out, times) != 0)
        error = errno;
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    if (error != 0)
        ::unlink(to.constData());
    return error;
}

struct KeptVersion {
    QString path;
    bool created = false; // false: the file was kept already, by a save that then failed
};

// Keeps the draft at target, of stat draft, in the history folder: a hard link, or a copy
// where the file system has none.
KeptVersion keepVersion(const QByteArray& target, const struct stat& draft, const QString& historyDir,
                        const QString& path)
{
    if (::mkdir(QFile::encodeName(historyDir).constData(), 0777) != 0 && errno != EEXIST)
        failKeep(path, historyDir, errno);
    const std::int64_t ms = std::int64_t(draft.st_mtim.tv_sec) * 1000 + draft.st_mtim.tv_nsec / 1000000;
    for (int sequence = 1; sequence <= 1000; ++sequence) {
        const QString kept = historyDir + u'/' + versionName(ms, sequence);
        const QByteArray keptPath = QFile::encodeName(kept);
        int error = ::link(target.constData(), keptPath.constData()) == 0 ? 0 : errno;
        if (error != 0 && error != EEXIST)
            error = copyFile(target, keptPath, draft);
        if (error == 0)
            return {kept, true};
        if (error != EEXIST)
            failKeep(path, historyDir, error);
        struct stat there;
        if (::stat(keptPath.constData(), &there) == 0 && there.st_dev == draft.st_dev && there.st_ino == draft.st_ino)
            return {kept, false};
    }
    failKeep(path, historyDir, EEXIST);
}

// Cuts the history down to the newest versions, the one just kept always among them.
void pruneHistory(const QString& historyDir, const QString& kept, int keepVersions)
{
    const QString keptName = QFileInfo(kept).fileName();
    int left = keepVersions - 1;
    for (const VersionEntry& entry : versionEntries(historyDir)) {
        if (entry.name == keptName)
            continue;
        if (left > 0)
            --left;
        else
            ::unlink(QFile::encodeName(historyDir + u'/' + entry.name).constData());
    }
}

} // namespace

QString draftHistoryDir(const QString& draftPath)
{
    const QFileInfo info(draftPath);
    return info.absoluteDir().filePath(info.completeBaseName() + u".history"_qs);
}

std::vector<DraftVersion> draftVersions(const QString& draftPath)
{
    const QString historyDir = draftHistoryDir(draftPath);
    std::vector<DraftVersion> versions;
    for (const VersionEntry& entry : versionEntries(historyDir))
        versions.push_back({historyDir + u'/' + entry.name, QDateTime::fromMSecsSinceEpoch(entry.ms)});
    return versions;
}

DraftStamp draftStamp(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? stampOf(st) : DraftStamp();
}

DraftChanged::DraftChanged(const QString& path, const DraftStamp& current)
    : Failure(current.exists ? u"暫存檔 \"%1\" 已於 %2 被其他視窗變更，這次暫存沒有寫入。"_qs.arg(
                                   displayPath(path), current.modified.toString(u"yyyy/MM/dd HH:mm:ss"_qs))
                             : u"暫存檔 \"%1\" 已被其他視窗移除，這次暫存沒有寫入。"_qs.arg(displayPath(path))),
      m_current(current)
{}

DraftStamp SaveToFile(RecordSet& rs, const QString& path, const SaveOptions& options)
{
    // A pending record is posted (and may be refused) before any file is touched.
    rs.CheckBrowseMode();
    const QFileInfo info(path);
    const QString target = info.absoluteFilePath();
    const QDir dir = info.absoluteDir();
    const QByteArray targetPath = QFile::encodeName(target);
    const SaveLock lock(dir, info.fileName());

    // With the lock held the draft changes by no save but this one.
    struct stat previous;
    const bool replacing = ::stat(targetPath.constData(), &previous) == 0;
    if (options.expected) {
        const DraftStamp now = replacing ? stampOf(previous) : DraftStamp();
        if (!(now == *options.expected))
            throw DraftChanged(path, now);
    }
    // A draft marked read-only is not replaced, although the rename below could replace it: the
    // file systems of the original platform refuse to open such a file for writing. Marked
    // read-only means no write permission for anyone, or none for this process; the superuser
    // passes the latter test everywhere, so the former is what tells for it.
    if (replacing && S_ISREG(previous.st_mode)) {
        if ((previous.st_mode & 0222) == 0)
            failCreate(path, EACCES);
        if (::faccessat(AT_FDCWD, targetPath.constData(), W_OK, AT_EACCESS) != 0)
            failCreate(path, errno);
    }
    // Every save of this target takes the lock, so with it held no temporary file of the target
    // is being written now; without it one may be, and all wait for a save that holds it.
    if (lock.held())
        removeStaleTempFiles(dir, info.fileName());

    QByteArray tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = QFile::encodeName(dir.filePath(newTempName(info.fileName())));
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            failCreate(path, errno);
    }
    if (replacing && S_ISREG(previous.st_mode)) {
        // The replacement keeps the draft's permissions (a draft is shared by all users of the
        // directory); failing that it has the creation mode the umask gives.
        (void)::fchmod(fd, previous.st_mode & 07777);
    }
    int error = 0;
    try {
        // Written as it is made, through the writer's one small buffer.
        writeDraft(rs, [fd](const char* data, std::size_t size) {
            if (!writeAll(fd, data, size))
                throw WriteFailed{errno};
        });
        if (::fsync(fd) != 0)
            error = errno;
    } catch (const WriteFailed& e) {
        error = e.error;
    } catch (...) {
        ::close(fd);
        ::unlink(tempPath.constData());
        throw;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(tempPath.constData());
        failCreate(path, error);
    }

    // The draft about to be replaced goes to its history once the new one is whole on disk.
    const bool keep = options.keepVersions > 0 && replacing && S_ISREG(previous.st_mode);
    const QString historyDir = draftHistoryDir(target);
    KeptVersion kept;
    if (keep) {
        try {
            kept = keepVersion(targetPath, previous, historyDir, path);
        } catch (...) {
            ::unlink(tempPath.constData());
            throw;
        }
        syncDirectory(historyDir);
    }
    if (::rename(tempPath.constData(), targetPath.constData()) != 0) {
        error = errno;
        ::unlink(tempPath.constData());
        if (kept.created)
            ::unlink(QFile::encodeName(kept.path).constData());
        failCreate(path, error);
    }
    // The rename itself reaches the disk with the directory; past this point the new draft is
    // in place, so a failure here is not reported.
    syncDirectory(dir.absolutePath());
    if (keep)
        pruneHistory(historyDir, kept.path, options.keepVersions);
    return draftStamp(target);
}

DraftStamp LoadFromFile(RecordSet& rs, const QString& path)
{
    rs.Close();
    rs.fieldDefs().clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(u"Cannot open file \"%1\". %2"_qs.arg(displayPath(path), file.errorString()));
    // The file open is the one read, whatever replaces it meanwhile.
    struct stat opened;
    const DraftStamp stamp = ::fstat(file.handle(), &opened) == 0 ? stampOf(opened) : draftStamp(path);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(u"Cannot read file \"%1\". %2"_qs.arg(displayPath(path), file.errorString()));
    try {
        if (looksLikeDraft(bytes)) {
            decodeDraft(rs, bytes);
        } else {
            // An XML data packet is taken as well; its failure message would be the whole file.
            const QByteArrayView start = QByteArrayView(bytes).trimmed();
            if (!start.startsWith('<') && !start.startsWith("\xEF\xBB\xBF"))
                failNotDraft();
            try {
                loadDataPacket(rs, bytes);
            } catch (const Failure&) {
                failNotDraft();
            }
        }
    } catch (const Failure& e) {
        rs.Close();
        rs.fieldDefs().clear();
        const QString message = u"Cannot load file \"%1\". %2"_qs.arg(displayPath(path), e.message());
        if (dynamic_cast<const DraftFromNewerVersion*>(&e))
            throw DraftFromNewerVersion(message);
        throw Failure(message);
    }
    return stamp;
}

} // namespace platform
