#include "SheetUpload.h"

#include "Cp950.h"
#include "ExclusiveChange.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "Log.h"
#include "SheetFields.h"
#include "SheetRules.h"
#include "SheetSendable.h"

#include <QDir>
#include <QScopeGuard>

using namespace platform;

namespace sheet {
namespace {

// An empty reply, or a chain of redirects that ends without one, leaves the set closed: that is
// the gateway's doing, not the sheet's.
// outcome: what the upload leaves behind, as the message says it.
void requireAnswer(const RecordSet& set, const QString& url, const QString& outcome = u"上傳未完成"_qs)
{
    if (set.Active())
        return;
    logLine(gatewayLog(), u"Empty reply to a query for "_qs + set.Name() + u" from "_qs + url);
    throw Warning(u"總部閘道沒有回覆資料 (回覆是空的，或一再轉址)，%1。請確認 httpset.ini 的 [set] 區段中 "
                  "host、port 與 driver 指向總部閘道。"_qs.arg(outcome));
}

} // namespace

SheetUpload::SheetUpload(TDataModHttp& module, RecordSet& sheet, RecordSet& user, RecordSet& checks)
    : m_module(module), m_sheet(sheet), m_user(user), m_checks(checks)
{}

int SheetUpload::run(const UploadOrder& order, const UploadHost& host)
{
    // Until the script goes out, a cancelled request leaves the central side as it was.
    const QString notSent = u"已取消上傳：資料尚未送到總部，總部的資料沒有變更。"_qs;
    host.run({UploadStep::Account, u"正在向總部核對帳號…"_qs, notSent, [&] {
                  m_module.OpenRemoteQuery(m_user, u"SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID="_qs +
                                                       gateway::sqlLiteral(order.account) + u"\r\n"_qs);
              }});
    requireAnswer(m_user, m_module.QueryUrl);
    if (m_user.RecordCount() == 0)
        throw Warning(u"帳號輸入錯誤!"_qs);
    m_user.First();
    // An account without a password does not log in: an empty typed password would match it.
    const QString password = m_user.FieldByName(u"PASS_WD").AsString();
    if (password.isEmpty() || order.password != password)
        throw Warning(u"密碼輸入錯誤!"_qs);
    if (host.loggedIn)
        host.loggedIn(m_user.FieldByName(u"CUST_NAME").AsString());

    if (!m_sheet.Active() || m_sheet.RecordCount() == 0)
        throw Warning(u"帳款檔未開啟!"_qs);
    const QString month = checkedMonth(order);
    if (const QString unsendable = unsendableText(m_sheet); !unsendable.isEmpty())
        throw Warning(unsendable);

    const QString store = storeKeyOf(m_user.FieldByName(u"CUST_ID").AsString());
    host.run({UploadStep::EarlierUpload, u"正在向總部查詢本月資料是否已上傳…"_qs, notSent, [&] {
                  m_module.OpenRemoteQuery(m_checks, u"SELECT ACC_MONTH,TRN_CODE FROM UNI_PAYTEMP"_qs +
                                                         storeMonthWhere(store, month));
              }});
    requireAnswer(m_checks, m_module.QueryUrl);
    if (m_checks.RecordCount() > 0) {
        if (m_checks.Locate(u"TRN_CODE", u"Y"))
            throw Notice(QString::number(m_checks.RecordCount()) + u"筆資料已上傳!"_qs);
        if (!host.sendAgain())
            throw Abort();
    }

    int count = 0;
    std::vector<std::string> sent;
    QByteArray script = uploadScript(m_sheet, store, month, count, &sent);
    if (count == 0)
        throw Warning(u"無資料傳送!"_qs);

    bool acknowledged = false;
    host.run({UploadStep::Script, u"正在上傳資料到總部…"_qs, QString(),
              [&] { acknowledged = m_module.RunRemoteScript(std::move(script)); }});

    host.run(
        {UploadStep::Verification, u"正在向總部核對上傳結果…"_qs,
         u"已取消核對：資料已經送出，但尚未核對總部是否已經寫入。請再上傳一次，由上傳時的核對確定總部的資料。"_qs,
         [&] { m_module.OpenRemoteQuery(m_checks, u"SELECT * FROM UNI_PAYTEMP"_qs + storeMonthWhere(store, month)); }});
    requireAnswer(m_checks, m_module.QueryUrl, u"資料已經送出，但無法核對總部是否已經寫入"_qs);
    // Success needs both: the gateway took the script, and the month holds what was sent, row
    // for row.
    if (!acknowledged && m_module.LastReply != u"Connection problem!\r\n"_qs && !m_module.LastReply.isEmpty())
        throw Warning(u"資料傳送失敗! 總部沒有回覆上傳成功，總部的回覆:\n"_qs + m_module.shownLastReply());
    if (!acknowledged || m_checks.RecordCount() != count || !sameRows(m_checks, std::move(sent)))
        throw Warning(u"資料傳送失敗!"_qs);
    return count;
}

// The sheet's own month is the one whose rows are deleted, inserted and read back, and the
// month typed has to agree, so that the clerk sends the month meant. A sheet typed by hand and
// never opened goes as the month typed when its records carry that month.
QString SheetUpload::checkedMonth(const UploadOrder& order)
{
    const QString& typed = order.typedMonth;
    const QString month = order.sheetMonth.isEmpty() ? realMonth(typed) : order.sheetMonth;
    const QString openTyped = u"請按「開啟」開啟帳款年月，輸入的資料會併入該月份的帳款。"_qs;
    if (month.isEmpty())
        throw Warning(u"帳款年月(%1)不是正確的月份，資料未上傳! "_qs.arg(typedMonthShown(typed)) + openTyped);
    if (realMonth(typed) != month)
        throw Warning(
            u"帳款檔屬於其他月份(%1)，與帳款年月(%2)不符，資料未上傳! 請把帳款年月改回 %1 再上傳，或按「開啟」開啟 %2。"_qs
                .arg(month, typedMonthShown(typed)));
    const std::string sheetMonth = month.toUtf8().toStdString();
    for (int row = 0; row < m_sheet.RecordCount(); ++row) {
        const RecordSet::RowView record = m_sheet.storedRow(row);
        if (record.isNull(SheetColumn::AccMonth) || record.bytes(SheetColumn::AccMonth) != sheetMonth) {
            const QString other = record.isNull(SheetColumn::AccMonth)
                                      ? u"空白"_qs
                                      : typedMonthShown(m_sheet.cellText(row, SheetColumn::AccMonth));
            const QString mismatch =
                u"帳款檔內有其他月份(%1)的資料，與帳款年月(%2)不符，資料未上傳! "_qs.arg(other, month);
            if (order.sheetMonth.isEmpty())
                throw Warning(mismatch + openTyped);
            throw Warning(mismatch + u"請按「還原舊版」取回 %1 先前暫存的帳款，或移開暫存檔 %2 後重新開啟 %1。"_qs.arg(
                                         month, QDir::toNativeSeparators(draftFileFor(order.draftDir, month))));
        }
    }
    return month;
}

QByteArray uploadScript(RecordSet& sheet, const QString& storeCode, const QString& month, int& count,
                        std::vector<std::string>* sentRows)
{
    ExclusiveChange change(sheet);
    Field& storeId = sheet.FieldByName(u"STORE_ID");
    // From here on the store codes are the account's: no longer the clerk's to type, however
    // the upload ends.
    storeId.setReadOnly(false);
    const auto readOnly = qScopeGuard([&] { storeId.setReadOnly(true); });
    // The records as they stand now, each visited once: writing the store code may move a
    // record in a set sorted on it.
    const std::vector<RecordSet::Bookmark> records = sheet.Bookmarks();
    // The script is written once, in the bytes that are sent: a big sheet's is tens of
    // megabytes, and each line as a text of its own, joined and encoded after, cost copies of
    // all of it. The store's rows of the month are replaced: named by the code the inserted
    // rows carry.
    QByteArray script;
    script.reserve(qsizetype(records.size()) * 256);
    cp950::appendEncoded(script, u"DELETE FROM UNI_PAYTEMP"_qs + storeMonthWhere(storeCode, month) + u";\r\n"_qs);
    gateway::InsertWriter inserts(sheet, u"UNI_PAYTEMP"_qs, sheetFieldNames());
    const UploadedRow uploaded(sheet);
    count = 0;
    Field& payable = sheet.FieldByName(u"TAMT");
    for (const RecordSet::Bookmark record : records) {
        sheet.GotoBookmark(record);
        sheet.Edit();
        storeId.setAsString(storeCode);
        sheet.Post();
        if (numberFromFieldText(payable) != 0) {
            // BuildInsertSql's statement, then ";" on a line of its own.
            inserts.appendTo(script);
            script += ";\r\n";
            ++count;
            if (sentRows)
                sentRows->push_back(uploaded.current());
        }
    }
    sheet.First();
    return script;
}

} // namespace sheet
