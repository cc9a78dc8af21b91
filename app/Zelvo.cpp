#include "About.h"
#include "CoreDumps.h"
#include "Dialogs.h"
#include "Failure.h"
#include "FilePlaces.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "Log.h"
#include "MessageDialogs.h"
#include "QuitOnSignal.h"
#include "Unattended.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>

namespace {

QString usage()
{
    return platform::nameAndVersion() +
           u"\n\n用法：Zelvo [--help | --version]\n"
           "  --help     顯示本說明後結束\n"
           "  --version  顯示版本後結束\n"
           "不加參數時開啟登錄視窗。\n\n"
           "設定檔 connections.ini (門市資料庫) 與 httpset.ini (中央閘道) 先在 %1 尋找，再找執行檔所在的資料夾。\n"
           "暫存檔、記錄檔 zelvo.log 與 messageerr.txt 寫在執行檔所在的資料夾；該資料夾無法寫入時，改寫在 %2。\n"_qs
               .arg(QDir::toNativeSeparators(platform::userSettingsFolder()),
                    QDir::toNativeSeparators(platform::userDataFolder()));
}

void print(const QString& text)
{
    std::fputs(text.toUtf8().append('\n').constData(), stdout);
}

} // namespace

// Start-up: "--version" and "--help" are answered before anything needs a display. Otherwise
// the application, the main window (which builds the empty sheet) with the gateway module it
// uploads through, the module's settings, then the message loop until the window is closed.
int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        print(platform::nameAndVersion());
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print(usage());
        return 0;
    }
    platform::disableCoreDumps();
    QApplication app(argc, argv);
    // Before anything attaches the store database, so that the database client library, which
    // installs signal handling of its own then, passes the signals on to this one.
    platform::QuitOnSignal quitOnSignal;
    const QString executableDir = QCoreApplication::applicationDirPath();
    // The log next to the executable (in the user's data folder when that cannot be written), from
    // before anything can fail.
    platform::LogFile log(QDir(platform::writableFilesFolder(executableDir)).filePath(u"zelvo.log"_qs));
    platform::setApplicationTitleForExecutable(QCoreApplication::applicationFilePath());
    // Qt's own dialogs (saving a file, the print preview, printing) speak the clerk's language
    // whatever the machine's locale; without the translations installed they stay in English.
    QTranslator qtTexts;
    if (qtTexts.load(u"qtbase_zh_TW"_qs, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    platform::MessageDialogs dialogs;
    platform::setDialogs(&dialogs);

    TDataModHttp DataModHttp(executableDir);
    TFormZelvo FormZelvo(executableDir, DataModHttp);
    QApplication::setWindowIcon(FormZelvo.windowIcon());
    closeOnSignal(quitOnSignal, FormZelvo);
    platform::addAboutShortcut(FormZelvo, executableDir, FormZelvo.filesDir());

    platform::runHandler([&] { DataModHttp.DataModuleCreate(); });

    FormZelvo.show();
    // From within the event loop, where a signal also ends the box.
    QTimer::singleShot(0, &FormZelvo, [&FormZelvo] { tellDataFolderRecoveries(FormZelvo.filesDir()); });
    const int result = app.exec();
    platform::setDialogs(nullptr);
    return result;
}
