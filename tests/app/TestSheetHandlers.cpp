#include "Canaries.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "LogCapture.h"
#include "MakeStoreDb.h"
#include "RecordingDialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

const QString kClosed = u"ClientDataSet1: Cannot perform this operation on a closed dataset."_qs;
const QString kSaveFirst = u"Question: 帳款資料尚未暫存，是否先暫存?"_qs;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Starts an edit of the vendor's record with the discount set; the caller posts or saves it.
void editDiscount(RecordSet& sheet, const char16_t* vendor, double discount)
{
    QVERIFY(sheet.Locate(u"PROVIDER_ID", vendor));
    sheet.Edit();
    sheet.FieldByName(u"DISCOUNT_AMT").setAsFloat(discount);
}

QString value(RecordSet& sheet, const char16_t* vendor, const char16_t* field)
{
    if (!sheet.Locate(u"PROVIDER_ID", vendor))
        return u"<missing>"_qs;
    return sheet.FieldByName(field).AsString();
}

} // namespace

Q_DECLARE_METATYPE(platform::DialogAnswer)

// Opening, saving and importing a month against a real store database, opened embedded.
class TestSheetHandlers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openBuildsSheetFromVendors();
    void openAgainLoadsDraftAndDiscardsEdits();
    void buildAfterAnEarlierOpen();
    void failedBuildLeavesTheSheet();
    void unattendedCloseKeepsChangesForNextOpen_data();
    void unattendedCloseKeepsChangesForNextOpen();
    void saveOfEmptySheetKeepsDraft();
    void saveThatCannotBeWrittenShowsTheError();
    void blankMonthIsRefused();
    void damagedDraftLeavesSheetClosed();
    void unreachableDatabase();
    void importBatch_data();
    void importBatch();
    void importIntoEmptySheet();

private:
    void open(TFormZelvo& form, const QString& month);
    void import(TFormZelvo& form, const QString& pno);

    DemoStoreDb m_store;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    std::unique_ptr<TDataModHttp> m_module; // the windows' gateway module, never configured
};

void TestSheetHandlers::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestSheetHandlers::init()
{
    m_exeDir = executableDirFor(m_store.path(), kStoreCanary);
    QVERIFY(m_exeDir);
    m_module = std::make_unique<TDataModHttp>(m_exeDir->path());
}

void TestSheetHandlers::cleanup()
{
    // Drafts and whatever else a handler wrote next to the executable never hold the store
    // database's password, which only the connection settings do.
    for (const QFileInfo& file : QDir(m_exeDir->path()).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (file.fileName() == u"connections.ini"_qs)
            continue;
        const QByteArray bytes = readAll(file.filePath());
        for (const QByteArray& canary : canaryForms())
            QVERIFY2(!bytes.contains(canary), qPrintable(file.fileName()));
    }
}

void TestSheetHandlers::open(TFormZelvo& form, const QString& month)
{
    form.MaskEdit1->setText(month);
    runHandler([&] { form.SpeedButton1Click(); });
}

void TestSheetHandlers::import(TFormZelvo& form, const QString& pno)
{
    form.ED_PNO->setText(pno);
    runHandler([&] { form.SpeedButton4Click(); });
}

void TestSheetHandlers::openBuildsSheetFromVendors()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_exeDir->path(), *m_module);
    form.setClock([] { return QDateTime(QDate(2024, 6, 3), QTime(9, 8, 7, 6)); });
    open(form, u"202405"_qs);
    QCOMPARE(dialogs.shown, QStringList());

    RecordSet& sheet = form.ClientDataSet1;
    // NULL central numbers are left out, empty ones taken: the statement joins with OR.
    QCOMPARE(sheet.RecordCount(), 27);
    QCOMPARE(value(sheet, u"A010", u"PROVIDER_NAME"), u"<missing>"_qs);
    QCOMPARE(value(sheet, u"A012", u"CENTER_PROVIDERID"), QString());
    // Big5 names arrive intact, trail byte 0x5C and Windows additions included.
    QCOMPARE(value(sheet, u"A001", u"PROVIDER_NAME"), u"許記食品行"_qs);
    QCOMPARE(value(sheet, u"A002", u"PROVIDER_NAME"), u"功成飲料有限公司"_qs);
    QCOMPARE(value(sheet, u"A003", u"PROVIDER_NAME"), u"蓋世調味料行"_qs);
    QCOMPARE(value(sheet, u"A025", u"PROVIDER_NAME"), u"碁峰文具"_qs);
    QCOMPARE(value(sheet, u"A001", u"STORE_ID"), u"0001"_qs);
    QCOMPARE(value(sheet, u"A001", u"ACC_MONTH"), u"2024/05"_qs);
    QCOMPARE(value(sheet, u"A001", u"KEYINTIME"), u"1130603090807 006"_qs);
    QCOMPARE(value(sheet, u"A001", u"OSURPLUS"), QString());
    // Every built record was posted, the last one by the sort.
    QCOMPARE(sheet.State(), DataSetState::Browse);
    QCOMPARE(value(sheet, u"B102", u"TAMT"), u"0"_qs);

    // Sorted ascending by vendor code; columns 0 to 3 and the computed 7 read-only; the store
    // column shown.
    QCOMPARE(form.DBGrid1->Columns(2).Title(), u"▲廠商代號"_qs);
    sheet.First();
    QCOMPARE(sheet.FieldByName(u"PROVIDER_ID").AsString(), u"A001"_qs);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(form.DBGrid1->Columns(i).ReadOnly(), i <= 3 || i == 7); // 應付金額 is computed
    QVERIFY(form.DBGrid1->Columns(0).Visible());
    sheet.Edit();
    QVERIFY_THROWS_EXCEPTION(Failure, sheet.FieldByName(u"PROVIDER_NAME").setAsString(u"x"));
    sheet.Cancel();
}

void TestSheetHandlers::openAgainLoadsDraftAndDiscardsEdits()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, u"202405"_qs);
    import(form, u"P202405001"_qs);
    RecordSet& sheet = form.ClientDataSet1;
    editDiscount(sheet, u"A003", 300.5);
    runHandler([&] { form.SpeedButton3Click(); }); // posts the edit first
    const QString draft = m_exeDir->filePath(u"202405.cds"_qs);
    QVERIFY(QFile::exists(draft));

    // Unsaved work on the screen is discarded by the next open, once the clerk said so.
    sheet.Locate(u"PROVIDER_ID", u"A001");
    sheet.Edit();
    sheet.FieldByName(u"OSURPLUS").setAsFloat(1);
    sheet.Post();
    dialogs.answers = {DialogAnswer::No};
    for (int round = 0; round < 2; ++round) {
        open(form, u"202405"_qs);
        QCOMPARE(dialogs.shown, round == 0 ? QStringList{kSaveFirst} : QStringList());
        dialogs.shown.clear();
        QCOMPARE(sheet.RecordCount(), 27);
        QCOMPARE(value(sheet, u"A001", u"OSURPLUS"), u"12500"_qs);
        QCOMPARE(value(sheet, u"A003", u"TAMT"), u"3000"_qs);
        QCOMPARE(value(sheet, u"A003", u"PROVIDER_NAME"), u"蓋世調味料行"_qs);
        QVERIFY(!form.DBGrid1->Columns(0).Visible());
        QVERIFY(!form.DBGrid1->Columns(8).Visible());
        QCOMPARE(form.DBGrid1->Columns(5).Color(), QColor(255, 255, 0));
        QVERIFY(form.DBGrid1->Columns(3).ReadOnly());
        QVERIFY(!form.DBGrid1->Columns(4).ReadOnly());
    }
    // The sort alternates with every open: ascending, descending, ascending again.
    QCOMPARE(form.DBGrid1->Columns(2).Title(), u"▲廠商代號"_qs);
}

void TestSheetHandlers::buildAfterAnEarlierOpen()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, u"202405"_qs);
    open(form, u"202406"_qs); // no draft: a fresh sheet of June replaces May's
    QCOMPARE(dialogs.shown, QStringList());
    QCOMPARE(form.ClientDataSet1.RecordCount(), 27);
    for (RecordSet& sheet = form.ClientDataSet1; !sheet.Eof(); sheet.Next())
        QCOMPARE(sheet.FieldByName(u"ACC_MONTH").AsString(), u"2024/06"_qs);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(form.DBGrid1->Columns(i).ReadOnly(), i <= 3 || i == 7); // 應付金額 is computed
    QCOMPARE(form.DBGrid1->Columns(2).Title(), u"▼廠商代號"_qs);
}

// A build that fails part way (here the clock fails at the tenth vendor, as a lost
// connection would) leaves the sheet as it was, changes and all, and says so.
void TestSheetHandlers::failedBuildLeavesTheSheet()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, u"202405"_qs);
    RecordSet& sheet = form.ClientDataSet1;
    editDiscount(sheet, u"A003", 300);
    sheet.Post();
    int calls = 0;
    form.setClock([&] {
        if (++calls == 10)
            throw Failure(u"Error reading data from the connection"_qs);
        return QDateTime(QDate(2024, 6, 1), QTime(8, 0));
    });
    dialogs.answers = {DialogAnswer::No};
    LogCapture log;
    open(form, u"202406"_qs);

    QCOMPARE(dialogs.shown,
             QStringList({kSaveFirst, u"Error: 帳款檔未變更: 讀取門市資料庫的廠商資料時中斷。請確認資料庫伺服器仍在運作"
                                      "及 %1 的 [Halvik] Database 正確後，再按「開啟」。詳細原因已記錄在程式的記錄檔"
                                      " zelvo.log."_qs.arg(m_exeDir->filePath(u"connections.ini"_qs))}));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines[0].endsWith(u" / Error reading data from the connection"_qs), qPrintable(log.lines[0]));
    QCOMPARE(sheet.RecordCount(), 27);
    QCOMPARE(value(sheet, u"A003", u"DISCOUNT_AMT"), u"300"_qs);
    QCOMPARE(value(sheet, u"A001", u"ACC_MONTH"), u"2024/05"_qs);
    QVERIFY(form.hasUnsavedChanges());
}

void TestSheetHandlers::unattendedCloseKeepsChangesForNextOpen_data()
{
    QTest::addColumn<DialogAnswer>("answer");
    QTest::addColumn<QString>("discount"); // of A003 after the next open
    QTest::addColumn<bool>("refused");     // an older recovery file beside the draft, read-only
    QTest::newRow("是 takes the changes back") << DialogAnswer::Yes << u"300"_qs << false;
    QTest::newRow("否 drops them") << DialogAnswer::No << u"50"_qs << false;
    QTest::newRow("是, from the data folder") << DialogAnswer::Yes << u"300"_qs << true;
    QTest::newRow("否, from the data folder") << DialogAnswer::No << u"50"_qs << true;
}

// The session ends with changes unsaved: nobody can answer a question, so they are kept beside
// the draft, or in the user's data folder when an older recovery file there cannot be replaced,
// and offered when the month is opened next.
void TestSheetHandlers::unattendedCloseKeepsChangesForNextOpen()
{
    QFETCH(DialogAnswer, answer);
    QFETCH(QString, discount);
    QFETCH(bool, refused);
    const QString recovery = m_exeDir->filePath(u"202405.recovered.cds"_qs);
    QTemporaryDir dataHome;
    QVERIFY(dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const auto keptInDataFolder = [&] {
        QStringList files;
        for (QDirIterator it(dataHome.path(), {u"*.cds"_qs}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            files << it.next();
        return files;
    };
    {
        RecordingDialogs dialogs;
        TFormZelvo form(m_exeDir->path(), *m_module);
        form.show();
        open(form, u"202405"_qs);
        RecordSet& sheet = form.ClientDataSet1;
        editDiscount(sheet, u"A003", 50);
        runHandler([&] { form.SpeedButton3Click(); });
        if (refused) {
            QVERIFY(QFile::copy(m_exeDir->filePath(u"202405.cds"_qs), recovery));
            QVERIFY(QFile::setPermissions(recovery, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        editDiscount(sheet, u"A003", 300);
        sheet.Post();
        QVERIFY(form.closeUnattended());
        QVERIFY(!form.isVisible());
        QCOMPARE(dialogs.shown, QStringList());
        QVERIFY(QFile::exists(recovery));
        QCOMPARE(keptInDataFolder().size(), refused ? 1 : 0);
    }
    RecordingDialogs dialogs;
    dialogs.answers = {answer};
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, u"202405"_qs);
    QCOMPARE(dialogs.shown, QStringList({u"Question: 此月份有上次關閉時未暫存的帳款資料，是否載入?"_qs}));
    QCOMPARE(value(form.ClientDataSet1, u"A003", u"DISCOUNT_AMT"), discount);
    QCOMPARE(form.hasUnsavedChanges(), answer == DialogAnswer::Yes);
    // Taken back, the changes stay on disk until they are saved; dropped, no copy is left.
    QCOMPARE(QFile::exists(recovery), answer == DialogAnswer::Yes);
    QCOMPARE(keptInDataFolder().size(), answer == DialogAnswer::Yes && refused ? 1 : 0);
    qunsetenv("XDG_DATA_HOME");
}

void TestSheetHandlers::saveOfEmptySheetKeepsDraft()
{
    RecordingDialogs dialogs;
    const QString draft = m_exeDir->filePath(u"202405.cds"_qs);
    writeFile(draft, "previous");
    TFormZelvo form(m_exeDir->path(), *m_module);
    form.MaskEdit1->setText(u"202405"_qs);
    runHandler([&] { form.SpeedButton3Click(); });
    QCOMPARE(readAll(draft), QByteArray("previous"));
    QCOMPARE(dialogs.shown, QStringList());
    // A record being typed into a sheet of no month is no sheet of May's either.
    form.ClientDataSet1.Append();
    form.ClientDataSet1.FieldByName(u"PROVIDER_ID").setAsString(u"X");
    runHandler([&] { form.SpeedButton3Click(); });
    QCOMPARE(readAll(draft), QByteArray("previous"));
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(dialogs.shown[0].startsWith(u"Warning: 帳款資料尚未屬於任何月份，未暫存。"_qs));
}

void TestSheetHandlers::saveThatCannotBeWrittenShowsTheError()
{
    // The draft's name is taken by a directory: the save ends through the default error
    // display, the directory stays as it was and no temporary file is left (the lock file of
    // the month's saves stays, as it always does).
    RecordingDialogs dialogs;
    const QString draft = m_exeDir->filePath(u"202405.cds"_qs);
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, u"202405"_qs);
    QVERIFY(QDir().mkdir(draft));
    LogCapture log;
    // Something took the draft's place since the open: asked first, the clerk goes ahead.
    dialogs.answers = {DialogAnswer::Yes};
    runHandler([&] { form.SpeedButton3Click(); });
    QVERIFY(!dialogs.shown.isEmpty() && dialogs.shown.front().startsWith(u"Confirm: 暫存檔 "_qs));
    dialogs.shown.removeFirst();
    // The clerk is told what to set right; the system's reason goes to the log.
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines[0].endsWith(u"Cannot create file \"%1\". %2"_qs.arg(draft, qt_error_string(EISDIR))),
             qPrintable(log.lines[0]));
    QCOMPARE(dialogs.shown, QStringList{u"Error: 無法寫入暫存檔 %1，帳款資料未暫存。請確認資料夾 %2 可以寫入且有足夠"
                                        "的空間，再按「暫存」."_qs.arg(draft, m_exeDir->path())});
    QVERIFY(QFileInfo(draft).isDir());
    QCOMPARE(QDir(m_exeDir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u".202405.cds.lock"_qs, u"connections.ini"_qs}));
    QCOMPARE(form.ClientDataSet1.RecordCount(), 27);
}

// A blank month is no month: 開啟 refuses it and no draft of blanks is ever named.
void TestSheetHandlers::blankMonthIsRefused()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, QString()); // "    /  "
    QCOMPARE(form.ClientDataSet1.RecordCount(), 0);
    runHandler([&] { form.SpeedButton3Click(); });
    QVERIFY(!QFile::exists(m_exeDir->filePath(u"      .cds"_qs)));
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(dialogs.shown[0].startsWith(u"Warning: 帳款年月「空白」不是正確的月份"_qs));
}

void TestSheetHandlers::damagedDraftLeavesSheetClosed()
{
    RecordingDialogs dialogs;
    writeFile(m_exeDir->filePath(u"202405.cds"_qs), "not a draft at all");
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, u"202405"_qs);
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(dialogs.shown[0].startsWith(u"Error: "_qs));
    RecordSet& sheet = form.ClientDataSet1;
    QVERIFY(!sheet.Active());
    QCOMPARE(form.DBGrid1->ColumnCount(), 1);
    QCOMPARE(form.DBGrid1->Columns(0).Title(), QString());

    // 暫存 and 付款匯入 tell the clerk there is no sheet; a title click fails with the closed-set
    // error.
    dialogs.shown.clear();
    runHandler([&] { form.SpeedButton3Click(); });
    import(form, u"P202405001"_qs);
    runHandler([&] { form.DBGrid1TitleClick(form.DBGrid1->Columns(0)); });
    import(form, u"NO-SUCH"_qs);
    const QString noSheet = u"Warning: 畫面上沒有帳款資料 (暫存檔未能開啟)。請先按「開啟」開啟帳款年月。"_qs;
    QCOMPARE(dialogs.shown, QStringList({noSheet, noSheet, u"Error: "_qs + kClosed, noSheet}));

    // A build whose vendor query returns rows fails at the closed set; the read-only step of
    // a build without rows meets the grid's single column.
    dialogs.shown.clear();
    open(form, u"209912"_qs);
    QCOMPARE(dialogs.shown, QStringList({u"Error: "_qs + kClosed}));

    // A month that opens brings the sheet back.
    dialogs.shown.clear();
    QVERIFY(QFile::remove(m_exeDir->filePath(u"202405.cds"_qs)));
    TFormZelvo fresh(m_exeDir->path(), *m_module);
    open(fresh, u"202405"_qs);
    runHandler([&] { fresh.SpeedButton3Click(); });
    open(form, u"202405"_qs);
    QCOMPARE(dialogs.shown, QStringList());
    QCOMPARE(sheet.RecordCount(), 27);
    QCOMPARE(form.DBGrid1->ColumnCount(), 9);
}

void TestSheetHandlers::unreachableDatabase()
{
    RecordingDialogs dialogs;
    writeFile(m_exeDir->filePath(u"connections.ini"_qs),
              "[Halvik]\r\nDatabase=" + m_exeDir->filePath(u"missing/none.fdb"_qs).toUtf8() +
                  "\r\nUser_Name=SYSDBA\r\nPassword=" + kStoreCanary.toUtf8() + "\r\n");
    TFormZelvo form(m_exeDir->path(), *m_module);
    form.ClientDataSet1.Append();
    form.ClientDataSet1.FieldByName(u"PROVIDER_ID").setAsString(u"TYPED");
    form.ClientDataSet1.Post();
    open(form, u"202405"_qs);
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(dialogs.shown[0].startsWith(u"Error: "_qs));
    QVERIFY(!dialogs.shown[0].contains(kStoreCanary));
    // The sheet keeps what it held.
    QCOMPARE(form.ClientDataSet1.RecordCount(), 1);
}

void TestSheetHandlers::importBatch_data()
{
    QTest::addColumn<QString>("pno");
    QTest::addColumn<QStringList>("expected"); // vendor=purchase/payable; "-" for untouched
    QTest::newRow("batch") << u"P202405001"_qs
                           << QStringList({u"A001=12500/12500"_qs, u"A003=3300.5/3000.5"_qs, u"A005=0/0"_qs,
                                           u"A007=8800/8800"_qs, u"A002=-/0"_qs});
    // Two rows for one vendor: the last wins; unreadable amounts count as 0.
    QTest::newRow("duplicates and unreadable")
        << u"P202405002"_qs
        << QStringList({u"A002=2500/2500"_qs, u"A004=0/0"_qs, u"A006=0/0"_qs, u"A008=0/0"_qs, u"A009=750/750"_qs,
                        u"A013=0/0"_qs, u"A001=-/0"_qs});
    QTest::newRow("empty number") << QString() << QStringList({u"A001=999/999"_qs});
    QTest::newRow("number with a quote") << u"P'01"_qs << QStringList({u"A003=4321/4021"_qs});
    QTest::newRow("no such batch") << u"X' OR '1'='1"_qs << QStringList({u"A001=-/0"_qs, u"A003=-/-300"_qs});
}

void TestSheetHandlers::importBatch()
{
    QFETCH(QString, pno);
    QFETCH(QStringList, expected);
    RecordingDialogs dialogs;
    TFormZelvo form(m_exeDir->path(), *m_module);
    open(form, u"202405"_qs);
    RecordSet& sheet = form.ClientDataSet1;
    editDiscount(sheet, u"A003", 300);
    sheet.Post();
    import(form, pno);
    QCOMPARE(dialogs.shown, QStringList());
    for (const QString& e : expected) {
        const QString vendor = e.section(u'=', 0, 0);
        const QString purchase = e.section(u'=', 1).section(u'/', 0, 0);
        const QString payable = e.section(u'/', 1);
        QVERIFY(sheet.Locate(u"PROVIDER_ID", vendor));
        QCOMPARE(sheet.FieldByName(u"OSURPLUS").AsString(), purchase == u"-"_qs ? QString() : purchase);
        QCOMPARE(sheet.FieldByName(u"TAMT").AsString(), payable == u"-"_qs ? QString() : payable);
    }
}

void TestSheetHandlers::importIntoEmptySheet()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_exeDir->path(), *m_module);
    import(form, u"P202405001"_qs);
    QCOMPARE(form.ClientDataSet1.RecordCount(), 0);
    QCOMPARE(dialogs.shown, QStringList());
}

QTEST_MAIN(TestSheetHandlers)
#include "TestSheetHandlers.moc"
