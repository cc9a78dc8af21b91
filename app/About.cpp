/*
 * Builds the texts of the About box and ties F1 to it. The main text is nested: aboutText starts
 * with nameAndVersion and ends with keysText, and filesText follows only when an executable's
 * folder was given. Nothing is cached, so each key press looks the paths up again.
 */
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
    return nameAndVersion() + u"\nQt "_qs + QString::fromLatin1(qVersion()) + u"\n\n"_qs + keysText();
}

QString keysText()
{
    return u"按鍵\n"
           "Enter (在帳款年月) 開啟、Ctrl+S 暫存、Ctrl+R 還原舊版、Ctrl+I 付款匯入、Ctrl+U 資料上傳、Ctrl+E 匯出、"
           "Ctrl+P 列印、Ctrl+F 尋找廠商、F3 下一個；在任何欄位中都有效。\n"
           "帳款表中：Enter、Tab 下一格，Ctrl+Z 復原，Ctrl+Y 重做，Ctrl+V 貼上從試算表複製的金額，"
           "Shift+點選 選取多格並在狀態列加總，Ctrl+Delete 刪除這一筆。"_qs;
}

namespace {

QString shown(const QString& path)
{
    // A relative path is resolved against the current directory; the file itself need not exist.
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
    // The folders are captured by value because the default arguments are temporaries. The window
    // can be held by reference: it is the connection's context and the action's parent, so the
    // handler cannot outlive it.
    QObject::connect(action, &QAction::triggered, &window, [&window, executableDir, filesDir] {
        const QString text =
            executableDir.isEmpty() ? aboutText() : aboutText() + u"\n\n"_qs + filesText(executableDir, filesDir);
        QMessageBox::about(&window, u"關於"_qs, text);
    });
    // A shortcut works only once its action belongs to a widget; being the action's parent is not
    // enough.
    window.addAction(action);
}

} // namespace platform
