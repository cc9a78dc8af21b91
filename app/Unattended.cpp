#include "Unattended.h"

#include "Dialogs.h"
#include "DraftFile.h"
#include "Failure.h"
#include "FrmZelvo.h"
#include "Log.h"
#include "QuitOnSignal.h"
#include "SheetRules.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

using namespace platform;

namespace sheet {
namespace {

// The data folder's recovery files of dir: the folder is named by a digest of dir's absolute
// path, so that two installations never share one.
QString dataFolderFor(const QString& dir)
{
    const QByteArray key = QFileInfo(dir).absoluteFilePath().toUtf8();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(u"zelvo/recovery/"_qs + name);
}

void tellStandardError(const QString& text)
{
    std::fputs(text.toLocal8Bit().append('\n').constData(), stderr);
    std::fflush(stderr);
}

} // namespace

QString dataFolderRecoveryFileFor(const QString& dir, const QString& month)
{
    return QDir(dataFolderFor(dir)).filePath(QFileInfo(recoveryFileFor(dir, month)).fileName());
}

QStringList recoveryFilesFor(const QString& dir, const QString& month)
{
    return {recoveryFileFor(dir, month), dataFolderRecoveryFileFor(dir, month)};
}

QString existingRecoveryFileFor(const QString& dir, const QString& month)
{
    const QFileInfo beside(recoveryFileFor(dir, month));
    const QFileInfo kept(dataFolderRecoveryFileFor(dir, month));
    // Both: the one beside could not be replaced (it is marked read-only) when the other was
    // written, or was written later, when the folder took it again.
    if (kept.isFile() && (!beside.isFile() || kept.lastModified() >= beside.lastModified()))
        return kept.filePath();
    return beside.isFile() ? beside.filePath() : QString();
}

QString keepRecovery(RecordSet& set, const QString& dir, const QString& month)
{
    const QString beside = recoveryFileFor(dir, month);
    const QString fallback = dataFolderRecoveryFileFor(dir, month);
    QString besideFailure;
    try {
        SaveToFile(set, beside);
        // An older one there would be offered once this one is taken.
        QFile::remove(fallback);
        logLine(draftLog(), u"The unsaved sheet was kept in "_qs + beside);
        return beside;
    } catch (const Failure& e) {
        besideFailure = e.message();
    }
    try {
        const QString folder = QFileInfo(fallback).absolutePath();
        if (!QDir().mkpath(folder))
            throw Failure(u"Cannot create the folder "_qs + folder);
        SaveToFile(set, fallback);
    } catch (const Failure& e) {
        const QString text = u"The unsaved sheet could not be kept: %1; nor in the user's data folder: %2"_qs.arg(
            besideFailure, e.message());
        logLine(draftLog(), text);
        tellStandardError(text);
        return QString();
    }
    logLine(draftLog(), u"The unsaved sheet could not be kept beside the drafts (%1); it was kept in %2"_qs.arg(
                            besideFailure, fallback));
    return fallback;
}

QString dataFolderRecoveryNotice(const QString& dir)
{
    const QDir folder(dataFolderFor(dir));
    QString files;
    for (const QFileInfo& file : folder.entryInfoList({u"*.recovered.cds"_qs}, QDir::Files, QDir::Name)) {
        const QString name = file.fileName();
        const bool ofNoMonth = name == QFileInfo(recoveryFileFor(dir, QString())).fileName();
        files += (ofNoMonth ? u"\n尚未屬於任何月份："_qs
                            : u"\n帳款年月 "_qs + name.left(4) + u'/' + name.mid(4, 2) + u"："_qs) +
                 QDir::toNativeSeparators(file.absoluteFilePath());
    }
    if (files.isEmpty())
        return QString();
    return u"上次關閉時未暫存的帳款資料無法存放在程式所在的資料夾，已改存於下列檔案；開啟月份時會詢問是否載入。"_qs +
           files;
}

} // namespace sheet

void closeOnSignal(QuitOnSignal& quit, TFormZelvo& window)
{
    quit.endWithin(kSignalDeadlineMs);
    QObject::connect(&quit, &QuitOnSignal::quitRequested, &window, [&quit, &window] {
        const int status = window.closeUnattended() ? 0 : 1;
        quit.exited(status);
        // Every event loop ends, also one of a box or a wait that the signal came in.
        QCoreApplication::exit(status);
    });
}

void tellDataFolderRecoveries(const QString& dir)
{
    const QString notice = sheet::dataFolderRecoveryNotice(dir);
    if (!notice.isEmpty())
        showInformation(notice);
}
