// The status bar under the clerk's hands: the month and where its sheet came from, the record
// count, the three totals and the unsaved flag follow what the clerk does in the real window,
// against a real store database. The last upload's result is checked with the uploads
// (TestUpload).

#include "ClerkHands.h"
#include "DraftFile.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MakeStoreDb.h"
#include "NumberFormat.h"
#include "SheetFields.h"
#include "SheetRules.h"
#include "SheetStatus.h"
#include "SheetUpload.h"

#include <QLabel>
#include <QTemporaryDir>
#include <limits>

using namespace platform;

namespace {

enum Column { VendorId = 2, Purchase = 5, Discount = 6, Payable = 7 };

const QString kUnsaved = u"有變更未暫存"_qs;
const QString kSaved = u"無未暫存變更"_qs;

// The status bar as one line, as the clerk reads it from left to right.
QString statusOf(const TFormZelvo& form)
{
    return QStringList({form.StatusMonth->text(), form.StatusCount->text(), form.StatusPurchase->text(),
                        form.StatusDiscount->text(), form.StatusPayable->text(), form.StatusUnsaved->text()})
        .join(u" | "_qs);
}

QString status(const QString& month, const QString& count, const QString& purchase, const QString& discount,
               const QString& payable, const QString& unsaved)
{
    return month + u" | "_qs + count + u" 筆 | 進貨金額 "_qs + purchase + u" | 折讓金額 "_qs + discount +
           u" | 應付金額 "_qs + payable + u" | "_qs + unsaved;
}

// The upload's script for the open sheet, as the upload writes it: the INSERT line of each
// vendor sent, and how many.
QMap<QString, QString> insertsOf(TFormZelvo& form, int& count)
{
    const QString script =
        QString::fromUtf8(sheet::uploadScript(form.ClientDataSet1, u"S001"_qs, u"2024/05"_qs, count));
    QMap<QString, QString> inserts;
    for (const QString& line : script.split(u"\r\n"_qs))
        if (line.startsWith(u"INSERT"_qs))
            inserts[line.section(u'\'', 5, 5)] = line; // the vendor's code, the third text
    return inserts;
}

} // namespace

class TestStatusBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void followsTheClerk();
    void sitsUnderTheUploadRow();
    void totalsOfAClosedOrLargeSheet();
    void amountsBeyondADoubleImportAsNothing();
    void draftAmountsNotFiniteAreRefused();

private:
    DemoStoreDb m_store;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    std::unique_ptr<TDataModHttp> m_module;
};

void TestStatusBar::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestStatusBar::init()
{
    m_exeDir = executableDirFor(m_store.path(), u"masterkey"_qs);
    QVERIFY(m_exeDir);
    m_module = std::make_unique<TDataModHttp>(m_exeDir->path());
}

void TestStatusBar::followsTheClerk()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    QCOMPARE(form.StatusMonth->text(), u"未開啟月份"_qs);
    QCOMPARE(form.StatusUpload->text(), u"尚未上傳"_qs);

    const QString fromStore = u"2024/05 (門市資料庫)"_qs;
    clerk.openMonth(u"202405"_qs);
    QCOMPARE(statusOf(form), status(fromStore, u"27"_qs, u"0"_qs, u"0"_qs, u"0"_qs, kSaved));

    // Typed and Enter: the cell is written, the record not yet posted; the flag follows at once,
    // the totals once the record is posted by leaving it.
    clerk.clickCell(clerk.rowOf(u"A002"_qs), Purchase);
    clerk.type(u"1234.5"_qs);
    clerk.press(Qt::Key_Return);
    QCOMPARE(form.StatusUnsaved->text(), kUnsaved);
    clerk.press(Qt::Key_Down);
    QCOMPARE(statusOf(form), status(fromStore, u"27"_qs, u"1,234.50"_qs, u"0"_qs, u"1,234.50"_qs, kUnsaved));

    // Typed and a button clicked: 暫存 posts the cell, saves, and the flag clears.
    clerk.clickCell(clerk.rowOf(u"A002"_qs), Discount);
    clerk.type(u"234.5"_qs);
    clerk.click(form.SpeedButton3);
    QCOMPARE(dialogs.shown, QStringList());
    QCOMPARE(statusOf(form), status(fromStore, u"27"_qs, u"1,234.50"_qs, u"234.50"_qs, u"1,000"_qs, kSaved));

    // An import: four purchases of the batch (12,500, 3,300.50, 0 and 8,800).
    clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    clerk.click(form.SpeedButton4);
    QCOMPARE(statusOf(form), status(fromStore, u"27"_qs, u"25,835"_qs, u"234.50"_qs, u"25,600.50"_qs, kUnsaved));

    // A deletion, confirmed: A001 takes its 12,500 with it.
    clerk.clickCell(clerk.rowOf(u"A001"_qs), VendorId);
    dialogs.answers = {DialogAnswer::Yes};
    clerk.press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(dialogs.shown, QStringList{u"Confirm: Delete record?"_qs});
    QCOMPARE(statusOf(form), status(fromStore, u"26"_qs, u"13,335"_qs, u"234.50"_qs, u"13,100.50"_qs, kUnsaved));

    // Opened again: the changes since the save are dropped, the draft comes back.
    dialogs.shown.clear();
    dialogs.answers = {DialogAnswer::No};
    clerk.openMonth(u"202405"_qs);
    QCOMPARE(dialogs.shown, QStringList{u"Question: 帳款資料尚未暫存，是否先暫存?"_qs});
    QCOMPARE(statusOf(form),
             status(u"2024/05 (暫存檔)"_qs, u"27"_qs, u"1,234.50"_qs, u"234.50"_qs, u"1,000"_qs, kSaved));

    // A month the store database has no draft of, typed over the month edit.
    dialogs.answers = {DialogAnswer::No};
    clerk.openMonth(u"202406"_qs);
    QCOMPARE(statusOf(form), status(u"2024/06 (門市資料庫)"_qs, u"27"_qs, u"0"_qs, u"0"_qs, u"0"_qs, kSaved));
}

// Below every control of the window, which keep their places: the window grows by its height.
void TestStatusBar::sitsUnderTheUploadRow()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    QCOMPARE(form.size(), QSize(854, 486));
    QCOMPARE(form.Panel1->geometry(), QRect(0, 0, 854, 41));
    QCOMPARE(form.Panel2->geometry(), QRect(0, 41, 854, 373));
    QCOMPARE(form.Panel3->geometry(), QRect(0, 414, 854, 50));
    QCOMPARE(form.Panel4->geometry(), QRect(0, 464, 854, 22));
    // The longest texts fit: a total in the millions and the month with its source.
    clerk.openMonth(u"202405"_qs);
    form.ClientDataSet1.First();
    form.ClientDataSet1.Edit();
    form.ClientDataSet1.FieldByName(u"OSURPLUS").setAsFloat(99999999.99);
    form.ClientDataSet1.Post();
    QCoreApplication::sendPostedEvents(); // the layout follows the new texts
    for (QLabel* label : {form.StatusMonth, form.StatusPurchase, form.StatusPayable})
        QVERIFY2(label->width() >= label->sizeHint().width(),
                 qPrintable(u"%1: %2 < %3"_qs.arg(label->text()).arg(label->width()).arg(label->sizeHint().width())));
    QCOMPARE(form.StatusPurchase->text(), u"進貨金額 99,999,999.99"_qs);
}

// A closed sheet (a damaged draft left it so) totals nothing; a hundred thousand records of
// cents keep every cent.
void TestStatusBar::totalsOfAClosedOrLargeSheet()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    form.ClientDataSet1.Close();
    const sheet::SheetTotals closed = sheet::sumSheet(form.ClientDataSet1);
    QCOMPARE(closed.count, 0);
    QCOMPARE(closed.purchase.text(), "0");

    RecordSet::Loader loader(sheetFieldDefs());
    for (int i = 0; i < 100000; ++i) {
        for (int f = 0; f < loader.fieldCount(); ++f)
            loader.setNull(f);
        loader.setFloat(5, 0.01);
        loader.setFloat(6, 0.1);
        loader.setFloat(7, -0.09);
        loader.endRow();
    }
    form.ClientDataSet1.Load(std::move(loader));
    QCOMPARE(form.StatusCount->text(), u"100000 筆"_qs);
    QCOMPARE(form.StatusPurchase->text(), u"進貨金額 1,000"_qs);
    QCOMPARE(form.StatusDiscount->text(), u"折讓金額 10,000"_qs);
    QCOMPARE(form.StatusPayable->text(), u"應付金額 -9,000"_qs);

    // Posted in place, appended, deleted: each changes the totals by its own amounts, which end
    // where a fresh sum ends.
    RecordSet& set = form.ClientDataSet1;
    set.MoveTo(500);
    set.Edit();
    set.FieldByName(u"OSURPLUS").setAsString(u"1000.01"_qs);
    set.Post();
    QCOMPARE(form.StatusPurchase->text(), u"進貨金額 2,000"_qs);
    set.Append();
    set.FieldByName(u"OSURPLUS").setAsString(u"0.99"_qs);
    set.FieldByName(u"DISCOUNT_AMT").setAsString(u"1"_qs);
    set.Post();
    QCOMPARE(form.StatusCount->text(), u"100001 筆"_qs);
    QCOMPARE(form.StatusPurchase->text(), u"進貨金額 2,000.99"_qs);
    QCOMPARE(form.StatusPayable->text(), u"應付金額 -8,000.01"_qs);
    set.MoveTo(500);
    set.Delete();
    const sheet::SheetTotals fresh = sheet::sumSheet(set);
    QCOMPARE(form.StatusCount->text(), u"100000 筆"_qs);
    QCOMPARE(form.StatusPurchase->text(), u"進貨金額 "_qs + fresh.purchase.amountText());
    QCOMPARE(form.StatusPurchase->text(), u"進貨金額 1,000.98"_qs);
    QCOMPARE(form.StatusDiscount->text(), u"折讓金額 "_qs + fresh.discount.amountText());
    QCOMPARE(form.StatusPayable->text(), u"應付金額 "_qs + fresh.payable.amountText());
}

// A batch whose bank amounts are beyond any double: they import as 0, as an unreadable amount
// does; the grid, the totals and the upload all read 0, and no record is dropped for it.
void TestStatusBar::amountsBeyondADoubleImportAsNothing()
{
    const QString added = runOnStoreDb(m_store.path(), u"INSERT INTO PAY_MASTER (PNO, SEQ_NO, PROVIDER_ID, BANK_IO) "
                                                       "VALUES ('P202405009', 1, 'A002', '1e999');\n"
                                                       "INSERT INTO PAY_MASTER (PNO, SEQ_NO, PROVIDER_ID, BANK_IO) "
                                                       "VALUES ('P202405009', 2, 'A003', '-1E400');\n"
                                                       "INSERT INTO PAY_MASTER (PNO, SEQ_NO, PROVIDER_ID, BANK_IO) "
                                                       "VALUES ('P202405009', 3, 'A004', '12.5');"_qs);
    QVERIFY2(added.isEmpty(), qPrintable(added));
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.clickCell(clerk.rowOf(u"A003"_qs), Discount);
    clerk.type(u"30"_qs);
    clerk.press(Qt::Key_Down);
    clerk.typeInto(form.ED_PNO, u"P202405009"_qs);
    clerk.click(form.SpeedButton4);
    QCOMPARE(dialogs.shown, QStringList());

    QStringList shown;
    for (const QString& vendor : {u"A002"_qs, u"A003"_qs, u"A004"_qs})
        shown << clerk.shown(clerk.rowOf(vendor), Purchase) + u' ' + clerk.shown(clerk.rowOf(vendor), Payable);
    QCOMPARE(shown, QStringList({u"0 0"_qs, u"0 -30"_qs, u"12.50 12.50"_qs}));
    QCOMPARE(statusOf(form),
             status(u"2024/05 (門市資料庫)"_qs, u"27"_qs, u"12.50"_qs, u"30"_qs, u"-17.50"_qs, kUnsaved));

    int count = 0;
    const QMap<QString, QString> inserts = insertsOf(form, count);
    QCOMPARE(count, 2);
    QCOMPARE(inserts.keys(), QStringList({u"A003"_qs, u"A004"_qs})); // A002 has nothing payable, as any 0
    QVERIFY2(inserts[u"A003"_qs].contains(u",0,30,-30,"_qs), qPrintable(inserts[u"A003"_qs]));
    QVERIFY2(inserts[u"A004"_qs].contains(u",12.5,0,12.5,"_qs), qPrintable(inserts[u"A004"_qs]));
}

// A draft kept before amounts beyond a double were refused may hold an infinity or NaN: it is
// not opened, and the message names the first such amount; nothing of it is shown, totalled or
// sent as some other number.
void TestStatusBar::draftAmountsNotFiniteAreRefused()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* vendor;
        double purchase, discount, payable;
    } records[] = {{"A001", inf, 30, -inf}, {"A002", 12.5, nan, nan}, {"A003", -inf, 0, 1}};
    RecordSet::Loader loader(sheetFieldDefs());
    for (const auto& record : records) {
        for (int f = 0; f < loader.fieldCount(); ++f)
            loader.setNull(f);
        loader.setText(0, "0001");
        loader.setText(1, "2024/08");
        loader.setText(VendorId, record.vendor);
        loader.setFloat(Purchase, record.purchase);
        loader.setFloat(Discount, record.discount);
        loader.setFloat(Payable, record.payable);
        loader.endRow();
    }
    RecordSet draft(u"draft"_qs);
    draft.Load(std::move(loader));
    SaveToFile(draft, sheet::draftFileFor(m_exeDir->path(), u"2024/08"_qs));

    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202408"_qs);
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY2(dialogs.shown[0].contains(u"廠商 A001「」的進貨金額 無法表示的數值 超出範圍"_qs),
             qPrintable(dialogs.shown[0]));
    QVERIFY(!form.ClientDataSet1.Active());
    QCOMPARE(form.StatusCount->text(), u"0 筆"_qs);
}

QTEST_MAIN(TestStatusBar)
#include "TestStatusBar.moc"
