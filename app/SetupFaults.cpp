#include "SetupFaults.h"

#include "Dialogs.h"
#include "DraftFile.h"
#include "FilePlaces.h"
#include "IniFile.h"
#include "Log.h"
#include "Progress.h"
#include "SheetAmounts.h"
#include "SheetFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace platform;

namespace sheet {
namespace {

const QString kConnectionsIni = u"connections.ini"_qs;
const QString kConnectionName = u"Halvik"_qs;

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Where the detail went. The clerk's sentences leave their last full stop to the error display,
// which adds one.
QString seeLog()
{
    const QString log = LogFile::currentPath();
    return log.isEmpty() ? u"詳細原因已記錄在程式的記錄檔 zelvo.log"_qs : u"詳細原因已記錄在 "_qs + nativePath(log);
}

// The two folders a settings file is looked for in, as a message names them.
QString settingsFolders(const QString& executableDir)
{
    return u"%1 或 %2"_qs.arg(nativePath(userSettingsFolder()), nativePath(executableDir));
}

// Tells the log the detail, then throws the clerk's sentence.
[[noreturn]] void fail(const QLoggingCategory& category, const QString& told, const QString& detail)
{
    logLine(category, told + u" / "_qs + detail);
    throw SetupFailure(told);
}

} // namespace

ConnectionParams loadStoreConnection(const QString& executableDir)
{
    const QString path = storeConnectionFile(executableDir);
    const QString shown = nativePath(path);
    const QFileInfo info(path);
    if (!info.exists())
        fail(storeLog(),
             u"找不到門市資料庫的連線設定檔 connections.ini (應放在 %1)。請依範本建立此檔，並在 [Halvik] 區段填入 "
             "Database、User_Name 與 Password"_qs.arg(settingsFolders(executableDir)),
             u"no file "_qs + shown);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(storeLog(),
             u"無法讀取門市資料庫的連線設定檔 %1。請讓執行本程式的使用者可以讀取此檔，但不要讓其他使用者讀取"_qs.arg(
                 shown),
             file.errorString());
    file.close();
    ConnectionParams params;
    try {
        params = loadConnectionParams(path, kConnectionName);
    } catch (const Failure& e) {
        // The reader names the key and the value it refused.
        fail(storeLog(), u"門市資料庫的連線設定檔 %1 中 %2，請改正此值"_qs.arg(shown, e.message()), e.message());
    }
    addLogSecret(params.password);
    if (IniFile(path).ReadString(kConnectionName, u"Database", QString()).isNull())
        fail(storeLog(),
             u"門市資料庫的連線設定檔 %1 的 [Halvik] 區段缺少 Database。請填入門市資料庫的位置，例如 "
             "127.0.0.1:/var/lib/firebird/data/store.fdb"_qs.arg(shown),
             u"no Database key in [Halvik] of "_qs + shown);
    return params;
}

void openStoreQuery(SqlQuery& query, const SqlConnection& connection, const QString& executableDir)
{
    const bool wasConnected = connection.Connected();
    try {
        query.Open();
    } catch (const SetupFailure&) {
        throw;
    } catch (const Cancelled&) {
        throw; // the clerk stopped it: not a fault of the settings
    } catch (const ParameterTooLong&) {
        throw; // the value typed, not the settings
    } catch (const Failure& e) {
        const QString ini = nativePath(storeConnectionFile(executableDir));
        // A connection lost since the last query, and not made again, is the server's: the settings
        // served until then.
        if (wasConnected && !connection.Connected())
            fail(storeLog(),
                 u"與門市資料庫的連線中斷，重新連線也失敗。請確認資料庫伺服器仍在運作，再試一次。"_qs + seeLog(),
                 e.message());
        if (!connection.Connected())
            fail(storeLog(),
                 u"無法連線到門市資料庫。請確認資料庫伺服器已啟動，並檢查 %1 的 [Halvik] 區段中 Database、User_Name 與 "
                 "Password 是否正確。"_qs.arg(ini) +
                     seeLog(),
                 e.message());
        fail(storeLog(),
             u"門市資料庫無法執行查詢。請確認 %1 的 [Halvik] Database 指向門市系統的資料庫。"_qs.arg(ini) + seeLog(),
             e.message());
    }
}

void openPaymentQuery(SqlQuery& query, const SqlConnection& connection, const QString& executableDir,
                      const QString& paymentNo)
{
    try {
        openStoreQuery(query, connection, executableDir);
    } catch (const ParameterTooLong& e) {
        logLine(storeLog(),
                u"payment number of %1 characters refused by the store database: "_qs.arg(paymentNo.size()) +
                    e.message());
        // A number pasted by mistake may be long; the message shows its first 40 characters.
        const QString shown = shortened(paymentNo, 41);
        const QString length = e.limit() > 0 ? u" (最多 %1 個英數字)"_qs.arg(e.limit()) : QString();
        throw Warning(u"付款單號「%1」超過門市資料庫付款單號的長度%2，查無此付款單。"_qs.arg(shown, length));
    }
}

void warnUndecodable(const std::vector<UndecodableValue>& values)
{
    constexpr std::size_t kNamed = 10;
    QStringList places;
    for (const UndecodableValue& v : values) {
        const QString place =
            u"廠商 %1 的%2"_qs.arg(shortened(v.vendor, 41), QString::fromUtf16(kSheetFields[v.field].title));
        logLine(storeLog(),
                u"Vendor %1: the store database's %2 is not all code page 950 text; opened as the part that is"_qs.arg(
                    shortened(v.vendor, 41), QString::fromUtf16(kSheetFields[v.field].name)));
        if (std::size_t(places.size()) < kNamed)
            places << place;
    }
    if (values.size() > kNamed)
        places << u"等 %1 處"_qs.arg(values.size());
    showWarning(u"門市資料庫的廠商資料中有無法辨識的文字，已只取可辨識的部分開啟: %1。請在門市系統更正這些資料；"
                "上傳時會送出畫面上的文字。"_qs.arg(places.join(u'、')));
}

void failStoreRead(const Failure& failure, const QString& executableDir)
{
    fail(storeLog(),
         u"帳款檔未變更: 讀取門市資料庫的廠商資料時中斷。請確認資料庫伺服器仍在運作及 %1 的 [Halvik] Database 正確後，"
         "再按「開啟」。"_qs.arg(nativePath(storeConnectionFile(executableDir))) +
             seeLog(),
         failure.message());
}

namespace {

// A field name of a file, as a message or the log shows it: a crafted one may be of any length.
QString shownFieldName(const QString& name)
{
    return u'「' + shortened(name, 41) + u'」'; // its first 40 characters
}

// How the fields of a loaded set differ from the sheet's nine, in order; empty when they do not.
QString differenceFromSheet(RecordSet& set)
{
    const QStringList sheet = sheetFieldNames();
    QStringList names;
    for (int i = 0; i < set.FieldCount(); ++i)
        if (set.Fields(i).Kind() == FieldKind::Data)
            names << set.Fields(i).FieldName();
    if (names == sheet && names.size() == set.FieldCount())
        return {};
    constexpr qsizetype kListed = 3;
    QStringList extra, missing;
    for (const QString& name : std::as_const(names))
        if (!sheet.contains(name) && extra.size() < kListed)
            extra << shownFieldName(name);
    for (const QString& name : sheet)
        if (!names.contains(name) && missing.size() < kListed)
            missing << shownFieldName(name);
    QStringList told;
    if (!extra.isEmpty())
        told << u"多出欄位"_qs + extra.join(u'、');
    if (!missing.isEmpty())
        told << u"缺少欄位"_qs + missing.join(u'、');
    if (told.isEmpty())
        told << u"欄位的種類或順序不同"_qs;
    return told.join(u"，"_qs);
}

} // namespace

DraftStamp loadDraft(RecordSet& set, const QString& path)
{
    DraftStamp stamp;
    try {
        stamp = LoadFromFile(set, path);
    } catch (const DraftFromNewerVersion& e) {
        fail(draftLog(),
             u"暫存檔 %1 是較新版本的本程式所寫，這個版本無法開啟，畫面上沒有帳款資料。請用新版的程式開啟此月份；"
             "此檔沒有損壞，請不要移開或刪除它"_qs.arg(nativePath(path)),
             e.message());
    } catch (const Failure& e) {
        fail(draftLog(),
             u"無法讀取暫存檔 %1，畫面上沒有帳款資料。請確認此檔可以讀取；若檔案已損壞，請將它移開後重新開啟此月份，"
             "帳款將由門市資料庫重新建立"_qs.arg(nativePath(path)),
             e.message());
    }
    // A file of other fields is no sheet of this program's: its names would reach the upload's
    // statements, and its columns the sheet's places.
    if (const QString difference = differenceFromSheet(set); !difference.isEmpty()) {
        const int fields = set.FieldCount();
        set.Close();
        set.fieldDefs().clear();
        fail(draftLog(),
             u"暫存檔 %1 不是本程式的帳款檔 (%2)，未開啟，畫面上沒有帳款資料。請將它移開後重新開啟此月份，"
             "帳款將由門市資料庫重新建立"_qs.arg(nativePath(path), difference),
             u"%1 fields, not the sheet's"_qs.arg(fields));
    }
    // An amount the central side cannot keep would reach it as another number.
    if (const QString outOfBounds = amountOutOfBounds(set); !outOfBounds.isEmpty()) {
        set.Close();
        set.fieldDefs().clear();
        fail(draftLog(),
             u"暫存檔 %1 的金額超出範圍，未開啟，畫面上沒有帳款資料。%2 請按「還原舊版」取回先前暫存的帳款，"
             "或將它移開後重新開啟此月份，帳款將由門市資料庫重新建立"_qs.arg(nativePath(path), outOfBounds),
             u"an amount out of bounds"_qs);
    }
    return stamp;
}

DraftStamp saveDraft(RecordSet& set, const QString& path, const SaveOptions& options)
{
    set.CheckActive();
    try {
        return SaveToFile(set, path, options);
    } catch (const DraftChanged&) {
        throw;
    } catch (const Failure& e) {
        fail(draftLog(),
             u"無法寫入暫存檔 %1，帳款資料未暫存。請確認資料夾 %2 可以寫入且有足夠的空間，再按「暫存」"_qs.arg(
                 nativePath(path), QDir::toNativeSeparators(QFileInfo(path).absolutePath())),
             e.message());
    }
}

QString storeConnectionFile(const QString& executableDir)
{
    return settingsFilePath(executableDir, kConnectionsIni);
}

QString gatewayUnreachableHint(const QString& executableDir)
{
    const QString path = settingsFilePath(executableDir, u"httpset.ini"_qs);
    if (!QFileInfo::exists(path))
        return u"找不到閘道設定檔 httpset.ini (應放在 %1)，已使用預設的 host 127.0.0.1 與 port 80。請依範本建立此檔，"
               "並在 [set] 區段填入中央閘道的 host、port 與 driver。"_qs.arg(settingsFolders(executableDir));
    return u"無法連線到中央閘道。請確認網路與閘道已啟動，並檢查 %1 的 [set] 區段中 host、port 與 driver。"_qs.arg(
        nativePath(path));
}

} // namespace sheet
