// The sheet under the clerk's keyboard and mouse: every test drives the real window with input
// events on its widgets and reads what the window shows, against a real store database.

#include "ClerkHands.h"
#include "DraftFile.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MakeStoreDb.h"
#include "MessageDialogs.h"
#include "RecordingDialogs.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

using namespace platform;

namespace {

const QString kSaveFirst = u"Question: 帳款資料尚未暫存，是否先暫存?"_qs;
enum Column { StoreId, AccMonth, VendorId, VendorName, Center, Purchase, Discount, Payable };

// A draft as the next run would read it: vendor code → "discount/payable".
QMap<QString, QString> draftAmounts(const QString& path)
{
    RecordSet set(u"draft"_qs);
    LoadFromFile(set, path);
    QMap<QString, QString> out;
    for (set.First(); !set.Eof(); set.Next())
        out[set.FieldByName(u"PROVIDER_ID").AsString()] =
            set.FieldByName(u"DISCOUNT_AMT").AsString() + u'/' + set.FieldByName(u"TAMT").AsString();
    return out;
}

// What the clerk does after typing into a cell, without pressing Enter.
enum class Then { Save, Import, TitleClick, CloseWindow, OpenOtherMonth };

} // namespace

Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(platform::DialogAnswer)

class TestClerkInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void typedTextCountsWhateverIsClickedNext_data();
    void typedTextCountsWhateverIsClickedNext();
    void amountsAreNumbers_data();
    void amountsAreNumbers();
    void amountsShowGrouped_data();
    void amountsShowGrouped();
    void amountsOutsideTheCentralColumns_data();
    void amountsOutsideTheCentralColumns();
    void refusedTextStopsTheOperation();
    void tabMovesBetweenEditableCells();
    void emptySheetTakesATypedRecord_data();
    void emptySheetTakesATypedRecord();
    void focusReturnsAfterAMessage();
    void unsavedChangesAreOfferedForSaving_data();
    void unsavedChangesAreOfferedForSaving();
    void anotherMonthReplacesTheSheet();
    void cancelledWhileReadingTheStore_data();
    void cancelledWhileReadingTheStore();
    void keyboardBackAfterProgress();

private:
    QString draft(const QString& name) const { return m_exeDir->filePath(name); }

    DemoStoreDb m_store;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    // The windows' gateway module, never configured: its requests fail at once.
    std::unique_ptr<TDataModHttp> m_module;
};

void TestClerkInput::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestClerkInput::init()
{
    m_exeDir = executableDirFor(m_store.path(), u"masterkey"_qs);
    QVERIFY(m_exeDir);
    m_module = std::make_unique<TDataModHttp>(m_exeDir->path());
}

void TestClerkInput::typedTextCountsWhateverIsClickedNext_data()
{
    QTest::addColumn<Then>("then");
    QTest::newRow("暫存") << Then::Save;
    QTest::newRow("付款匯入") << Then::Import;
    QTest::newRow("a title click") << Then::TitleClick;
    QTest::newRow("closing the window, saving") << Then::CloseWindow;
    QTest::newRow("opening another month, saving") << Then::OpenOtherMonth;
}

// Typed into 折讓金額 of A001 and left without Enter: whatever is clicked next takes the 70.
void TestClerkInput::typedTextCountsWhateverIsClickedNext()
{
    QFETCH(Then, then);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Discount);
    clerk.type(u"70"_qs);
    QVERIFY(form.DBGrid1->openEditor());

    dialogs.answers = {DialogAnswer::Yes};
    switch (then) {
    case Then::Save: clerk.click(form.SpeedButton3); break;
    case Then::Import: clerk.click(form.SpeedButton4); break;
    case Then::TitleClick: clerk.clickTitle(VendorName); break;
    case Then::CloseWindow: QVERIFY(form.close()); break;
    case Then::OpenOtherMonth: clerk.openMonth(u"202406"_qs); break;
    }

    const bool asked = then == Then::CloseWindow || then == Then::OpenOtherMonth;
    QCOMPARE(dialogs.shown, asked ? QStringList{kSaveFirst} : QStringList());
    QVERIFY(!form.DBGrid1->openEditor());
    if (then == Then::Import) {
        const int row = clerk.rowOf(u"A001"_qs);
        QCOMPARE(clerk.shown(row, Discount), u"70"_qs);
        QCOMPARE(clerk.shown(row, Payable), u"12,430"_qs);
    } else if (then == Then::TitleClick) {
        QCOMPARE(form.DBGrid1->Columns(VendorName).Title(), u"▼廠商名稱"_qs);
        const int row = clerk.rowOf(u"A001"_qs);
        QCOMPARE(clerk.shown(row, Discount), u"70"_qs);
        QCOMPARE(clerk.shown(row, Payable), u"-70"_qs);
    } else {
        // Saved to May's draft, even when the month edit reads June by then.
        QCOMPARE(draftAmounts(draft(u"202405.cds"_qs)).value(u"A001"_qs), u"70/-70"_qs);
    }
}

void TestClerkInput::amountsAreNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("discount"); // shown after Enter
    QTest::addColumn<QString>("payable");  // once the record is posted
    QTest::addColumn<QString>("message");  // the field's refusal, if any
    QTest::newRow("digits") << u"70"_qs << u"70"_qs << u"-70"_qs << QString();
    QTest::newRow("full-width digits") << u"７０"_qs << u"70"_qs << u"-70"_qs << QString();
    QTest::newRow("full-width point and minus") << u"－１２．５"_qs << u"-12.50"_qs << u"12.50"_qs << QString();
    QTest::newRow("letters") << u"abc"_qs << u"30"_qs << u"-30"_qs
                             << u"Error: 'abc' is not a valid floating point value."_qs;
    QTest::newRow("digits and letters") << u"7x"_qs << u"30"_qs << u"-30"_qs
                                        << u"Error: '7x' is not a valid floating point value."_qs;
    // Beyond the largest double: no amount, refused as any other text that is none.
    QTest::newRow("beyond a double") << u"1e999"_qs << u"30"_qs << u"-30"_qs
                                     << u"Error: '1e999' is not a valid floating point value."_qs;
    QTest::newRow("below a cent") << u"0.004"_qs << u"0.004"_qs << u"-0.004"_qs << QString();
}

void TestClerkInput::amountsAreNumbers()
{
    QFETCH(QString, typed);
    QFETCH(QString, discount);
    QFETCH(QString, payable);
    QFETCH(QString, message);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    const int row = clerk.rowOf(u"A002"_qs);
    clerk.clickCell(row, Discount);
    clerk.type(u"30"_qs);
    clerk.press(Qt::Key_Return);
    QCOMPARE(clerk.shown(row, Discount), u"30"_qs);

    clerk.clickCell(row, Discount);
    clerk.type(typed);
    clerk.press(Qt::Key_Return);
    QCOMPARE(dialogs.shown, message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty()) {
        // Refused: the editor keeps the text for the clerk to mend; Escape gives up.
        QVERIFY(form.DBGrid1->openEditor());
        clerk.press(Qt::Key_Escape);
        QVERIFY(!form.DBGrid1->openEditor());
    }
    QCOMPARE(clerk.shown(row, Discount), discount);
    clerk.press(Qt::Key_Down); // leaving the record posts it
    QCOMPARE(clerk.shown(row, Payable), payable);
}

void TestClerkInput::amountsOutsideTheCentralColumns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("purchase"); // typed first
    QTest::addColumn<QString>("typed");    // then into column
    QTest::addColumn<QString>("refused");  // the column and value the warning names; empty: taken
    QTest::newRow("1e300 bought") << int(Purchase) << QString() << u"1e300"_qs << u"進貨金額 1E300"_qs;
    QTest::newRow("-1e300 deducted") << int(Discount) << QString() << u"-1e300"_qs << u"折讓金額 -1E300"_qs;
    QTest::newRow("30 digits") << int(Purchase) << QString() << u"123456789012345678901234567890"_qs
                               << u"進貨金額 1.23456789012346E29"_qs;
    QTest::newRow("10^13") << int(Discount) << QString() << u"10000000000000"_qs << u"折讓金額 10000000000000"_qs;
    QTest::newRow("the largest taken") << int(Purchase) << QString() << u"9999999999999.99"_qs << QString();
    QTest::newRow("the largest taken, negative") << int(Discount) << QString() << u"-9999999999999.99"_qs << QString();
    // Each amount within bounds, their difference not.
    QTest::newRow("payable beyond") << int(Discount) << u"9000000000000"_qs << u"-9000000000000"_qs
                                    << u"應付金額 18000000000000"_qs;
}

// An amount the central table's DOUBLE PRECISION columns cannot keep exactly is refused when the
// record is posted, naming the vendor, the column, the value and the bound; the payable amount is
// never computed from it, and no amount becomes an infinity.
void TestClerkInput::amountsOutsideTheCentralColumns()
{
    QFETCH(int, column);
    QFETCH(QString, purchase);
    QFETCH(QString, typed);
    QFETCH(QString, refused);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    const int row = clerk.rowOf(u"A002"_qs);
    if (!purchase.isEmpty()) {
        clerk.clickCell(row, Purchase);
        clerk.type(purchase);
        clerk.press(Qt::Key_Return);
        clerk.press(Qt::Key_Down);
    }
    clerk.clickCell(row, column);
    clerk.type(typed);
    clerk.press(Qt::Key_Return);
    // Leaving the record posts it: Enter after 折讓金額 leaves it (應付金額 takes no typing).
    if (column != Discount)
        clerk.press(Qt::Key_Down);
    if (refused.isEmpty()) {
        QCOMPARE(dialogs.shown, QStringList());
        QCOMPARE(clerk.shown(row, Payable).remove(u','), column == Purchase ? typed : typed.mid(1));
        return;
    }
    QCOMPARE(dialogs.shown,
             QStringList{u"Warning: 廠商 A002「功成飲料有限公司」的"_qs + refused +
                         u" 超出範圍，未接受! 金額必須在 -9,999,999,999,999.99 與 9,999,999,999,999.99 之間: "
                         "總部 UNI_PAYTEMP 的金額欄位為 DOUBLE PRECISION，只能準確保存 15 位數字 (13 位整數與 2 "
                         "位小數)。"_qs});
    QCOMPARE(clerk.shown(row, Payable), purchase.isEmpty() ? u"0"_qs : u"9,000,000,000,000"_qs);
    // 暫存 keeps no such amount either.
    dialogs.shown.clear();
    clerk.click(form.SpeedButton3);
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(!QFile::exists(draft(u"202405.cds"_qs)));
}

void TestClerkInput::amountsShowGrouped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("thousands") << u"12500"_qs << u"12,500"_qs;
    QTest::newRow("cents") << u"1234.5"_qs << u"1,234.50"_qs;
    QTest::newRow("millions") << u"1234567.89"_qs << u"1,234,567.89"_qs;
    QTest::newRow("widest") << u"99999999.99"_qs << u"99,999,999.99"_qs;
}

// The grid shows amounts grouped, the cell editor the plain text; the draft keeps the plain text.
void TestClerkInput::amountsShowGrouped()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    QCOMPARE(form.size(), QSize(854, 486)); // the window's default size, its status bar included
    clerk.openMonth(u"202405"_qs);
    const int row = clerk.rowOf(u"A002"_qs);
    clerk.clickCell(row, Purchase);
    clerk.type(typed);
    clerk.press(Qt::Key_Return);
    clerk.press(Qt::Key_Down); // leaving the record posts it
    QCOMPARE(clerk.shown(row, Purchase), shown);
    QCOMPARE(clerk.shown(row, Payable), shown);

    // The whole of 應付金額, and the text in it, lies inside the grid at the default size.
    DbGrid* grid = form.DBGrid1;
    const QModelIndex payable = grid->model()->index(row, Payable);
    grid->scrollTo(grid->model()->index(row, StoreId));
    const QRect cell = grid->visualRect(payable);
    QVERIFY2(grid->viewport()->rect().contains(cell),
             qPrintable(u"%1 wide, the column ends at %2"_qs.arg(grid->viewport()->width()).arg(cell.right())));
    QVERIFY2(grid->fontMetrics().horizontalAdvance(shown) < cell.width() - 6,
             qPrintable(u"%1 in %2"_qs.arg(grid->fontMetrics().horizontalAdvance(shown)).arg(cell.width())));

    clerk.clickCell(row, Purchase);
    clerk.press(Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(form.DBGrid1->openEditor());
    QVERIFY(editor);
    QCOMPARE(editor->text(), typed);
    clerk.press(Qt::Key_Escape);

    clerk.click(form.SpeedButton3);
    QCOMPARE(draftAmounts(draft(u"202405.cds"_qs)).value(u"A002"_qs), u"/"_qs + typed);
    QCOMPARE(dialogs.shown, QStringList());
}

// Text the field refuses, left in the editor when a button is clicked: the field's message,
// and the button does nothing.
void TestClerkInput::refusedTextStopsTheOperation()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Discount);
    clerk.type(u"7x"_qs);
    clerk.click(form.SpeedButton3);
    QCOMPARE(dialogs.shown, QStringList{u"Error: '7x' is not a valid floating point value."_qs});
    QVERIFY(!QFile::exists(draft(u"202405.cds"_qs)));
    QVERIFY(form.DBGrid1->openEditor());

    // Mended in the editor, the next click saves.
    clerk.press(Qt::Key_Backspace);
    clerk.click(form.SpeedButton3);
    QCOMPARE(draftAmounts(draft(u"202405.cds"_qs)).value(u"A001"_qs), u"7/-7"_qs);
}

void TestClerkInput::tabMovesBetweenEditableCells()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    const int row = clerk.rowOf(u"A002"_qs);
    clerk.clickCell(row, Center);

    const auto at = [&] { return QPoint(clerk.current().row(), clerk.current().column()); };
    clerk.press(Qt::Key_Tab);
    QCOMPARE(at(), QPoint(row, Purchase));
    clerk.type(u"1000"_qs); // typed, then Tab: written, and on to the next column
    clerk.press(Qt::Key_Tab);
    QCOMPARE(at(), QPoint(row, Discount));
    QCOMPARE(clerk.shown(row, Purchase), u"1,000"_qs);
    // After 折讓金額: 聯合廠編 of the next record (應付金額 is computed, 時間 hidden).
    clerk.press(Qt::Key_Tab);
    QCOMPARE(at(), QPoint(row + 1, Center));
    clerk.press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(at(), QPoint(row, Discount));
    clerk.press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(at(), QPoint(row, Purchase));
    QVERIFY(form.DBGrid1->hasFocus() || form.DBGrid1->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(clerk.shown(row, Payable), u"1,000"_qs); // the record was posted on leaving it
    QCOMPARE(dialogs.shown, QStringList());
}

void TestClerkInput::emptySheetTakesATypedRecord_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("typing") << u"typing"_qs;
    QTest::newRow("Enter") << u"Enter"_qs;
    QTest::newRow("Down") << u"Down"_qs;
    QTest::newRow("double-click") << u"double-click"_qs;
}

// A new window: its sheet is open and empty, and takes a record typed by hand.
void TestClerkInput::emptySheetTakesATypedRecord()
{
    QFETCH(QString, how);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    QTest::mouseClick(form.DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    QVERIFY(form.DBGrid1->hasFocus());
    if (how == u"typing"_qs) {
        clerk.type(u"S9"_qs);
    } else if (how == u"double-click"_qs) {
        clerk.doubleClickEmptyGrid();
        clerk.type(u"S9"_qs);
    } else {
        clerk.press(how == u"Enter"_qs ? Qt::Key_Return : Qt::Key_Down);
        clerk.type(u"S9"_qs);
    }
    QCOMPARE(form.DBGrid1->model()->rowCount(), 1);
    clerk.press(Qt::Key_Return);
    QCOMPARE(clerk.shown(0, StoreId), u"S9"_qs);
    QCOMPARE(clerk.current(), form.DBGrid1->model()->index(0, AccMonth));
    QCOMPARE(dialogs.shown, QStringList());
}

// After a message box the keyboard is where it was: the next digit goes into the grid, not
// into 帳款年月. The upload writes the typed 5 first, which closes the cell editor; the request
// of the unconfigured gateway module then fails with the connection message.
void TestClerkInput::focusReturnsAfterAMessage()
{
    MessageDialogs boxes;
    Dialogs* previous = setDialogs(&boxes);
    QStringList seen;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen << box->text();
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    closer.start(20);
    {
        TFormZelvo form(m_exeDir->path(), *m_module);
        ClerkHands clerk(form);
        QVERIFY(clerk.showWindow());
        clerk.openMonth(u"202405"_qs);
        const int row = clerk.rowOf(u"A002"_qs);
        clerk.clickCell(row, Discount);
        clerk.type(u"5"_qs);
        clerk.click(form.SpeedButton2);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.front().startsWith(u"錯誤的連線: "_qs), qPrintable(seen.front()));
        QCOMPARE(clerk.shown(row, Discount), u"5"_qs);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        clerk.type(u"9"_qs);
        clerk.press(Qt::Key_Return);
        QCOMPARE(form.MaskEdit1->Text(), u"2024/05"_qs);
        QCOMPARE(clerk.shown(row, Discount), u"9"_qs);
    }
    setDialogs(previous);
}

void TestClerkInput::unsavedChangesAreOfferedForSaving_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<DialogAnswer>("answer");
    QTest::newRow("是 saves May, then June opens") << true << DialogAnswer::Yes;
    QTest::newRow("否 drops the change") << true << DialogAnswer::No;
    QTest::newRow("取消 keeps May on the screen") << true << DialogAnswer::Cancel;
    QTest::newRow("nothing changed, nothing asked") << false << DialogAnswer::Closed;
}

void TestClerkInput::unsavedChangesAreOfferedForSaving()
{
    QFETCH(bool, changed);
    QFETCH(DialogAnswer, answer);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    if (changed) {
        clerk.clickCell(clerk.rowOf(u"A003"_qs), Discount);
        clerk.type(u"300"_qs);
        clerk.press(Qt::Key_Return);
    }
    dialogs.answers = {answer};
    clerk.openMonth(u"202406"_qs);

    QCOMPARE(dialogs.shown, changed ? QStringList{kSaveFirst} : QStringList());
    QCOMPARE(QFile::exists(draft(u"202405.cds"_qs)), answer == DialogAnswer::Yes);
    if (answer == DialogAnswer::Yes)
        QCOMPARE(draftAmounts(draft(u"202405.cds"_qs)).value(u"A003"_qs), u"300/-300"_qs);
    const QString shownMonth = answer == DialogAnswer::Cancel ? u"2024/05"_qs : u"2024/06"_qs;
    QCOMPARE(clerk.shown(0, AccMonth), shownMonth);
    if (answer == DialogAnswer::Cancel)
        QCOMPARE(clerk.shown(clerk.rowOf(u"A003"_qs), Discount), u"300"_qs);

    // Closing asks again while the change is still unsaved; 取消 keeps the window.
    dialogs.shown.clear();
    dialogs.answers = {DialogAnswer::Cancel};
    const bool closed = form.close();
    QCOMPARE(closed, answer != DialogAnswer::Cancel);
    QCOMPARE(dialogs.shown, answer == DialogAnswer::Cancel ? QStringList{kSaveFirst} : QStringList());
}

// One sheet holds one month: June built after May holds June's vendors only.
void TestClerkInput::anotherMonthReplacesTheSheet()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    const int vendors = form.DBGrid1->model()->rowCount();
    QVERIFY(vendors > 0);
    clerk.openMonth(u"202406"_qs);
    QCOMPARE(form.DBGrid1->model()->rowCount(), vendors);
    for (int row = 0; row < vendors; ++row)
        QCOMPARE(clerk.shown(row, AccMonth), u"2024/06"_qs);
    QCOMPARE(dialogs.shown, QStringList());
}

void TestClerkInput::cancelledWhileReadingTheStore_data()
{
    QTest::addColumn<bool>("import"); // 付款匯入 on an opened sheet, else 開啟
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("shown");
    QTest::newRow("開啟") << false << u"正在從門市資料庫讀取廠商資料…"_qs << u"Message: 已取消開啟：帳款檔未變更。"_qs;
    QTest::newRow("付款匯入") << true << u"正在從門市資料庫讀取付款資料…"_qs
                              << u"Message: 已取消付款匯入：帳款檔未變更。"_qs;
}

// 取消 pressed as soon as the progress dialog of a store database read shows, with the first
// row read: the read stops there and the sheet is as it was.
void TestClerkInput::cancelledWhileReadingTheStore()
{
    QFETCH(bool, import);
    QFETCH(QString, task);
    QFETCH(QString, shown);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    if (import) {
        clerk.openMonth(u"202405"_qs);
        clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    }
    const int rowsBefore = form.ClientDataSet1.RecordCount();
    form.setProgressDelay(0);
    ProgressCanceller canceller(&form, task);
    if (import)
        clerk.click(form.SpeedButton4);
    else
        clerk.openMonth(u"202405"_qs);

    QVERIFY(canceller.pressed());
    QCOMPARE(canceller.text().section(u'\n', 1, 1), u"已讀取 1 筆"_qs);
    QVERIFY(canceller.blocksWindow());
    QCOMPARE(dialogs.shown, QStringList{shown});
    QCOMPARE(form.ClientDataSet1.RecordCount(), rowsBefore);
    if (import)
        QCOMPARE(clerk.shown(clerk.rowOf(u"A001"_qs), Purchase), QString());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(QApplication::activeWindow(), &form);
}

// A read long enough for its progress dialog: once it ends the window has the keyboard again,
// and the clerk types on.
void TestClerkInput::keyboardBackAfterProgress()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    form.setProgressDelay(0);
    clerk.openMonth(u"202405"_qs);
    QCOMPARE(QApplication::activeWindow(), &form);
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Discount);
    clerk.type(u"70"_qs);
    QVERIFY(form.DBGrid1->openEditor());
    QCOMPARE(dialogs.shown, QStringList());
}

QTEST_MAIN(TestClerkInput)
#include "TestClerkInput.moc"
