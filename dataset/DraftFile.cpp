#include "DraftFile.h"

#include "DataPacket.h"
#include "Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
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

} // namespace

void SaveToFile(RecordSet& rs, const QString& path)
{
    // A pending record is posted (and may be refused) before any file is touched.
    rs.CheckBrowseMode();
    const QFileInfo info(path);
    const QString target = info.absoluteFilePath();
    const QDir dir = info.absoluteDir();
    const QByteArray targetPath = QFile::encodeName(target);
    // A draft marked read-only is not replaced, although the rename below could replace it: the
    // file systems of the original platform refuse to open such a file for writing. Marked
    // read-only means no write permission for anyone, or none for this process; the superuser
    // passes the latter test everywhere, so the former is what tells for it.
    struct stat existing;
    if (::stat(targetPath.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if ((existing.st_mode & 0222) == 0)
            failCreate(path, EACCES);
        if (::faccessat(AT_FDCWD, targetPath.constData(), W_OK, AT_EACCESS) != 0)
            failCreate(path, errno);
    }
    removeStaleTempFiles(dir, info.fileName());

    QByteArray tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = QFile::encodeName(dir.filePath(newTempName(info.fileName())));
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            failCreate(path, errno);
    }
    struct stat previous;
    if (::stat(targetPath.constData(), &previous) == 0 && S_ISREG(previous.st_mode)) {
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
    if (error == 0 && ::rename(tempPath.constData(), targetPath.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(tempPath.constData());
        failCreate(path, error);
    }
    // The rename itself reaches the disk with the directory; past this point the new draft is
    // in place, so a failure here is not reported.
    const int dirFd = ::open(QFile::encodeName(dir.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
}

void LoadFromFile(RecordSet& rs, const QString& path)
{
    rs.Close();
    rs.fieldDefs().clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(u"Cannot open file \"%1\". %2"_qs.arg(displayPath(path), file.errorString()));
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
        throw Failure(u"Cannot load file \"%1\". %2"_qs.arg(displayPath(path), e.message()));
    }
}

} // namespace platform
