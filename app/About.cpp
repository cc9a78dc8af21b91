#include "About.h"

#include "FilePlaces.h"
#include "Log.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

namespace platform {

QString nameAndVersion()
{
    return u"聯合付款登錄 "_qs + QStringLiteral(ZELVO_VERSION);
}

QString aboutText()
{
    return nameAndVersion() + u"\nQt "_qs + QString::fromLatin1(qVersion());
}

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString settingsLine(const QString& what, const QString& executableDir, const QString& name)
{
    const QString path = settingsFilePath(executableDir, name);
    if (QFileInfo::exists(path))
        return what + shown(path);
    return what + u"找不到 %1，請放在 %2 或 %3"_qs.arg(name, shown(userSettingsFolder()), shown(executableDir));
}

} // namespace

QString filesText(const QString& executableDir, const QString& filesDir)
{
    const QString log = LogFile::currentPath();
    return u"檔案位置"_qs + u'\n' + settingsLine(u"門市資料庫連線設定："_qs, executableDir, u"connections.ini"_qs) +
           u'\n' + settingsLine(u"中央閘道設定："_qs, executableDir, u"httpset.ini"_qs) + u"\n暫存檔："_qs +
           shown(filesDir) + u"\n記錄檔："_qs + (log.isEmpty() ? u"未寫入"_qs : shown(log));
}

void addAboutShortcut(QWidget& window, const QString& executableDir, const QString& filesDir)
{
    auto* action = new QAction(&window);
    action->setShortcut(QKeySequence::HelpContents);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &window, [&window, executableDir, filesDir] {
        const QString text =
            executableDir.isEmpty() ? aboutText() : aboutText() + u"\n\n"_qs + filesText(executableDir, filesDir);
        QMessageBox::about(&window, u"關於"_qs, text);
    });
    window.addAction(action);
}

} // namespace platform
