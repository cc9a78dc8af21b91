#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "QuitOnSignal.h"
#include "RecordingDialogs.h"

#include <QApplication>
#include <cstdio>

// The program's start-up as app/Zelvo.cpp wires it, signal handling included, with a month
// opened from the store database the way a clerk opens it; the test then sends it a signal.
// The executable folder (connections.ini, drafts) is the first argument. Prints "ready" once
// the store database is attached and, after the message loop, the state it ends in.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    platform::QuitOnSignal quitOnSignal;
    RecordingDialogs dialogs;
    const QString executableDir = QString::fromLocal8Bit(argv[1]);
    TDataModHttp DataModHttp(executableDir);
    TFormZelvo FormZelvo(executableDir, DataModHttp);
    QObject::connect(&quitOnSignal, &platform::QuitOnSignal::quitRequested, &FormZelvo,
                     [&FormZelvo] { FormZelvo.closeUnattended(); });
    FormZelvo.show();

    FormZelvo.MaskEdit1->setText(u"202405"_qs);
    FormZelvo.SpeedButton1->click();
    for (const QString& shown : dialogs.shown)
        std::fprintf(stderr, "%s\n", qPrintable(shown));
    if (!FormZelvo.SQLConnection1.Connected())
        return 3;
    std::printf("ready %d\n", FormZelvo.ClientDataSet1.RecordCount());
    std::fflush(stdout);

    const int result = app.exec();
    std::printf("%s %s\n", FormZelvo.SQLConnection1.Connected() ? "attached" : "detached",
                FormZelvo.isVisible() ? "shown" : "closed");
    return result;
}
