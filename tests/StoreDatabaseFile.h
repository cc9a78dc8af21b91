#pragma once

// The demo store database, made afresh by scripts/make-store-db for a test, and the connection
// settings that name it.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

// Makes the database at path; the failure text, or empty.
inline QString makeStoreDatabase(const QString& path)
{
    QProcess make;
    make.start(QStringLiteral("bash"), {QStringLiteral(ZELVO_SOURCE_DIR "/scripts/make-store-db"), path});
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        return QStringLiteral("make-store-db: ") + QString::fromUtf8(make.readAllStandardError());
    return {};
}

// Writes connections.ini into dir for the named connection of the window.
inline bool writeStoreConnection(const QString& dir, const QString& database, const QString& password)
{
    QFile ini(dir + QStringLiteral("/connections.ini"));
    return ini.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           ini.write("[Halvik]\r\nDatabase=" + database.toUtf8() + "\r\nUser_Name=SYSDBA\r\nPassword=" +
                     password.toUtf8() + "\r\n") > 0;
}
