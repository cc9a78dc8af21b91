#include "About.h"
#include "CoreDumps.h"
#include "Dialogs.h"
#include "Failure.h"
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

// Start-up: "--version" is answered before anything needs a display. Otherwise the
// application, the main window (which builds the empty sheet) with the gateway module it
// uploads through, the module's settings, then the message loop until the window is closed.
int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(platform::nameAndVersion().toUtf8().append('\n').constData(), stdout);
        return 0;
    }
    platform::disableCoreDumps();
    QApplication app(argc, argv);
    // Before anything attaches the store database, so that the database client library, which
    // installs signal handling of its own then, passes the signals on to this one.
    platform::QuitOnSignal quitOnSignal;
    // The log next to the executable, from before anything can fail.
    platform::LogFile log(QDir(QCoreApplication::applicationDirPath()).filePath(u"zelvo.log"_qs));
    platform::setApplicationTitleForExecutable(QCoreApplication::applicationFilePath());
    // Qt's own dialogs (saving a file, the print preview, printing) speak the clerk's language
    // whatever the machine's locale; without the translations installed they stay in English.
    QTranslator qtTexts;
    if (qtTexts.load(u"qtbase_zh_TW"_qs, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    platform::MessageDialogs dialogs;
    platform::setDialogs(&dialogs);

    const QString executableDir = QCoreApplication::applicationDirPath();
    TDataModHttp DataModHttp(executableDir);
    TFormZelvo FormZelvo(executableDir, DataModHttp);
    closeOnSignal(quitOnSignal, FormZelvo);
    platform::addAboutShortcut(FormZelvo);

    platform::runHandler([&] { DataModHttp.DataModuleCreate(); });

    FormZelvo.show();
    // From within the event loop, where a signal also ends the box.
    QTimer::singleShot(0, &FormZelvo, [&executableDir] { tellDataFolderRecoveries(executableDir); });
    const int result = app.exec();
    platform::setDialogs(nullptr);
    return result;
}
