#pragma once

// A file's bytes written or read whole, for tests that set up or read back a file.

#include <QByteArray>
#include <QFile>
#include <QString>

// True when the file holds exactly bytes afterwards.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
