// A sheet belongs to the month it was opened for. Whatever the month edit reads, whichever
// window state a save, a question, a close or an unattended close meets, a month's draft only
// ever receives that month's sheet. Driven through the real window with mouse and keys, against
// a real store database.

#include "ClerkHands.h"
#include "DraftContents.h"
#include "DraftFile.h"
#include "DraftVersionsClerk.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MakeStoreDb.h"
#include "RecordingDialogs.h"
#include "SheetRecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace platform;

namespace {

enum Column { StoreId, AccMonth, VendorId, VendorName, Center, Purchase, Discount, Payable };

const QString kSaveFirst = u"Question: 帳款資料尚未暫存，是否先暫存?"_qs;
const QString kDropTyped =
    u"Confirm: 輸入的 1 筆帳款資料尚未屬於任何月份，無法暫存；開啟月份後，它們才會併入該月份的帳款。是否捨棄這些資料?"_qs;

} // namespace

// What the clerk does with a record typed into the window's first sheet, 2024/05 typed in
// 帳款年月 and a saved draft of 2024/05 on disk.
enum class TypedThen { Open, CloseDropping, CloseKeeping, Save, Unattended };
Q_DECLARE_METATYPE(TypedThen)

class TestSheetMonth : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void typedSheetNeverReplacesAMonthsDraft_data();
    void typedSheetNeverReplacesAMonthsDraft();
    void saveGoesToTheSheetsOwnMonth();
    void failedOpenLeavesTheSheetItsMonth();
    void recoveredEditsLastUntilSaved();
    void onlyRealMonthsOpen_data();
    void onlyRealMonthsOpen();
    void recordsWithoutAMonthTakeTheSheets();
    void secondWindowAsksBeforeReplacingASave_data();
    void secondWindowAsksBeforeReplacingASave();
    void keptVersionComesBack();

private:
    QString file(const QString& name) const { return m_exeDir->filePath(name); }
    // May opened, 12500 typed into A001's 進貨金額 and saved: the draft every case must keep.
    void saveMay();
    void typeDiscount(ClerkHands& clerk, const QString& vendor, const QString& amount)
    {
        clerk.clickCell(clerk.rowOf(vendor), Discount);
        clerk.type(amount);
        clerk.press(Qt::Key_Return);
    }

    DemoStoreDb m_store;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    std::unique_ptr<TDataModHttp> m_module;
};

void TestSheetMonth::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestSheetMonth::init()
{
    m_exeDir = executableDirFor(m_store.path(), u"masterkey"_qs);
    QVERIFY(m_exeDir);
    m_module = std::make_unique<TDataModHttp>(m_exeDir->path());
}

void TestSheetMonth::saveMay()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Purchase);
    clerk.type(u"12500"_qs);
    clerk.press(Qt::Key_Return);
    clerk.click(form.SpeedButton3);
    QCOMPARE(dialogs.shown, QStringList());
    QCOMPARE(draftRecordCount(file(u"202405.cds"_qs)), 27);
}

void TestSheetMonth::typedSheetNeverReplacesAMonthsDraft_data()
{
    QTest::addColumn<TypedThen>("then");
    QTest::addColumn<QStringList>("shown");
    const QString noMonth = u"帳款資料尚未屬於任何月份"_qs;
    QTest::newRow("開啟 the month: the typed record joins it") << TypedThen::Open << QStringList();
    QTest::newRow("closing, dropping the typed record") << TypedThen::CloseDropping << QStringList{kDropTyped};
    QTest::newRow("closing, keeping the window") << TypedThen::CloseKeeping << QStringList{kDropTyped};
    QTest::newRow("暫存")
        << TypedThen::Save
        << QStringList{u"Warning: "_qs + noMonth +
                       u"，未暫存。請輸入帳款年月並按「開啟」，輸入的資料會併入該月份的帳款，再按「暫存」。"_qs};
    QTest::newRow("the session ends") << TypedThen::Unattended << QStringList();
}

// A record typed into the empty grid of a new window belongs to no month: no save, question or
// close writes it over May's draft, typed month or not.
void TestSheetMonth::typedSheetNeverReplacesAMonthsDraft()
{
    QFETCH(TypedThen, then);
    QFETCH(QStringList, shown);
    saveMay();
    const QString may = file(u"202405.cds"_qs);
    const QByteArray saved = [&] {
        QFile f(may);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    {
        Desk desk(m_exeDir->path(), *m_module);
        auto& [dialogs, form, clerk] = desk;
        QVERIFY(clerk.showWindow());
        QTest::mouseClick(form.DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        clerk.type(u"7"_qs);
        clerk.press(Qt::Key_Return);
        QCOMPARE(form.DBGrid1->model()->rowCount(), 1);
        clerk.typeMonth(u"202405"_qs);

        switch (then) {
        case TypedThen::Open:
            clerk.click(form.SpeedButton1);
            QCOMPARE(form.sheetMonth(), u"2024/05"_qs);
            QCOMPARE(form.ClientDataSet1.RecordCount(), 28);
            QCOMPARE(clerk.shown(clerk.rowOf(u"A001"_qs), Purchase), u"12,500"_qs);
            for (int row = 0; row < 28; ++row)
                QCOMPARE(clerk.shown(row, AccMonth), u"2024/05"_qs);
            QCOMPARE(form.StatusUnsaved->text(), u"有變更未暫存"_qs);
            break;
        case TypedThen::CloseDropping:
            dialogs.answers = {DialogAnswer::Yes};
            QVERIFY(form.close());
            break;
        case TypedThen::CloseKeeping:
            dialogs.answers = {DialogAnswer::No};
            QVERIFY(!form.close());
            QCOMPARE(form.DBGrid1->model()->rowCount(), 1);
            break;
        case TypedThen::Save: clerk.press(Qt::Key_S, Qt::ControlModifier); break;
        case TypedThen::Unattended:
            form.closeUnattended();
            QVERIFY(!QFile::exists(file(u"202405.recovered.cds"_qs)));
            QCOMPARE(draftRecordCount(file(u"unopened.recovered.cds"_qs)), 1);
            break;
        }
        QCOMPARE(dialogs.shown, shown);
    }
    QFile f(may);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), saved);

    if (then == TypedThen::Unattended) {
        // The next open of any month offers the kept record to join it.
        Desk desk(m_exeDir->path(), *m_module);
        auto& [dialogs, form, clerk] = desk;
        QVERIFY(clerk.showWindow());
        dialogs.answers = {DialogAnswer::Yes};
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(dialogs.shown,
                 QStringList{u"Question: 有上次關閉時尚未屬於任何月份的 1 筆帳款資料，是否併入 2024/05 的帳款?"_qs});
        QCOMPARE(form.ClientDataSet1.RecordCount(), 28);
        QCOMPARE(clerk.shown(0, AccMonth), u"2024/05"_qs);
        // Kept until the month is saved with it.
        QVERIFY(QFile::exists(file(u"unopened.recovered.cds"_qs)));
        clerk.click(form.SpeedButton3);
        QVERIFY(!QFile::exists(file(u"unopened.recovered.cds"_qs)));
        QCOMPARE(draftRecordCount(may), 28);
    }
}

// June saved, May opened and changed, then June typed again before 暫存: May's sheet goes to
// May's draft, June's draft keeps June's work, and the clerk is told where the sheet went.
void TestSheetMonth::saveGoesToTheSheetsOwnMonth()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202406"_qs);
    typeDiscount(clerk, u"A002"_qs, u"5"_qs);
    clerk.click(form.SpeedButton3);
    clerk.openMonth(u"202405"_qs);
    typeDiscount(clerk, u"A003"_qs, u"9"_qs);
    clerk.typeMonth(u"202406"_qs);
    clerk.click(form.SpeedButton3);

    QCOMPARE(dialogs.shown,
             QStringList{u"Information: 畫面上的帳款屬於 2024/05，已暫存到 2024/05 的暫存檔 %1。帳款年月目前是 "
                         "2024/06，要處理 2024/06 的帳款請按「開啟」。"_qs.arg(file(u"202405.cds"_qs))});
    const QMap<QString, QString> june = draftValues(file(u"202406.cds"_qs), u"DISCOUNT_AMT");
    QCOMPARE(june.value(u"A002"_qs), u"5"_qs);
    QCOMPARE(june.value(u"A003"_qs), QString());
    QCOMPARE(draftValues(file(u"202405.cds"_qs), u"DISCOUNT_AMT").value(u"A003"_qs), u"9"_qs);
    QCOMPARE(draftValues(file(u"202405.cds"_qs), u"ACC_MONTH").values(), QStringList(27, u"2024/05"_qs));
    QCOMPARE(form.StatusUnsaved->text(), u"無未暫存變更"_qs);
}

// April open with a change, the open of May cancelled part way: the sheet on screen is still
// April's, and Ctrl+S with May typed saves it as April.
void TestSheetMonth::failedOpenLeavesTheSheetItsMonth()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202404"_qs);
    typeDiscount(clerk, u"A001"_qs, u"4"_qs);
    form.setProgressDelay(0);
    ProgressCanceller canceller(&form, u"正在從門市資料庫讀取廠商資料…"_qs);
    dialogs.answers = {DialogAnswer::No};
    clerk.openMonth(u"202405"_qs);
    QVERIFY(canceller.pressed());
    QCOMPARE(form.sheetMonth(), u"2024/04"_qs);

    dialogs.shown.clear();
    clerk.press(Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!QFile::exists(file(u"202405.cds"_qs)));
    QCOMPARE(draftValues(file(u"202404.cds"_qs), u"DISCOUNT_AMT").value(u"A001"_qs), u"4"_qs);
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY2(dialogs.shown[0].startsWith(u"Information: 畫面上的帳款屬於 2024/04，已暫存到 2024/04 的暫存檔"_qs),
             qPrintable(dialogs.shown[0]));
}

// Changes kept by an unattended close stay on disk while they are on screen unsaved: a crash
// after taking them back offers them again; 暫存 puts them in the draft and the file goes.
void TestSheetMonth::recoveredEditsLastUntilSaved()
{
    const QString recovery = file(u"202405.recovered.cds"_qs);
    {
        Desk desk(m_exeDir->path(), *m_module);
        auto& [dialogs, form, clerk] = desk;
        QVERIFY(clerk.showWindow());
        clerk.openMonth(u"202405"_qs);
        typeDiscount(clerk, u"A003"_qs, u"50"_qs);
        clerk.click(form.SpeedButton3);
        typeDiscount(clerk, u"A003"_qs, u"300"_qs);
        form.closeUnattended();
        QVERIFY(QFile::exists(recovery));
    }
    for (int run = 0; run < 2; ++run) {
        // The second run is the one after a crash: the window goes without a close.
        Desk desk(m_exeDir->path(), *m_module);
        auto& [dialogs, form, clerk] = desk;
        QVERIFY(clerk.showWindow());
        dialogs.answers = {DialogAnswer::Yes};
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(dialogs.shown, QStringList{u"Question: 此月份有上次關閉時未暫存的帳款資料，是否載入?"_qs});
        QCOMPARE(clerk.shown(clerk.rowOf(u"A003"_qs), Discount), u"300"_qs);
        QVERIFY(QFile::exists(recovery));
        if (run == 1) {
            clerk.click(form.SpeedButton3);
            QVERIFY(!QFile::exists(recovery));
            QCOMPARE(draftValues(file(u"202405.cds"_qs), u"DISCOUNT_AMT").value(u"A003"_qs), u"300"_qs);
        }
    }
}

void TestSheetMonth::onlyRealMonthsOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("named");
    QTest::newRow("month 13") << u"202413"_qs << u"2024/13"_qs;
    QTest::newRow("month 00") << u"202400"_qs << u"2024/00"_qs;
    QTest::newRow("year 0000") << u"000005"_qs << u"0000/05"_qs;
    QTest::newRow("one month digit") << u"20245"_qs << u"2024/5"_qs;
    QTest::newRow("year only") << u"2024"_qs << u"2024/"_qs;
    QTest::newRow("nothing") << QString() << u"空白"_qs;
}

// 開啟 refuses a month that is no month, naming it, and opens nothing: no sheet, no draft.
void TestSheetMonth::onlyRealMonthsOpen()
{
    QFETCH(QString, typed);
    QFETCH(QString, named);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(typed);
    QCOMPARE(dialogs.shown, QStringList{u"Warning: 帳款年月「%1」不是正確的月份，未開啟。請輸入四位數的年與 01 到 12 "
                                        "的月，例如 2024/05。"_qs.arg(named)});
    QCOMPARE(form.ClientDataSet1.RecordCount(), 0);
    QCOMPARE(form.sheetMonth(), QString());
    clerk.press(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(QDir(m_exeDir->path()).entryList(QDir::Files), QStringList{u"connections.ini"_qs});
}

// Records that name no month, typed before a month was opened or kept so in a draft, take the
// month of the sheet they are opened into, and are then changes to save.
void TestSheetMonth::recordsWithoutAMonthTakeTheSheets()
{
    {
        RecordSet draft(u"draft"_qs);
        defineSheetFields(draft, 50);
        draft.CreateDataSet();
        for (const auto& [vendor, month] : {std::pair(u"A001", u""), std::pair(u"A002", u"2024/05")}) {
            draft.Append();
            draft.FieldByName(u"PROVIDER_ID").setAsString(vendor);
            draft.FieldByName(u"ACC_MONTH").setAsString(month);
            draft.FieldByName(u"OSURPLUS").setAsFloat(100);
            draft.Post();
        }
        SaveToFile(draft, file(u"202405.cds"_qs));
    }
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    QCOMPARE(clerk.shown(clerk.rowOf(u"A001"_qs), AccMonth), u"2024/05"_qs);
    QCOMPARE(clerk.shown(clerk.rowOf(u"A002"_qs), AccMonth), u"2024/05"_qs);
    QVERIFY(form.hasUnsavedChanges());

    // Typed into the first sheet of a window, then a month built from the store database.
    Desk fresh(m_exeDir->path(), *m_module);
    QVERIFY(fresh.clerk.showWindow());
    QTest::mouseClick(fresh.form.DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    fresh.clerk.type(u"S9"_qs);
    fresh.clerk.press(Qt::Key_Return);
    fresh.clerk.openMonth(u"202406"_qs);
    QCOMPARE(fresh.form.ClientDataSet1.RecordCount(), 28);
    QVERIFY(fresh.form.ClientDataSet1.Locate(u"STORE_ID", u"S9"));
    QCOMPARE(fresh.form.ClientDataSet1.FieldByName(u"ACC_MONTH").AsString(), u"2024/06"_qs);
    QCOMPARE(fresh.dialogs.shown, QStringList());
}

void TestSheetMonth::secondWindowAsksBeforeReplacingASave_data()
{
    QTest::addColumn<DialogAnswer>("answer");
    QTest::newRow("是 replaces it, the other save kept as a version") << DialogAnswer::Yes;
    QTest::newRow("否 leaves it") << DialogAnswer::No;
}

// Two windows on one folder, both with May open: A saves a discount, then B saves another. B's
// save does not silently take the place of A's.
void TestSheetMonth::secondWindowAsksBeforeReplacingASave()
{
    QFETCH(DialogAnswer, answer);
    saveMay();
    const QString may = file(u"202405.cds"_qs);
    Desk a(m_exeDir->path(), *m_module);
    QVERIFY(a.clerk.showWindow());
    a.clerk.openMonth(u"202405"_qs);
    Desk b(m_exeDir->path(), *m_module);
    QVERIFY(b.clerk.showWindow());
    b.clerk.openMonth(u"202405"_qs);

    QVERIFY(a.clerk.showWindow());
    typeDiscount(a.clerk, u"A001"_qs, u"1"_qs);
    a.clerk.click(a.form.SpeedButton3);
    QVERIFY(b.clerk.showWindow());
    typeDiscount(b.clerk, u"A002"_qs, u"2"_qs);
    b.dialogs.answers = {answer};
    b.clerk.click(b.form.SpeedButton3);

    QCOMPARE(b.dialogs.shown.size(), 1);
    const QString changedAt = draftStamp(answer == DialogAnswer::Yes ? draftVersions(may).front().path : may)
                                  .modified.toLocalTime()
                                  .toString(u"yyyy/MM/dd HH:mm:ss"_qs);
    QCOMPARE(b.dialogs.shown[0], u"Confirm: 暫存檔 %1 已於 %2 被其他視窗或程式變更。是否以畫面上的帳款取代它? "
                                 "被取代的內容會保留為舊版本，可用「還原舊版」取回。"_qs.arg(may, changedAt));
    const QMap<QString, QString> saved = draftValues(may, u"DISCOUNT_AMT");
    QCOMPARE(saved.value(u"A001"_qs), answer == DialogAnswer::Yes ? QString() : u"1"_qs);
    QCOMPARE(saved.value(u"A002"_qs), answer == DialogAnswer::Yes ? u"2"_qs : QString());
    QCOMPARE(b.form.hasUnsavedChanges(), answer != DialogAnswer::Yes);
    if (answer == DialogAnswer::Yes)
        QCOMPARE(draftValues(draftVersions(may).front().path, u"DISCOUNT_AMT").value(u"A001"_qs), u"1"_qs);
}

// Three saves of May keep the two drafts they replaced; 還原舊版 shows them and brings the chosen
// one back as May's sheet, unsaved, and the next 暫存 keeps the draft it replaces in turn.
void TestSheetMonth::keptVersionComesBack()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    for (const QString discount : {u"1"_qs, u"2"_qs, u"3"_qs}) {
        typeDiscount(clerk, u"A001"_qs, discount);
        clerk.click(form.SpeedButton3);
    }
    const QString may = file(u"202405.cds"_qs);
    QCOMPARE(draftVersions(may).size(), std::size_t(2));

    QStringList listed;
    DialogClerk atDialog([&](DraftVersionsDialog& dialog) {
        QTableWidget* table = tableOf(dialog);
        for (int row = 0; row < table->rowCount(); ++row)
            listed << table->item(row, 1)->text() + u' ' + table->item(row, 3)->text();
        doubleClickRow(table, 1); // the older
    });
    clerk.click(form.SpeedButton7);
    QVERIFY(atDialog.acted());
    QVERIFY(!atDialog.leftOpen());
    QCOMPARE(listed, (QStringList{u"27 2"_qs, u"27 1"_qs}));
    QCOMPARE(clerk.shown(clerk.rowOf(u"A001"_qs), Discount), u"1"_qs);
    QCOMPARE(form.StatusUnsaved->text(), u"有變更未暫存"_qs);
    QCOMPARE(form.StatusMonth->text(), u"2024/05 (暫存檔的舊版本)"_qs);
    QCOMPARE(draftValues(may, u"DISCOUNT_AMT").value(u"A001"_qs), u"3"_qs);

    clerk.click(form.SpeedButton3);
    QCOMPARE(draftValues(may, u"DISCOUNT_AMT").value(u"A001"_qs), u"1"_qs);
    QCOMPARE(draftValues(draftVersions(may).front().path, u"DISCOUNT_AMT").value(u"A001"_qs), u"3"_qs);
    QCOMPARE(dialogs.shown, QStringList());
}

QTEST_MAIN(TestSheetMonth)
#include "TestSheetMonth.moc"
