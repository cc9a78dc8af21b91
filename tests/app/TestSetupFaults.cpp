// The program's surroundings failing it, as the clerk meets them in the real window: each fault
// is told in a Chinese sentence naming the file and the key to set right, and zelvo.log holds the
// technical detail and no password. A settings file set right counts at the next click.

#include "Canaries.h"
#include "ClerkHands.h"
#include "DraftBytes.h"
#include "FileBytes.h"
#include "FilePlaces.h"
#include "FirebirdServer.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "Log.h"
#include "MakeStoreDb.h"
#include "ReplyCases.h"
#include "SetupFaults.h"
#include "SheetFields.h"
#include "SheetRecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <limits>

using namespace platform;

namespace {

enum class Fault {
    ConnectionsMissing,
    ConnectionsUnreadable,
    DatabaseKeyMissing,
    DialectWrong,
    StoreUnreachable,
    DraftUnreadable,
    DraftUnwritable,
    GatewayUnreachable,
    HttpSettingsMissing,
    StoreServerStopped, // after a month was opened through it
    EmptyReply,         // to the account check
    RedirectLoop,       // the account check redirected to itself, again and again
    SaveAfterUnreadableDraft,
    DraftOfNewerVersion,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestSetupFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void faultIsToldAndLogged_data();
    void faultIsToldAndLogged();
    void draftSavedWithItsStamp();

    void paymentNumber_data();
    void paymentNumber();

    void gatewaySettingsCountAtTheNextUpload_data();
    void gatewaySettingsCountAtTheNextUpload();
    void storeSettingsCountAtTheNextQuery();
    void undecodableVendorValue_data();
    void undecodableVendorValue();

    void amountOutOfBoundsFromOutside_data();
    void amountOutOfBoundsFromOutside();

    void windowAnswersWhileAnErrorReplyArrives();

private:
    DemoStoreDb m_store;
    FirebirdServer m_server{kStoreCanary};
};

void TestSetupFaults::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestSetupFaults::faultIsToldAndLogged_data()
{
    QTest::addColumn<Fault>("fault");
    // What the clerk is shown, "<dir>" standing for the executable's folder; for a gateway fault,
    // what the status bar says after the gateway client's own message.
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("logged"); // a part of the technical detail in zelvo.log
    // The folders a settings file is looked for in: the user's settings folder ("<config>"),
    // then the executable's.
    const QString folders = u"<config> 或 <dir>"_qs;

    QTest::newRow("connections.ini missing")
        << Fault::ConnectionsMissing
        << u"Error: 找不到門市資料庫的連線設定檔 connections.ini (應放在 %1)。請依範本建立此檔，並在 [Halvik] "
           "區段填入 Database、User_Name 與 Password."_qs.arg(folders)
        << u"no file <dir>/connections.ini"_qs;
    QTest::newRow("connections.ini unreadable")
        << Fault::ConnectionsUnreadable
        << u"Error: 無法讀取門市資料庫的連線設定檔 <dir>/connections.ini。請讓執行本程式的使用者可以讀取此檔，"
           "但不要讓其他使用者讀取."_qs
        << u"<dir>/connections.ini。請讓執行本程式的使用者可以讀取此檔，但不要讓其他使用者讀取 / "_qs;
    QTest::newRow("Database key missing")
        << Fault::DatabaseKeyMissing
        << u"Error: 門市資料庫的連線設定檔 <dir>/connections.ini 的 [Halvik] 區段缺少 Database。請填入門市資料庫的"
           "位置，例如 127.0.0.1:/var/lib/firebird/data/store.fdb."_qs
        << u"no Database key in [Halvik] of <dir>/connections.ini"_qs;
    QTest::newRow("SQLDialect wrong")
        << Fault::DialectWrong
        << u"Error: 門市資料庫的連線設定檔 <dir>/connections.ini 中 [Halvik] SQLDialect 應為 1、2 或 3，而不是 "
           "4，請改正此值."_qs
        << u"[Halvik] SQLDialect 應為 1、2 或 3，而不是 4"_qs;
    QTest::newRow("store database unreachable")
        << Fault::StoreUnreachable
        << u"Error: 無法連線到門市資料庫。請確認資料庫伺服器已啟動，並檢查 <dir>/connections.ini 的 [Halvik] 區段中 "
           "Database、User_Name 與 Password 是否正確。詳細原因已記錄在 <dir>/zelvo.log."_qs
        << u"<dir>/missing/none.fdb"_qs;
    QTest::newRow("draft unreadable")
        << Fault::DraftUnreadable
        << u"Error: 無法讀取暫存檔 <dir>/202405.cds，畫面上沒有帳款資料。請確認此檔可以讀取；若檔案已損壞，請將它"
           "移開後重新開啟此月份，帳款將由門市資料庫重新建立."_qs
        << u"Cannot load file \"<dir>/202405.cds\""_qs;
    QTest::newRow("draft unwritable")
        << Fault::DraftUnwritable
        << u"Error: 無法寫入暫存檔 <dir>/202405.cds，帳款資料未暫存。請確認資料夾 <dir> 可以寫入且有足夠的"
           "空間，再按「暫存」."_qs
        << u"Cannot create file \"<dir>/202405.cds\""_qs;
    QTest::newRow("gateway unreachable")
        << Fault::GatewayUnreachable
        << u"上傳失敗，無法連線到中央閘道。請確認網路與閘道已啟動，並檢查 <dir>/httpset.ini 的 [set] 區段中 "
           "host、port 與 driver。"_qs
        << u"錯誤的連線: Socket Error # 10061"_qs;
    QTest::newRow("httpset.ini missing")
        << Fault::HttpSettingsMissing
        << u"上傳失敗，找不到閘道設定檔 httpset.ini (應放在 %1)，已使用預設的 host 127.0.0.1 與 port 80。"
           "請依範本建立此檔，並在 [set] 區段填入中央閘道的 host、port 與 driver。"_qs.arg(folders)
        << u"<dir>/httpset.ini cannot be read; the gateway settings are the defaults"_qs;
    // The cause itself, not a setting that served until then.
    QTest::newRow("store server stopped")
        << Fault::StoreServerStopped
        << u"Error: 與門市資料庫的連線中斷，重新連線也失敗。請確認資料庫伺服器仍在運作，再試一次。詳細原因已記錄在 "
           "<dir>/zelvo.log."_qs
        << u"Unable to complete network request to host"_qs;
    const QString noAnswer =
        u"Warning: 總部閘道沒有回覆資料 (回覆是空的，或一再轉址)，上傳未完成。請確認 httpset.ini 的 "
        "[set] 區段中 host、port 與 driver 指向總部閘道。"_qs;
    QTest::newRow("empty reply") << Fault::EmptyReply << noAnswer << u"Empty reply to a query for CDS_USER from"_qs;
    QTest::newRow("redirect loop") << Fault::RedirectLoop << noAnswer << u"Empty reply to a query for CDS_USER from"_qs;
    QTest::newRow("暫存 after a draft that could not be read")
        << Fault::SaveAfterUnreadableDraft
        << u"Warning: 畫面上沒有帳款資料 (暫存檔未能開啟)。請先按「開啟」開啟帳款年月。"_qs
        << u"Cannot load file \"<dir>/202405.cds\""_qs;
    QTest::newRow("draft of a newer version")
        << Fault::DraftOfNewerVersion
        << u"Error: 暫存檔 <dir>/202405.cds 是較新版本的本程式所寫，這個版本無法開啟，畫面上沒有帳款資料。請用新版"
           "的程式開啟此月份；此檔沒有損壞，請不要移開或刪除它."_qs
        << u"written by a newer version of the program (draft format 3"_qs;
}

void TestSetupFaults::faultIsToldAndLogged()
{
    QFETCH(Fault, fault);
    QFETCH(QString, told);
    QFETCH(QString, logged);
    QTemporaryDir exe;
    const QString dir = exe.path();
    told.replace(u"<dir>"_qs, QDir::toNativeSeparators(dir));
    told.replace(u"<config>"_qs, QDir::toNativeSeparators(userSettingsFolder()));
    logged.replace(u"<dir>"_qs, QDir::toNativeSeparators(dir));
    const QString ini = exe.filePath(u"connections.ini"_qs);
    const QString draft = exe.filePath(u"202405.cds"_qs);
    const QString login = u"[Halvik]\r\nUser_Name=SYSDBA\r\nPassword="_qs + kStoreCanary + u"\r\n"_qs;
    switch (fault) {
    case Fault::ConnectionsMissing: break;
    case Fault::ConnectionsUnreadable: QVERIFY(QDir().mkdir(ini)); break; // unreadable even for root
    case Fault::DatabaseKeyMissing: QVERIFY(writeFile(ini, login.toUtf8())); break;
    case Fault::DialectWrong:
        QVERIFY(writeFile(ini, (login + u"Database="_qs + m_store.path() + u"\r\nSQLDialect=4\r\n"_qs).toUtf8()));
        break;
    case Fault::StoreUnreachable:
        QVERIFY(writeFile(ini, (login + u"Database="_qs + exe.filePath(u"missing/none.fdb"_qs)).toUtf8()));
        break;
    case Fault::StoreServerStopped: {
        const QString served = m_server.dir() + u"/stopped.fdb"_qs;
        QFile::remove(served);
        QVERIFY(QFile::copy(m_store.path(), served));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(writeStoreConnection(dir, m_server.database(served), kStoreCanary));
        break;
    }
    default: QVERIFY(writeStoreConnection(dir, m_store.path(), kStoreCanary)); break;
    }
    if (fault == Fault::DraftUnreadable || fault == Fault::SaveAfterUnreadableDraft)
        QVERIFY(writeFile(draft, "not a draft at all"));
    if (fault == Fault::DraftOfNewerVersion) {
        RecordSet sheet(u"ClientDataSet1"_qs);
        for (FieldDef& def : sheetFieldDefs())
            sheet.fieldDefs().add(std::move(def));
        sheet.CreateDataSet();
        SaveToFile(sheet, draft);
        QVERIFY(writeFile(draft, rewritten(readFile(draft), 3, 3)));
    }
    // The gateway's account check: an empty reply, or redirects to itself until the client stops.
    std::unique_ptr<ScriptedServer> gateway;
    if (fault == Fault::EmptyReply)
        gateway = std::make_unique<ScriptedServer>(QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    if (fault == Fault::RedirectLoop)
        gateway = std::make_unique<ScriptedServer>(
            QList<QByteArray>(HttpClient::kMaxRedirects + 1, redirectReply("302 Found", "/Tirno/ado/index.php")));
    const quint16 closed = closedPort();
    if (fault != Fault::HttpSettingsMissing)
        QVERIFY(
            writeFile(exe.filePath(u"httpset.ini"_qs), "[set]\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(closed) +
                                                           "\r\npassword=" + kGatewayCanary.toUtf8() + "\r\n"));

    LogFile log(exe.filePath(u"zelvo.log"_qs));
    TDataModHttp module(dir, HttpTimeouts{5000, 5000, 2000, 4000});
    module.DataModuleCreate();
    module.QueryUrl.replace(u"127.0.0.1:80/"_qs, u"127.0.0.1:%1/"_qs.arg(closed));
    if (gateway)
        module.QueryUrl = QString::fromLatin1(gateway->url("/Tirno/ado/index.php"));
    Desk desk(dir, module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());

    switch (fault) {
    case Fault::DraftUnwritable:
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(dialogs.shown, QStringList());
        QVERIFY(QDir().mkdir(draft));
        // Something took the draft's place since the open: the clerk is asked first.
        dialogs.answers = {DialogAnswer::Yes};
        clerk.click(form.SpeedButton3);
        QVERIFY(!dialogs.shown.isEmpty() && dialogs.shown.front().startsWith(u"Confirm: 暫存檔 "_qs));
        dialogs.shown.removeFirst();
        break;
    case Fault::StoreServerStopped:
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(dialogs.shown, QStringList());
        m_server.stop();
        clerk.openMonth(u"202406"_qs);
        break;
    case Fault::SaveAfterUnreadableDraft:
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(dialogs.shown.size(), 1);
        dialogs.shown.clear();
        clerk.click(form.SpeedButton3);
        break;
    case Fault::EmptyReply:
    case Fault::RedirectLoop:
    case Fault::GatewayUnreachable:
    case Fault::HttpSettingsMissing:
        clerk.typeInto(form.Ed_id, u"S001"_qs);
        clerk.typeInto(form.Ed_Password, kGatewayCanary);
        clerk.click(form.SpeedButton2);
        if (gateway)
            break;
        // The gateway client's own message, as it stands, then what to set right, in the box and
        // in the status bar.
        QCOMPARE(dialogs.shown, QStringList{u"Message: "_qs + module.QueryUrl +
                                            u"錯誤的連線: Socket Error # 10061\r\nConnection refused\n\n"_qs +
                                            told.section(u'，', 1)});
        dialogs.shown = QStringList{form.StatusUpload->text().section(u' ', 3)};
        break;
    default: clerk.openMonth(u"202405"_qs); break;
    }
    QCOMPARE(dialogs.shown, QStringList{told});

    const QByteArray written = readFile(log.path());
    QVERIFY2(written.contains(logged.toUtf8()), written.constData());
    for (const QByteArray& canary : canaryForms())
        QVERIFY2(!written.contains(canary), written.constData());
}

void TestSetupFaults::paymentNumber_data()
{
    QTest::addColumn<bool>("storeDb"); // false: Database names an empty database, no store's
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("told");         // "<dir>" standing for the executable's folder
    QTest::addColumn<QString>("purchaseA001"); // after the import; empty: none

    // PAY_MASTER.PNO takes 12 bytes.
    QTest::newRow("too long")
        << true << u"P2024050010001"_qs
        << u"Warning: 付款單號「P2024050010001」超過門市資料庫付款單號的長度 (最多 12 個英數字)，查無此付款單。"_qs
        << QString();
    QTest::newRow("much too long, shown cut")
        << true << QString(60, u'9')
        << u"Warning: 付款單號「"_qs + QString(40, u'9') +
               u"…」超過門市資料庫付款單號的長度 (最多 12 個英數字)，查無此付款單。"_qs
        << QString();
    // Code page 950 bytes in the column: a Chinese character takes two of them.
    QTest::newRow("Chinese, too long in the database's bytes")
        << true << u"付款一二三四五六"_qs
        << u"Warning: 付款單號「付款一二三四五六」超過門市資料庫付款單號的長度 (最多 12 個英數字)，查無此付款單。"_qs
        << QString();
    QTest::newRow("a batch") << true << u"P202405001"_qs << QString() << u"12500"_qs;
    QTest::newRow("no such batch, of the column's length") << true << u"P20240500199"_qs << QString() << QString();
    QTest::newRow("no store database")
        << false << u"P2024050010001"_qs
        << u"Error: 門市資料庫無法執行查詢。請確認 <dir>/connections.ini 的 [Halvik] Database 指向門市系統的資料庫。"
           "詳細原因已記錄在 <dir>/zelvo.log."_qs
        << QString();
}

// The clerk types a payment number and clicks 付款匯入: one too long for the store database is
// told as such, not as a fault of the settings; a settings fault still is one.
void TestSetupFaults::paymentNumber()
{
    QFETCH(bool, storeDb);
    QFETCH(QString, typed);
    QFETCH(QString, told);
    QFETCH(QString, purchaseA001);
    QTemporaryDir exe;
    const QString dir = exe.path();
    told.replace(u"<dir>"_qs, QDir::toNativeSeparators(dir));
    QString database = m_store.path();
    if (!storeDb) {
        database = exe.filePath(u"empty.fdb"_qs);
        const QString failure = makeEmptyDb(database);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QVERIFY(writeStoreConnection(dir, database, kStoreCanary));
    LogFile log(exe.filePath(u"zelvo.log"_qs));
    TDataModHttp module(dir);
    Desk desk(dir, module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    if (storeDb) {
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(dialogs.shown, QStringList());
    }

    clerk.typeInto(form.ED_PNO, QString()); // the click that gives it the keyboard
    clerk.type(typed);                      // Chinese as an input method sends it
    QCOMPARE(form.ED_PNO->text(), typed);
    clerk.click(form.SpeedButton4);

    QCOMPARE(dialogs.shown, told.isEmpty() ? QStringList() : QStringList{told});
    if (storeDb) {
        QVERIFY(form.ClientDataSet1.Locate(u"PROVIDER_ID", u"A001"_qs));
        QCOMPARE(form.ClientDataSet1.FieldByName(u"OSURPLUS").AsString(), purchaseA001);
    }
}

void TestSetupFaults::draftSavedWithItsStamp()
{
    // The window's save and load hand back the draft's stamp; saved with a stamp the draft no longer
    // has, the save's own failure reaches the window, to ask the clerk; a previous version that
    // cannot be kept is told as a draft that cannot be written.
    QTemporaryDir exe;
    QVERIFY(exe.isValid());
    const QString path = exe.filePath(u"202405.cds"_qs);
    RecordSet set(u"ClientDataSet1"_qs);
    defineSheetFields(set);
    set.CreateDataSet();
    SaveOptions options;
    options.keepVersions = 10;
    DraftStamp seen = sheet::saveDraft(set, path, options);
    QCOMPARE(seen, draftStamp(path));
    QCOMPARE(sheet::loadDraft(set, path), seen);

    RecordSet other(u"ClientDataSet1"_qs);
    defineSheetFields(other);
    other.CreateDataSet();
    other.Append();
    other.Post();
    SaveToFile(other, path);
    options.expected = &seen;
    QString changed;
    try {
        sheet::saveDraft(set, path, options);
    } catch (const DraftChanged& e) {
        QCOMPARE(e.current(), draftStamp(path));
        changed = e.message();
    }
    QVERIFY2(changed.contains(u"被其他視窗變更"_qs), qPrintable(changed));

    seen = draftStamp(path);
    QVERIFY(writeFile(draftHistoryDir(path), "not a folder"));
    QString told;
    try {
        sheet::saveDraft(set, path, options);
    } catch (const sheet::SetupFailure& e) {
        told = e.message();
    }
    QCOMPARE(told, u"無法寫入暫存檔 %1，帳款資料未暫存。請確認資料夾 %2 可以寫入且有足夠的空間，再按「暫存」"_qs.arg(
                       QDir::toNativeSeparators(path), QDir::toNativeSeparators(exe.path())));
    QCOMPARE(draftStamp(path), seen);
}

void TestSetupFaults::gatewaySettingsCountAtTheNextUpload_data()
{
    // Where the corrected httpset.ini is put: over the one next to the executable, or in the
    // user's settings folder, which comes first.
    QTest::addColumn<bool>("inUserFolder");
    QTest::newRow("edited next to the executable") << false;
    QTest::newRow("put in the user's settings folder") << true;
}

// The clerk uploads to a gateway out of reach, is told what to check in httpset.ini, sets it
// right and clicks 上傳 again, the window still open: the second upload goes where the file now
// says.
void TestSetupFaults::gatewaySettingsCountAtTheNextUpload()
{
    QFETCH(bool, inUserFolder);
    QTemporaryDir exe, config;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString dir = exe.path();
    const QByteArray refused = "<RESULT>no such account</RESULT>";
    ScriptedServer gateway({"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(refused.size()) +
                            "\r\nConnection: close\r\n\r\n" + refused});
    const auto settings = [](quint16 port) {
        return "[set]\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(port) +
               "\r\npassword=" + kGatewayCanary.toUtf8() + "\r\n";
    };
    QVERIFY(writeFile(exe.filePath(u"httpset.ini"_qs), settings(closedPort())));
    TDataModHttp module(dir, HttpTimeouts{5000, 5000, 2000, 4000});
    module.DataModuleCreate();
    Desk desk(dir, module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.typeInto(form.Ed_id, u"S001"_qs);
    clerk.typeInto(form.Ed_Password, kGatewayCanary);
    clerk.click(form.SpeedButton2);
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY2(dialogs.shown[0].contains(u"錯誤的連線: "_qs) && dialogs.shown[0].contains(u"httpset.ini 的 [set]"_qs),
             qPrintable(dialogs.shown[0]));

    const QString corrected =
        inUserFolder ? QDir(config.path()).filePath(u"zelvo/httpset.ini"_qs) : exe.filePath(u"httpset.ini"_qs);
    QVERIFY(QDir().mkpath(QFileInfo(corrected).path()));
    QVERIFY(writeFile(corrected, settings(gateway.port())));
    clerk.click(form.SpeedButton2);
    QCOMPARE(gateway.requests().size(), 1);
    QVERIFY2(gateway.requests()[0].startsWith("POST /Tirno/ado/index.php?"), gateway.requests()[0].constData());
    QCOMPARE(dialogs.shown.size(), 2);
    QVERIFY2(dialogs.shown[1].contains(u"no such account"_qs), qPrintable(dialogs.shown[1]));
}

// The store database attached, connections.ini is changed to name another database: the next
// query reads that one, with no restart.
void TestSetupFaults::storeSettingsCountAtTheNextQuery()
{
    QTemporaryDir exe;
    const QString dir = exe.path();
    QVERIFY(writeStoreConnection(dir, m_store.path(), kStoreCanary));
    TDataModHttp module(dir);
    Desk desk(dir, module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    QCOMPARE(dialogs.shown, QStringList());
    QVERIFY(form.SQLConnection1.Connected());

    const QString other = exe.filePath(u"empty.fdb"_qs);
    const QString failure = makeEmptyDb(other);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(writeStoreConnection(dir, other, kStoreCanary));
    clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    clerk.click(form.SpeedButton4);
    QCOMPARE(dialogs.shown,
             QStringList{u"Error: 門市資料庫無法執行查詢。請確認 %1 的 [Halvik] Database 指向門市系統的資料庫。"
                         "詳細原因已記錄在程式的記錄檔 zelvo.log."_qs.arg(exe.filePath(u"connections.ini"_qs))});
    // Nothing of the first database was imported.
    QVERIFY(form.ClientDataSet1.Locate(u"PROVIDER_ID", u"A001"_qs));
    QCOMPARE(form.ClientDataSet1.FieldByName(u"OSURPLUS").AsString(), QString());
}

void TestSetupFaults::undecodableVendorValue_data()
{
    QTest::addColumn<QString>("damage"); // statements run on a copy of the demo store database
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("opened"); // the value as the sheet holds it
    QTest::addColumn<QString>("told");   // the places the warning names
    QTest::addColumn<QString>("logged");

    // 許記 is B3 5C B0 4F, 功成 A5 5C A6 A8.
    QTest::newRow("a lead byte cut off at the end")
        << u"UPDATE PROVIDER SET PROVIDER_NAME = x'B35CB04FB3' WHERE PROVIDER_ID = 'A001';"_qs << u"A001"_qs
        << u"PROVIDER_NAME"_qs << u"許記"_qs << u"廠商 A001 的廠商名稱"_qs
        << u"Vendor A001: the store database's PROVIDER_NAME is not all code page 950 text"_qs;
    QTest::newRow("a user-defined character")
        << u"UPDATE PROVIDER SET PROVIDER_NAME = x'FA40A55CA6A8' WHERE PROVIDER_ID = 'A002';"_qs << u"A002"_qs
        << u"PROVIDER_NAME"_qs << u"功成"_qs << u"廠商 A002 的廠商名稱"_qs
        << u"Vendor A002: the store database's PROVIDER_NAME is not all code page 950 text"_qs;
    QTest::newRow("the byte FF in the central number")
        << u"UPDATE PROVIDER SET CENTER_PROVIDERID = x'4331FF' WHERE PROVIDER_ID = 'A003';"_qs << u"A003"_qs
        << u"CENTER_PROVIDERID"_qs << u"C1"_qs << u"廠商 A003 的聯合廠編"_qs
        << u"Vendor A003: the store database's CENTER_PROVIDERID is not all code page 950 text"_qs;
    QTest::newRow("two vendors") << u"UPDATE PROVIDER SET PROVIDER_NAME = x'B35CB04FB3' WHERE PROVIDER_ID = 'A001';"
                                    "UPDATE PROVIDER SET PROVIDER_NAME = x'FA40A55CA6A8' WHERE PROVIDER_ID = 'A002';"_qs
                                 << u"A002"_qs << u"PROVIDER_NAME"_qs << u"功成"_qs
                                 << u"廠商 A001 的廠商名稱、廠商 A002 的廠商名稱"_qs
                                 << u"Vendor A001: the store database's PROVIDER_NAME"_qs;
}

// A vendor's value that is not all code page 950 in the store database opens the month as far as
// it is text, with a warning naming the vendor and the column; the log names them too.
void TestSetupFaults::undecodableVendorValue()
{
    QFETCH(QString, damage);
    QFETCH(QString, vendor);
    QFETCH(QString, column);
    QFETCH(QString, opened);
    QFETCH(QString, told);
    QFETCH(QString, logged);
    QTemporaryDir exe;
    const QString database = exe.filePath(u"store.fdb"_qs);
    QVERIFY(QFile::copy(m_store.path(), database));
    const QString damaged = runOnStoreDb(database, damage);
    QVERIFY2(damaged.isEmpty(), qPrintable(damaged));
    QVERIFY(writeStoreConnection(exe.path(), database, kStoreCanary));
    LogFile log(exe.filePath(u"zelvo.log"_qs));
    TDataModHttp module(exe.path());
    Desk desk(exe.path(), module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);

    QCOMPARE(dialogs.shown,
             QStringList{u"Warning: 門市資料庫的廠商資料中有無法辨識的文字，已只取可辨識的部分開啟: "_qs + told +
                         u"。請在門市系統更正這些資料；上傳時會送出畫面上的文字。"_qs});
    QCOMPARE(form.ClientDataSet1.RecordCount(), 27);
    QVERIFY(form.ClientDataSet1.Locate(u"PROVIDER_ID", vendor));
    QCOMPARE(form.ClientDataSet1.FieldByName(column).AsString(), opened);
    const QByteArray written = readFile(log.path());
    QVERIFY2(written.contains(logged.toUtf8()), written.constData());
}

void TestSetupFaults::amountOutOfBoundsFromOutside_data()
{
    QTest::addColumn<QString>("bankIo");     // A001's in batch P202405001; empty: not changed
    QTest::addColumn<double>("draftAmount"); // A001's 進貨金額 in May's draft; 0: no draft
    QTest::addColumn<QString>("told");
    const QString bound =
        u"超出範圍，未接受! 金額必須在 -9,999,999,999,999.99 與 9,999,999,999,999.99 之間: 總部 "
        "UNI_PAYTEMP 的金額欄位為 DOUBLE PRECISION，只能準確保存 15 位數字 (13 位整數與 2 位小數)。"_qs;
    QTest::newRow("imported 1e300") << u"1E300"_qs << 0.0
                                    << u"Warning: 廠商 A001「許記食品行」的進貨金額 1E300 "_qs + bound;
    QTest::newRow("imported 15 digits") << u"-123456789012345"_qs << 0.0
                                        << u"Warning: 廠商 A001「許記食品行」的進貨金額 -123456789012345 "_qs + bound;
    const QString draftRefused = u"Error: 暫存檔 <dir>/202405.cds 的金額超出範圍，未開啟，畫面上沒有帳款資料。"_qs;
    const QString draftAdvice =
        u" 請按「還原舊版」取回先前暫存的帳款，或將它移開後重新開啟此月份，帳款將由門市資料庫重新建立."_qs;
    QTest::newRow("a draft's 1e300") << QString() << 1e300
                                     << draftRefused + u"廠商 A001「許記食品行」的進貨金額 1E300 "_qs + bound +
                                            draftAdvice;
    QTest::newRow("a draft's infinity") << QString() << std::numeric_limits<double>::infinity()
                                        << draftRefused + u"廠商 A001「許記食品行」的進貨金額 無法表示的數值 "_qs +
                                               bound + draftAdvice;
}

// Amounts that reach the sheet from the store database or a draft have the central columns'
// bounds as typed ones do: the import stops at the vendor, the draft is not opened.
void TestSetupFaults::amountOutOfBoundsFromOutside()
{
    QFETCH(QString, bankIo);
    QFETCH(double, draftAmount);
    QFETCH(QString, told);
    QTemporaryDir exe;
    told.replace(u"<dir>"_qs, QDir::toNativeSeparators(exe.path()));
    const QString database = exe.filePath(u"store.fdb"_qs);
    QVERIFY(QFile::copy(m_store.path(), database));
    if (!bankIo.isEmpty()) {
        const QString changed = runOnStoreDb(
            database,
            u"UPDATE PAY_MASTER SET BANK_IO = '%1' WHERE PNO = 'P202405001' AND PROVIDER_ID = 'A001';"_qs.arg(bankIo));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }
    if (draftAmount != 0) {
        RecordSet draft(u"ClientDataSet1"_qs);
        for (FieldDef& def : sheetFieldDefs())
            draft.fieldDefs().add(std::move(def));
        draft.CreateDataSet();
        draft.Append();
        draft.FieldByName(u"ACC_MONTH").setAsString(u"2024/05"_qs);
        draft.FieldByName(u"PROVIDER_ID").setAsString(u"A001"_qs);
        draft.FieldByName(u"PROVIDER_NAME").setAsString(u"許記食品行"_qs);
        draft.FieldByName(u"OSURPLUS").setAsFloat(draftAmount);
        draft.Post();
        SaveToFile(draft, exe.filePath(u"202405.cds"_qs));
    }
    QVERIFY(writeStoreConnection(exe.path(), database, kStoreCanary));
    TDataModHttp module(exe.path());
    Desk desk(exe.path(), module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    if (!bankIo.isEmpty()) {
        QCOMPARE(dialogs.shown, QStringList());
        clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
        clerk.click(form.SpeedButton4);
    }
    QCOMPARE(dialogs.shown, QStringList{told});
    for (RecordSet& sheet = form.ClientDataSet1; sheet.Active() && !sheet.Eof(); sheet.Next())
        QVERIFY(std::isfinite(sheet.FieldByName(u"TAMT").AsFloat()) &&
                std::fabs(sheet.FieldByName(u"OSURPLUS").AsFloat()) < 1e13);
}

// The gateway answers the account check with an error reply of 50 MB: the window repaints and
// answers input at least every 100 ms from the click to the message, and the message shows a
// page of the reply.
void TestSetupFaults::windowAnswersWhileAnErrorReplyArrives()
{
    QTemporaryDir exe;
    QVERIFY(writeStoreConnection(exe.path(), m_store.path(), kStoreCanary));
    ScriptedServer gateway(
        {"HTTP/1.0 200 OK\r\n\r\n<RESULT>" + QByteArray("error text ").repeated(50 * 1024 * 1024 / 11)});
    TDataModHttp module(exe.path());
    module.DataModuleCreate();
    module.QueryUrl = QString::fromLatin1(gateway.url("/Tirno/ado/index.php"));
    Desk desk(exe.path(), module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.typeInto(form.Ed_id, u"S001"_qs);
    clerk.typeInto(form.Ed_Password, u"1234"_qs);

    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    heartbeat.start();
    clerk.click(form.SpeedButton2);
    heartbeat.stop();
    longest = std::max(longest, clock.elapsed() - last);

    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY2(dialogs.shown[0].startsWith(u"Error: <RESULT>error text error text"_qs),
             qPrintable(dialogs.shown[0].left(80)));
    QVERIFY(dialogs.shown[0].size() < TDataModHttp::kShownChars + 20);
    QVERIFY2(longest <= 100, qPrintable(u"the window did not answer for %1 ms"_qs.arg(longest)));
}

QTEST_MAIN(TestSetupFaults)
#include "TestSetupFaults.moc"
