#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "Log.h"
#include "MessageDialogs.h"
#include "QuitOnSignal.h"
#include "Unattended.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <cstdio>

// The program's start-up as app/Zelvo.cpp wires it (the signal handling, the log beside the
// executable, the real message boxes), brought into a state for the test to send it signals in.
// Arguments: the executable folder (connections.ini, httpset.ini, drafts, zelvo.log), what is
// done before the event loop, and what is clicked from within it:
//   setup   "store"    2024/05 opened from the store database, 1234 typed as A001's purchases
//           "typed"    vendor X001 with purchases of 1234 typed into the window's first sheet,
//                      2024/05 typed as month
//           "typed:N"  as "typed", with N vendors more
//           "empty"    nothing typed, 2024/05 typed as month
//   action  "none", "open" (開啟 of 2024/05), "upload" (上傳 as account S001, password pw)
// Prints "ready <records>" before the event loop, "box: <text>" as each message box shows (an
// information is answered with OK, as a clerk who has read it does; other boxes wait),
// "progress: <text>" as the progress dialog's text changes (it shows at once), and once the
// event loop has ended, "attached" or "detached" and "shown" or "closed".
namespace {

void say(const QString& line)
{
    QString text = line;
    text.replace(u'\n', u' ');
    std::fputs(text.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

class Watcher : public QObject {
public:
    Watcher()
    {
        qApp->installEventFilter(this);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<QProgressDialog*>(widget);
                if (progress && progress->isVisible() && progress->labelText() != m_label)
                    say(u"progress: "_qs + (m_label = progress->labelText()));
            }
        });
        m_timer.start(10);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            say(u"box: "_qs + box->text());
            if (box->icon() == QMessageBox::Information)
                QTimer::singleShot(0, box, &QMessageBox::accept);
        }
        return false;
    }

private:
    QTimer m_timer;
    QString m_label;
};

void addVendor(TFormZelvo& form, const QString& id, double purchase)
{
    platform::RecordSet& sheet = form.ClientDataSet1;
    sheet.Append();
    sheet.FieldByName(u"STORE_ID").setAsString(u"0001"_qs);
    sheet.FieldByName(u"ACC_MONTH").setAsString(u"2024/05"_qs);
    sheet.FieldByName(u"PROVIDER_ID").setAsString(id);
    sheet.FieldByName(u"PROVIDER_NAME").setAsString(u"手打廠商"_qs);
    sheet.FieldByName(u"OSURPLUS").setAsFloat(purchase);
    sheet.Post();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 4)
        return 2;
    platform::QuitOnSignal quitOnSignal;
    const QString executableDir = QString::fromLocal8Bit(argv[1]);
    platform::LogFile log(QDir(executableDir).filePath(u"zelvo.log"_qs));
    platform::MessageDialogs dialogs;
    platform::setDialogs(&dialogs);
    Watcher watcher;
    TDataModHttp DataModHttp(executableDir);
    TFormZelvo FormZelvo(executableDir, DataModHttp);
    closeOnSignal(quitOnSignal, FormZelvo);
    platform::runHandler([&] { DataModHttp.DataModuleCreate(); });
    FormZelvo.show();
    FormZelvo.setProgressDelay(0);

    const QString setup = QString::fromLocal8Bit(argv[2]);
    const QString action = QString::fromLocal8Bit(argv[3]);
    FormZelvo.MaskEdit1->setText(u"202405"_qs);
    if (setup == u"store"_qs) {
        FormZelvo.SpeedButton1->click();
        if (!FormZelvo.SQLConnection1.Connected())
            return 3;
    }
    if (setup == u"store"_qs) {
        platform::RecordSet& sheet = FormZelvo.ClientDataSet1;
        sheet.Locate(u"PROVIDER_ID", u"A001"_qs);
        sheet.Edit();
        sheet.FieldByName(u"OSURPLUS").setAsFloat(1234);
        sheet.Post();
    } else if (setup != u"empty"_qs) {
        addVendor(FormZelvo, u"X001"_qs, 1234);
    }
    if (setup.startsWith(u"typed:"_qs)) {
        const int more = setup.mid(6).toInt();
        for (int i = 0; i < more; ++i)
            addVendor(FormZelvo, u"Y%1"_qs.arg(i, 5, 10, QChar(u'0')), 100 + i);
    }
    FormZelvo.Ed_id->setText(u"S001"_qs);
    FormZelvo.Ed_Password->setText(u"pw"_qs);
    say(u"ready "_qs + QString::number(FormZelvo.ClientDataSet1.RecordCount()));

    QTimer::singleShot(0, &FormZelvo, [&FormZelvo] { tellDataFolderRecoveries(FormZelvo.filesDir()); });
    QTimer::singleShot(0, &FormZelvo, [&] {
        if (action == u"open"_qs)
            FormZelvo.SpeedButton1->click();
        else if (action == u"upload"_qs)
            FormZelvo.SpeedButton2->click();
    });
    const int result = app.exec();
    say(QString::fromLatin1(FormZelvo.SQLConnection1.Connected() ? "attached " : "detached ") +
        QString::fromLatin1(FormZelvo.isVisible() ? "shown" : "closed"));
    platform::setDialogs(nullptr);
    return result;
}
