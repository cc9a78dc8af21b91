// The window's keys, pressed where the clerk's keyboard is: Ctrl+F and F3 find a vendor, the
// buttons' keys do what a click does. Against a real store database, as TestClerkInput.

#include "ClerkHands.h"
#include "DraftFile.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MakeStoreDb.h"
#include "RecordingDialogs.h"

#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace platform;

namespace {

enum Column { StoreId, AccMonth, VendorId, VendorName, Center, Purchase, Discount, Payable };

// The vendor code of the record the grid shows as current.
QString currentVendor(const ClerkHands& clerk)
{
    return clerk.shown(clerk.current().row(), VendorId);
}

// Ctrl+F, the text typed into the box that comes up, Enter.
bool findByKeys(ClerkHands& clerk, const QString& text)
{
    clerk.press(Qt::Key_F, Qt::ControlModifier);
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || box->windowTitle() != u"尋找廠商"_qs)
        return false;
    // The box takes the keyboard once the window system has activated it.
    if (!QTest::qWaitFor([box] { return box->isAncestorOf(QApplication::focusWidget()); }))
        return false;
    clerk.press(Qt::Key_A, Qt::ControlModifier); // over the text last looked for
    clerk.type(text);
    clerk.press(Qt::Key_Return);
    QWidget* window = clerk.grid()->window();
    return !QApplication::activeModalWidget() &&
           QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
}

} // namespace

class TestClerkKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void findMovesToTheNextVendor_data();
    void findMovesToTheNextVendor();
    void findFollowsTheGridsOrder();
    void cancelledFindMovesNothing();
    void notFound_data();
    void notFound();
    void keysDoWhatAClickDoes_data();
    void keysDoWhatAClickDoes();
    void enterInTheMonthOpens();
    void buttonsShowTheirKeys();

private:
    DemoStoreDb m_store;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    std::unique_ptr<TDataModHttp> m_module; // never configured: its requests fail at once
};

void TestClerkKeys::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestClerkKeys::init()
{
    m_exeDir = executableDirFor(m_store.path(), u"masterkey"_qs);
    QVERIFY(m_exeDir);
    m_module = std::make_unique<TDataModHttp>(m_exeDir->path());
}

void TestClerkKeys::findMovesToTheNextVendor_data()
{
    QTest::addColumn<QString>("from");      // the vendor current before Ctrl+F
    QTest::addColumn<QString>("text");      // typed into the box
    QTest::addColumn<QStringList>("found"); // after Enter, then after each F3
    QTest::newRow("name, then F3 and round")
        << u"A001"_qs << u"蓋"_qs << QStringList{u"A003"_qs, u"A024"_qs, u"A003"_qs};
    QTest::newRow("from a match, round to the first")
        << u"A024"_qs << u"蓋"_qs << QStringList{u"A003"_qs, u"A024"_qs, u"A003"_qs};
    QTest::newRow("the only match stays") << u"A001"_qs << u"調味料"_qs << QStringList{u"A003"_qs, u"A003"_qs};
    QTest::newRow("the current record is found last") << u"A003"_qs << u"調味料"_qs << QStringList{u"A003"_qs};
    QTest::newRow("code in lower case") << u"A001"_qs << u"b10"_qs << QStringList{u"B101"_qs, u"B102"_qs, u"B101"_qs};
    // A010 is no sheet's vendor: it has no code at the central system.
    QTest::newRow("part of a code, round from the last record")
        << u"B102"_qs << u"A01"_qs << QStringList{u"A011"_qs, u"A012"_qs, u"A013"_qs};
}

void TestClerkKeys::findMovesToTheNextVendor()
{
    QFETCH(QString, from);
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.clickCell(clerk.rowOf(from), VendorName);

    QVERIFY(findByKeys(clerk, text));
    QStringList visited{currentVendor(clerk)};
    while (visited.size() < found.size()) {
        clerk.press(Qt::Key_F3);
        visited << currentVendor(clerk);
    }
    QCOMPARE(visited, found);
    QCOMPARE(clerk.current().column(), int(VendorName));
    QCOMPARE(form.ClientDataSet1.FieldByName(u"PROVIDER_ID").AsString(), found.back());
    QCOMPARE(dialogs.shown, QStringList());
}

// Sorted by a title click, the search walks the records as the grid shows them, not by code.
void TestClerkKeys::findFollowsTheGridsOrder()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.clickTitle(VendorName);
    QCOMPARE(form.DBGrid1->Columns(VendorName).Title(), u"▼廠商名稱"_qs);

    QStringList shownOrder; // the vendors with 行 in their names, top to bottom
    for (int row = 1; row < form.DBGrid1->model()->rowCount(); ++row)
        if (clerk.shown(row, VendorName).contains(u'行'))
            shownOrder << clerk.shown(row, VendorId);
    QStringList byCode = shownOrder;
    byCode.sort();
    QCOMPARE(shownOrder.size(), 5);
    QVERIFY(shownOrder != byCode);

    QCOMPARE(clerk.current().row(), 0);
    QVERIFY(findByKeys(clerk, u"行"_qs));
    QStringList visited{currentVendor(clerk)};
    for (int i = 0; i < 5; ++i) {
        clerk.press(Qt::Key_F3);
        visited << currentVendor(clerk);
    }
    QCOMPARE(visited, shownOrder + QStringList{shownOrder.front()});
    QCOMPARE(dialogs.shown, QStringList());
}

// Ctrl+F writes a cell being typed in, as every operation does; 取消 (Escape) leaves the current
// record where it was, and F3 with nothing asked for yet asks.
void TestClerkKeys::cancelledFindMovesNothing()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    const int row = clerk.rowOf(u"A001"_qs);
    clerk.clickCell(row, Discount);
    clerk.type(u"70"_qs);
    for (const Qt::Key key : {Qt::Key_F3, Qt::Key_F}) {
        clerk.press(key, key == Qt::Key_F ? Qt::ControlModifier : Qt::NoModifier);
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), u"尋找廠商"_qs);
        QVERIFY(!form.DBGrid1->openEditor());
        QCOMPARE(clerk.shown(row, Discount), u"70"_qs);
        QVERIFY(QTest::qWaitFor([box] { return box->isAncestorOf(QApplication::focusWidget()); }));
        clerk.type(u"蓋"_qs);
        clerk.press(Qt::Key_Escape);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(QTest::qWaitFor([&form] { return QApplication::activeWindow() == &form; }));
        QCOMPARE(clerk.current(), form.DBGrid1->model()->index(row, Discount));
    }
    QCOMPARE(dialogs.shown, QStringList());
}

void TestClerkKeys::notFound_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("text");
    QTest::newRow("an open month") << u"open"_qs << u"不存在"_qs;
    QTest::newRow("a new window's empty sheet") << u"empty"_qs << u"蓋"_qs;
    QTest::newRow("a closed sheet") << u"closed"_qs << u"蓋"_qs;
}

// Not found: a message, and the current record stays; F3 says it again.
void TestClerkKeys::notFound()
{
    QFETCH(QString, sheet);
    QFETCH(QString, text);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    if (sheet == u"open"_qs) {
        clerk.openMonth(u"202405"_qs);
        clerk.clickCell(clerk.rowOf(u"A005"_qs), VendorId);
    } else if (sheet == u"closed"_qs) {
        form.ClientDataSet1.Close();
    }
    const QModelIndex before = clerk.current();

    QVERIFY(findByKeys(clerk, text));
    const QString notice = u"Message: 找不到「"_qs + text + u"」。"_qs;
    QCOMPARE(dialogs.shown, QStringList{notice});
    clerk.press(Qt::Key_F3);
    QCOMPARE(dialogs.shown, QStringList(2, notice));
    QCOMPARE(clerk.current(), before);
}

void TestClerkKeys::keysDoWhatAClickDoes_data()
{
    QTest::addColumn<QString>("from"); // where the keyboard is when the key is pressed
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("does");
    for (const QString& from : {u"the typed cell"_qs, u"付款單號"_qs, u"連線密碼"_qs}) {
        QTest::addRow("Ctrl+S in %s", qPrintable(from)) << from << int(Qt::Key_S) << u"saves"_qs;
        QTest::addRow("Ctrl+I in %s", qPrintable(from)) << from << int(Qt::Key_I) << u"imports"_qs;
        QTest::addRow("Ctrl+U in %s", qPrintable(from)) << from << int(Qt::Key_U) << u"uploads"_qs;
        QTest::addRow("Ctrl+E in %s", qPrintable(from)) << from << int(Qt::Key_E) << u"exports"_qs;
        QTest::addRow("Ctrl+R in %s", qPrintable(from)) << from << int(Qt::Key_R) << u"restores"_qs;
    }
}

// 70 typed into 折讓金額 of A001 and not yet written: the key writes it first, as a click does,
// and the keyboard stays where it was.
void TestClerkKeys::keysDoWhatAClickDoes()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, does);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    clerk.typeInto(form.Ed_Password, u"pw"_qs);
    const int row = clerk.rowOf(u"A001"_qs);
    clerk.clickCell(row, Discount);
    clerk.type(u"70"_qs);
    if (from == u"付款單號"_qs)
        form.ED_PNO->setFocus(Qt::MouseFocusReason);
    else if (from == u"連線密碼"_qs)
        form.Ed_Password->setFocus(Qt::MouseFocusReason);
    else
        QVERIFY(form.DBGrid1->openEditor());
    QWidget* keyboard = from == u"the typed cell"_qs ? form.DBGrid1 : QApplication::focusWidget();

    clerk.press(Qt::Key(key), Qt::ControlModifier);
    QVERIFY(!form.DBGrid1->openEditor());
    QCOMPARE(QApplication::focusWidget(), keyboard);
    QCOMPARE(form.ED_PNO->text(), u"P202405001"_qs);
    QCOMPARE(form.Ed_Password->text(), u"pw"_qs);
    QCOMPARE(clerk.shown(row, Discount), u"70"_qs);
    const QString draft = QDir(m_exeDir->path()).filePath(u"202405.cds"_qs);
    if (does == u"saves"_qs) {
        QCOMPARE(dialogs.shown, QStringList());
        RecordSet saved(u"draft"_qs);
        LoadFromFile(saved, draft);
        QVERIFY(saved.Locate(u"PROVIDER_ID", u"A001"));
        QCOMPARE(saved.FieldByName(u"DISCOUNT_AMT").AsString(), u"70"_qs);
    } else if (does == u"imports"_qs) {
        QCOMPARE(dialogs.shown, QStringList());
        QCOMPARE(clerk.shown(row, Payable), u"12,430"_qs);
        QVERIFY(!QFile::exists(draft));
    } else if (does == u"exports"_qs) {
        // The save question comes, answered by nobody.
        QCOMPARE(dialogs.shown, QStringList{u"SaveFile: 匯出帳款"_qs});
    } else if (does == u"restores"_qs) {
        QCOMPARE(
            dialogs.shown,
            QStringList{u"Message: 2024/05 沒有舊版本的暫存檔。暫存取代暫存檔時，被取代的那一版才會保留下來。"_qs});
    } else {
        // The unconfigured gateway module fails the account lookup at once.
        QCOMPARE(dialogs.shown.size(), 1);
        QVERIFY2(dialogs.shown.front().startsWith(u"Message: 錯誤的連線: "_qs), qPrintable(dialogs.shown.front()));
        QVERIFY(!QFile::exists(draft));
    }
}

void TestClerkKeys::enterInTheMonthOpens()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.typeMonth(u"202405"_qs);
    clerk.press(Qt::Key_Return);
    QVERIFY(form.DBGrid1->model()->rowCount() > 0);
    QCOMPARE(clerk.shown(0, AccMonth), u"2024/05"_qs);
    QCOMPARE(form.DBGrid1->Columns(VendorId).Title(), u"▲廠商代號"_qs);
    QCOMPARE(QApplication::focusWidget(), form.MaskEdit1);
    QCOMPARE(dialogs.shown, QStringList());
}

void TestClerkKeys::buttonsShowTheirKeys()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& form = desk.form;
    const std::pair<QAbstractButton*, QString> buttons[] = {
        {form.SpeedButton1, u"開啟 (Enter)"_qs},
        {form.SpeedButton3, u"暫存 (Ctrl+S)"_qs},
        {form.SpeedButton4, u"付款匯入 (Ctrl+I)"_qs},
        {form.SpeedButton2, u"資料上傳 (Ctrl+U)"_qs},
    };
    for (const auto& [button, tip] : buttons) {
        QCOMPARE(button->toolTip(), tip);
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }
}

QTEST_MAIN(TestClerkKeys)
#include "TestClerkKeys.moc"
