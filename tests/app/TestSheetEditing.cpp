// The sheet under the clerk's hands as a spreadsheet user expects it: amounts that follow as
// they are typed, a payment import that says what it did, undo and redo, a pasted column, the
// sum of the cells selected, and a window that keeps its shape when widened. Every case drives
// the real window with mouse and key events against a real store database.

#include "ClerkHands.h"
#include "DraftFile.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MakeStoreDb.h"
#include "NoticeBanner.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>

using namespace platform;

namespace {

enum Column { VendorName = 3, Center = 4, Purchase = 5, Discount = 6, Payable = 7 };

// A vendor's three amounts as the grid shows them: "purchase/discount/payable".
QString amountsOf(const ClerkHands& clerk, const QString& vendor)
{
    const int row = clerk.rowOf(vendor);
    return clerk.shown(row, Purchase) + u'/' + clerk.shown(row, Discount) + u'/' + clerk.shown(row, Payable);
}

} // namespace

class TestSheetEditing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void payableFollowsTheTypedCell_data();
    void payableFollowsTheTypedCell();
    void payableTakesNoTyping();
    void importTellsWhatItDid_data();
    void importTellsWhatItDid();
    void undoAndRedoUntilSaved();
    void pasteFillsDownward_data();
    void pasteFillsDownward();
    void selectionShowsItsSum();
    void widenedWindowKeepsItsShape();

private:
    DemoStoreDb m_store;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    std::unique_ptr<TDataModHttp> m_module;
};

void TestSheetEditing::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestSheetEditing::init()
{
    m_exeDir = executableDirFor(m_store.path(), u"masterkey"_qs);
    QVERIFY(m_exeDir);
    m_module = std::make_unique<TDataModHttp>(m_exeDir->path());
}

void TestSheetEditing::payableFollowsTheTypedCell_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Qt::Key>("then");
    QTest::addColumn<QString>("amounts");
    QTest::addColumn<QString>("payableTotal");
    // The demo's 2024/05 opens with no amounts: every total is 0.
    QTest::newRow("purchase, Enter") << int(Purchase) << u"1000"_qs << Qt::Key_Return << u"1,000//1,000"_qs
                                     << u"應付金額 1,000"_qs;
    QTest::newRow("purchase, Tab") << int(Purchase) << u"250.5"_qs << Qt::Key_Tab << u"250.50//250.50"_qs
                                   << u"應付金額 250.50"_qs;
    QTest::newRow("discount, Enter, the record left")
        << int(Discount) << u"60"_qs << Qt::Key_Return << u"/60/-60"_qs << u"應付金額 -60"_qs;
}

// A typed amount, committed with Enter or Tab: 應付金額 and the status bar's totals follow at
// once, while the record may still be open for typing.
void TestSheetEditing::payableFollowsTheTypedCell()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(Qt::Key, then);
    QFETCH(QString, amounts);
    QFETCH(QString, payableTotal);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    QCOMPARE(form.StatusPayable->text(), u"應付金額 0"_qs);
    clerk.clickCell(clerk.rowOf(u"A002"_qs), column);
    clerk.type(typed);
    clerk.press(then);
    QCOMPARE(amountsOf(clerk, u"A002"_qs), amounts);
    QCOMPARE(form.StatusPayable->text(), payableTotal);
    // Moving on changes nothing more; what was shown is what is stored.
    clerk.clickCell(clerk.rowOf(u"A009"_qs), Purchase);
    QCOMPARE(amountsOf(clerk, u"A002"_qs), amounts);
    QCOMPARE(form.StatusPayable->text(), payableTotal);
    QVERIFY(dialogs.shown.isEmpty());
}

// 應付金額 is computed: keys typed on it open no editor and change nothing, and Enter passes
// over it.
void TestSheetEditing::payableTakesNoTyping()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    const int row = clerk.rowOf(u"A002"_qs);
    clerk.clickCell(row, Payable);
    clerk.type(u"999"_qs);
    QVERIFY(!form.DBGrid1->openEditor());
    const QModelIndex at = form.DBGrid1->model()->index(row, Payable);
    QTest::mouseDClick(form.DBGrid1->viewport(), Qt::LeftButton, {}, form.DBGrid1->visualRect(at).center());
    QVERIFY(!form.DBGrid1->openEditor());
    QCOMPARE(amountsOf(clerk, u"A002"_qs), u"//0"_qs);

    clerk.clickCell(row, Discount);
    clerk.type(u"5"_qs);
    clerk.press(Qt::Key_Return);
    QCOMPARE(clerk.current().row(), row + 1);
    QCOMPARE(clerk.current().column(), int(Center));
    QCOMPARE(amountsOf(clerk, u"A002"_qs), u"/5/-5"_qs);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSheetEditing::importTellsWhatItDid_data()
{
    QTest::addColumn<QString>("pno");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("attention");
    QTest::addColumn<QString>("note");
    // A010 has no joint-payment number and Z999 is no vendor: neither is on the sheet.
    QTest::newRow("vendors not on the sheet")
        << u"P202405001"_qs
        << u"付款單號 P202405001 的 6 筆付款 (共 25,200.50) 已填入 4 家廠商的進貨金額，共 24,600.50。\n\n下列 2 家廠商"
           "不在帳款上，它們的 2 筆付款未匯入，共 600：\n\nA010    500\nZ999    100"_qs
        << true << u"匯入 P202405001：填入 4 家，2 家不在帳款上"_qs;
    // Every vendor on the sheet. A002 has two rows: the second is the one that stays.
    QTest::newRow("clean") << u"P202405002"_qs
                           << u"付款單號 P202405002 的 7 筆付款 (共 4,250) 已填入 6 家廠商的進貨金額，共 3,250。"_qs
                           << false << u"匯入 P202405002：填入 6 家，共 3,250"_qs;
    QTest::newRow("unknown payment number")
        << u"P209901001"_qs << u"門市資料庫中沒有付款單號「P209901001」的付款資料，帳款未變更。請確認付款單號。"_qs
        << true << u"匯入 P209901001：沒有付款資料"_qs;
    QTest::newRow("blank payment number")
        << QString()
        << u"付款單號是空白的：匯入的是門市資料庫中付款單號空白的付款資料。\n\n付款單號 (空白) 的 1 筆付款 (共 999) 已填入 "
           "1 家廠商的進貨金額，共 999。"_qs
        << true << u"匯入 (空白)：填入 1 家，共 999"_qs;
}

// Each import leaves a line in the status bar and an account over the grid, with no box to
// answer: news that goes by itself for a clean import; rows it could not place, an empty batch
// or a blank payment number stay until clicked. The import itself is as before.
void TestSheetEditing::importTellsWhatItDid()
{
    QFETCH(QString, pno);
    QFETCH(QString, told);
    QFETCH(bool, attention);
    QFETCH(QString, note);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    auto* notice = form.findChild<NoticeBanner*>(u"ImportNotice"_qs);
    QVERIFY(notice);
    notice->setNewsDuration(300);
    clerk.typeInto(form.ED_PNO, pno);
    clerk.click(form.SpeedButton4);
    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(form.StatusNote->text(), note);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), told);
    if (pno == u"P202405002"_qs) {
        QCOMPARE(amountsOf(clerk, u"A002"_qs), u"2,500//2,500"_qs);
        QCOMPARE(form.StatusPurchase->text(), u"進貨金額 3,250"_qs);
    }
    // News goes by itself; what needs attention waits for a click.
    QTest::qWait(600);
    QCOMPARE(notice->isVisible(), attention);
    if (attention) {
        QTest::mouseClick(notice, Qt::LeftButton);
        QVERIFY(!notice->isVisible());
    }
}

// Ctrl+Z and Ctrl+Y on the grid: a typed record and a whole import are each one step, undone and
// redone with their payable and totals; a save ends what can be undone.
void TestSheetEditing::undoAndRedoUntilSaved()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Discount);
    clerk.type(u"60"_qs);
    clerk.press(Qt::Key_Return);
    clerk.typeInto(form.ED_PNO, u"P202405002"_qs);
    clerk.click(form.SpeedButton4);
    QCOMPARE(amountsOf(clerk, u"A002"_qs), u"2,500//2,500"_qs);
    const QString imported = form.StatusPurchase->text();

    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        form.DBGrid1->setFocus();
        QTest::keyClick(form.DBGrid1, key, modifiers);
    };
    press(Qt::Key_Z);
    QCOMPARE(amountsOf(clerk, u"A002"_qs), u"//0"_qs);
    QCOMPARE(amountsOf(clerk, u"A009"_qs), u"//0"_qs);
    QCOMPARE(amountsOf(clerk, u"A001"_qs), u"/60/-60"_qs);
    QCOMPARE(form.StatusPurchase->text(), u"進貨金額 0"_qs);
    press(Qt::Key_Z);
    QCOMPARE(amountsOf(clerk, u"A001"_qs), u"//0"_qs);
    QCOMPARE(form.StatusPayable->text(), u"應付金額 0"_qs);
    press(Qt::Key_Z); // nothing more to undo
    QCOMPARE(amountsOf(clerk, u"A001"_qs), u"//0"_qs);
    press(Qt::Key_Y);
    QCOMPARE(amountsOf(clerk, u"A001"_qs), u"/60/-60"_qs);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(amountsOf(clerk, u"A002"_qs), u"2,500//2,500"_qs);
    QCOMPARE(form.StatusPurchase->text(), imported);

    clerk.click(form.SpeedButton3);
    QVERIFY(QFile::exists(m_exeDir->filePath(u"202405.cds"_qs)));
    press(Qt::Key_Z);
    QCOMPARE(amountsOf(clerk, u"A002"_qs), u"2,500//2,500"_qs);
    QCOMPARE(form.StatusUnsaved->text(), u"無未暫存變更"_qs);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSheetEditing::pasteFillsDownward_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("amounts"); // A001, A002, A003
    const QStringList untouched{u"//0"_qs, u"//0"_qs, u"//0"_qs};
    QTest::newRow("a column of amounts, as a spreadsheet copies it")
        << u"100\r\n200\r\n\"1,300.50\"\r\n"_qs.remove(u'"') << int(Discount) << QStringList()
        << QStringList{u"/100/-100"_qs, u"/200/-200"_qs, u"/1,300.50/-1,300.50"_qs};
    QTest::newRow("two columns") << u"1000\t10\n2000\t20\n"_qs << int(Purchase) << QStringList()
                                 << QStringList{u"1,000/10/990"_qs, u"2,000/20/1,980"_qs, u"//0"_qs};
    QTest::newRow("an empty cell empties")
        << u"5\n\n7"_qs << int(Discount) << QStringList() << QStringList{u"/5/-5"_qs, u"//0"_qs, u"/7/-7"_qs};
    QTest::newRow("not an amount: nothing pasted")
        << u"100\nabc\n300"_qs << int(Discount)
        << QStringList{u"Warning: 第 2 行「折讓金額」欄的「abc」不是金額，未貼上任何資料。"_qs} << untouched;
    // Each amount within the central column's bounds, but not the payable of the first line:
    // the post refuses it, and nothing of the paste stays.
    QTest::newRow("a payable beyond the bounds")
        << u"5\t1\n9000000000000\t-9000000000000\n"_qs << int(Purchase)
        << QStringList{u"Warning: 廠商 A002「功成飲料有限公司」的應付金額 18000000000000 超出範圍，未接受! 金額必須在 "
                       "-9,999,999,999,999.99 與 9,999,999,999,999.99 之間: 總部 UNI_PAYTEMP 的金額欄位為 DOUBLE "
                       "PRECISION，只能準確保存 15 位數字 (13 位整數與 2 位小數)。"_qs}
        << untouched;
    QTest::newRow("into a column that cannot change")
        << u"甲\n乙"_qs << int(VendorName)
        << QStringList{u"Warning: 「廠商名稱」欄不能修改，未貼上任何資料。請從可輸入的欄位 (例如進貨金額或折讓金額) 開始貼上。"_qs}
        << untouched;
    QTest::newRow("reaching into 應付金額")
        << u"1\t2\t3"_qs << int(Purchase)
        << QStringList{u"Warning: 「應付金額」欄不能修改，未貼上任何資料。請從可輸入的欄位 (例如進貨金額或折讓金額) 開始貼上。"_qs}
        << untouched;
}

// Ctrl+V on the grid pastes lines of cells downward and rightward from the current cell, as one
// step that Ctrl+Z takes back whole; a paste is whole or nothing.
void TestSheetEditing::pasteFillsDownward()
{
    QFETCH(QString, clipboard);
    QFETCH(int, column);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, amounts);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    QApplication::clipboard()->setText(clipboard);
    clerk.clickCell(clerk.rowOf(u"A001"_qs), column);
    QTest::keyClick(form.DBGrid1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialogs.shown, shown);
    const QStringList vendors{u"A001"_qs, u"A002"_qs, u"A003"_qs};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(amountsOf(clerk, vendors[i]), amounts[i]);
    QTest::keyClick(form.DBGrid1, Qt::Key_Z, Qt::ControlModifier);
    for (const QString& vendor : vendors)
        QCOMPARE(amountsOf(clerk, vendor), u"//0"_qs);
}

// Cells selected with Shift+click: their count and the sum of the amounts among them.
void TestSheetEditing::selectionShowsItsSum()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    clerk.click(form.SpeedButton4);
    const QString importNote = form.StatusNote->text();
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Purchase);
    const QModelIndex to = form.DBGrid1->model()->index(clerk.rowOf(u"A007"_qs), Discount);
    QTest::mouseClick(form.DBGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      form.DBGrid1->visualRect(to).center());
    // A001 to A007 (A001 … A007 are rows 0 to 6): purchases 12,500, 3,300.50, 0 and 8,800.
    QCOMPARE(form.StatusNote->text(), u"加總 24,600.50 (4 格)"_qs);
    clerk.clickCell(clerk.rowOf(u"A009"_qs), Purchase);
    QCOMPARE(form.StatusNote->text(), importNote);
    // A click inside a selection selects that cell alone.
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Purchase);
    QTest::mouseClick(form.DBGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      form.DBGrid1->visualRect(to).center());
    QVERIFY(form.StatusNote->text().startsWith(u"加總 "_qs));
    clerk.clickCell(clerk.rowOf(u"A003"_qs), Purchase);
    QCOMPARE(form.StatusNote->text(), importNote);
}

// Widened or maximised: the right-hand buttons keep to the right edge, the grid's last column
// takes the room, the upload's result widens.
void TestSheetEditing::widenedWindowKeepsItsShape()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    const int rightGap = form.width() - form.SpeedButton6->geometry().right();
    const int between = form.SpeedButton6->x() - form.SpeedButton1->x();
    const int uploadWidth = form.StatusUpload->width();
    form.resize(form.width() + 300, form.height() + 100);
    QTRY_COMPARE(form.width() - form.SpeedButton6->geometry().right(), rightGap);
    QCOMPARE(form.SpeedButton6->x() - form.SpeedButton1->x(), between + 300);
    QCOMPARE(form.ED_PNO->geometry().right() + 1, form.SpeedButton4->x());
    QCOMPARE(form.StatusUpload->width(), uploadWidth + 300);
    QHeaderView* header = form.DBGrid1->horizontalHeader();
    QCOMPARE(header->length(), header->viewport()->width());
    // The payment number shows whole.
    clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    QVERIFY(form.ED_PNO->fontMetrics().horizontalAdvance(form.ED_PNO->text()) < form.ED_PNO->width() - 6);
    QVERIFY(dialogs.shown.isEmpty());
}

QTEST_MAIN(TestSheetEditing)
#include "TestSheetEditing.moc"
