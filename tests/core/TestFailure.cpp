// How a failure that ends an operation reaches the user: each kind in its own dialog, under its
// title, and nothing past the runner.

#include "Failure.h"
#include "RecordingDialogs.h"

#include <QTest>
#include <functional>
#include <stdexcept>

using namespace platform;

Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// A failure of a layer below, as the HTTP client's: shown as the default error display.
class LowerFailure : public Failure {
public:
    explicit LowerFailure(QString message) : Failure(std::move(message)) {}
};

} // namespace

class TestFailure : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setApplicationTitleForExecutable(u"/opt/zelvo/ZELVO.EXE"_qs); }
    void eachKindInItsDialog_data();
    void eachKindInItsDialog();
    void aDialogThatFailsEndsQuietly();
};

void TestFailure::eachKindInItsDialog_data()
{
    QTest::addColumn<std::function<void()>>("operation");
    QTest::addColumn<bool>("ranToItsEnd");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("titles");
    const QStringList app{u"Zelvo"_qs};
    QTest::newRow("runs to its end") << std::function<void()>([] {}) << true << QStringList() << QStringList();
    QTest::newRow("failure: the error display adds a full stop")
        << std::function<void()>([] { throw Failure(u"Cannot open file"_qs); }) << false
        << QStringList{u"Error: Cannot open file."_qs} << app;
    QTest::newRow("a lower layer's failure")
        << std::function<void()>([] { throw LowerFailure(u"Connection refused"_qs); }) << false
        << QStringList{u"Error: Connection refused."_qs} << app;
    QTest::newRow("warning: as it stands") << std::function<void()>([] { throw Warning(u"帳號輸入錯誤!"_qs); }) << false
                                           << QStringList{u"Warning: 帳號輸入錯誤!"_qs} << QStringList{u"Warning"_qs};
    QTest::newRow("notice: a plain message") << std::function<void()>([] { throw Notice(u"3筆資料已上傳!"_qs); })
                                             << false << QStringList{u"Message: 3筆資料已上傳!"_qs} << app;
    QTest::newRow("abort: nothing more to say")
        << std::function<void()>([] { throw Abort(); }) << false << QStringList() << QStringList();
    QTest::newRow("a standard exception: its text")
        << std::function<void()>([] { throw std::runtime_error("vector too long"); }) << false
        << QStringList{u"Error: vector too long."_qs} << app;
    QTest::newRow("anything else still ends only the operation")
        << std::function<void()>([] { throw 42; }) << false << QStringList{u"Error: Unknown failure."_qs} << app;
}

void TestFailure::eachKindInItsDialog()
{
    QFETCH(std::function<void()>, operation);
    RecordingDialogs dialogs;
    QTEST(runHandler(operation), "ranToItsEnd");
    QTEST(dialogs.shown, "shown");
    QTEST(dialogs.titles, "titles");
}

void TestFailure::aDialogThatFailsEndsQuietly()
{
    // A box that cannot be shown (out of memory while laying it out) leaves the failure unshown,
    // and the event loop that called the handler is not reached by either exception.
    class Failing final : public Dialogs {
    public:
        DialogAnswer show(DialogKind, const QString&, const QString&) override { throw std::bad_alloc(); }
    } failing;
    Dialogs* previous = setDialogs(&failing);
    QTest::ignoreMessage(QtWarningMsg, "A failure could not be shown");
    QVERIFY(!runHandler([] { throw Warning(u"無資料傳送!"_qs); }));
    setDialogs(previous);
}

QTEST_GUILESS_MAIN(TestFailure)
#include "TestFailure.moc"
