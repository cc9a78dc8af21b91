#pragma once

// Sets a file's times, as a save at another moment would have left them.

#include <QFile>
#include <QString>

#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

// Sets the access and modification times of the file at path; false when that fails.
inline bool setModified(const QString& path, std::int64_t msSinceEpoch)
{
    const timespec at{time_t(msSinceEpoch / 1000), long(msSinceEpoch % 1000) * 1000000};
    const timespec times[2] = {at, at};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
