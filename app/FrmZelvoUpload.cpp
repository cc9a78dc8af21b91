// The window's upload: the account and earlier-upload checks, the month's script, and the
// month read back to check what the central database holds.
#include "FrmZelvo.h"

#include "Cp950.h"
#include "Dialogs.h"
#include "ExclusiveChange.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "Log.h"
#include "SetupFaults.h"
#include "SheetFields.h"
#include "SheetSendable.h"

#include <QDir>

using namespace platform;
using namespace sheet;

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

// The upload, with its outcome kept in the status bar: the count sent, or the message it ended
// with; for a gateway out of reach, what to check in httpset.ini, since the message shown (the
// gateway client's own) only names the URL and the socket's error.
void TFormZelvo::uploadReportingResult()
{
    addLogSecret(Ed_Password->text());
    try {
        SpeedButton2Click();
    } catch (const Abort&) {
        throw;
    } catch (const Failure& e) {
        const bool unreachable = e.message().startsWith(m_module.QueryUrl + u"錯誤的連線: "_qs);
        logLine(gatewayLog(), u"Upload ended: "_qs + e.message());
        m_status->uploadEnded(u"上傳失敗，"_qs + (unreachable ? gatewayUnreachableHint(m_executableDir) : e.message()),
                              m_now());
        throw;
    }
    m_status->uploadEnded(QString::number(ClientDataSet3.RecordCount()) + u"筆資料上傳完成!"_qs, m_now());
}

void TFormZelvo::SpeedButton2Click()
{
    commitTypedCell();
    const QString account = Ed_id->text();

    // Until the script goes out, a cancelled request leaves the central side as it was.
    const QString notSent = u"已取消上傳：資料尚未送到總部，總部的資料沒有變更。"_qs;
    withProgress(
        u"正在向總部核對帳號…"_qs,
        [&] {
            m_module.OpenRemoteQuery(CDS_USER, u"SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID="_qs +
                                                   gateway::sqlLiteral(account) + u"\r\n"_qs);
        },
        notSent);
    requireAnswer(CDS_USER, m_module.QueryUrl);
    if (CDS_USER.RecordCount() == 0)
        throw Warning(u"帳號輸入錯誤!"_qs);
    CDS_USER.First();
    // An account without a password does not log in: an empty typed password would match it.
    const QString password = CDS_USER.FieldByName(u"PASS_WD").AsString();
    if (password.isEmpty() || Ed_Password->text() != password)
        throw Warning(u"密碼輸入錯誤!"_qs);
    // The name is the gateway's text: a caption holds a line of it, and the window system refuses
    // a caption of megabytes by ending the program.
    constexpr qsizetype kCaptionChars = 100;
    setWindowTitle(shortened(CDS_USER.FieldByName(u"CUST_NAME").AsString(), kCaptionChars) + u"登入成功!"_qs);

    if (!ClientDataSet1.Active() || ClientDataSet1.RecordCount() == 0)
        throw Warning(u"帳款檔未開啟!"_qs);
    // The sheet's own month is the one whose rows are deleted, inserted and read back, and the
    // month typed has to agree, so that the clerk sends the month meant. A sheet typed by hand
    // and never opened goes as the month typed when its records carry that month.
    const QString typed = MaskEdit1->Text();
    const QString month = m_sheetMonth.isEmpty() ? realMonth(typed) : m_sheetMonth;
    const QString openTyped = u"請按「開啟」開啟帳款年月，輸入的資料會併入該月份的帳款。"_qs;
    if (month.isEmpty())
        throw Warning(u"帳款年月(%1)不是正確的月份，資料未上傳! "_qs.arg(typedMonthShown(typed)) + openTyped);
    if (realMonth(typed) != month)
        throw Warning(
            u"帳款檔屬於其他月份(%1)，與帳款年月(%2)不符，資料未上傳! 請把帳款年月改回 %1 再上傳，或按「開啟」開啟 %2。"_qs
                .arg(month, typedMonthShown(typed)));
    const std::string sheetMonth = month.toUtf8().toStdString();
    for (int row = 0; row < ClientDataSet1.RecordCount(); ++row) {
        const RecordSet::RowView record = ClientDataSet1.storedRow(row);
        if (record.isNull(1) || record.bytes(1) != sheetMonth) {
            const QString other = record.isNull(1) ? u"空白"_qs : typedMonthShown(ClientDataSet1.cellText(row, 1));
            const QString mismatch =
                u"帳款檔內有其他月份(%1)的資料，與帳款年月(%2)不符，資料未上傳! "_qs.arg(other, month);
            if (m_sheetMonth.isEmpty())
                throw Warning(mismatch + openTyped);
            throw Warning(mismatch + u"請按「還原舊版」取回 %1 先前暫存的帳款，或移開暫存檔 %2 後重新開啟 %1。"_qs.arg(
                                         month, QDir::toNativeSeparators(draftFileFor(m_executableDir, month))));
        }
    }

    if (const QString unsendable = unsendableText(ClientDataSet1); !unsendable.isEmpty())
        throw Warning(unsendable);

    const QString store = storeKeyOf(CDS_USER.FieldByName(u"CUST_ID").AsString());
    withProgress(
        u"正在向總部查詢本月資料是否已上傳…"_qs,
        [&] {
            m_module.OpenRemoteQuery(ClientDataSet3,
                                     u"SELECT ACC_MONTH,TRN_CODE FROM UNI_PAYTEMP"_qs + storeMonthWhere(store, month));
        },
        notSent);
    requireAnswer(ClientDataSet3, m_module.QueryUrl);
    if (ClientDataSet3.RecordCount() > 0) {
        if (ClientDataSet3.Locate(u"TRN_CODE", u"Y"))
            throw Notice(QString::number(ClientDataSet3.RecordCount()) + u"筆資料已上傳!"_qs);
        if (confirm(u"資料已上傳過是否重新傳送!"_qs) != DialogAnswer::Yes)
            throw Abort();
    }

    uploadRecords(month, store);
}

QByteArray TFormZelvo::buildUploadScript(const QString& storeCode, const QString& month, int& count,
                                         std::vector<std::string>* sentRows)
{
    ExclusiveChange change(ClientDataSet1);
    // The records as they stand now, each visited once: writing the store code may move a
    // record in a set sorted on it.
    const std::vector<RecordSet::Bookmark> records = ClientDataSet1.Bookmarks();
    // The script is written once, in the bytes that are sent: a big sheet's is tens of
    // megabytes, and each line as a text of its own, joined and encoded after, cost copies of
    // all of it. The store's rows of the month are replaced: named by the code the inserted
    // rows carry.
    QByteArray script;
    script.reserve(qsizetype(records.size()) * 256);
    cp950::appendEncoded(script, u"DELETE FROM UNI_PAYTEMP"_qs + storeMonthWhere(storeCode, month) + u";\r\n"_qs);
    gateway::InsertWriter inserts(ClientDataSet1, u"UNI_PAYTEMP"_qs, sheetFieldNames());
    const UploadedRow uploaded(ClientDataSet1);
    count = 0;
    Field& storeId = ClientDataSet1.FieldByName(u"STORE_ID");
    Field& payable = ClientDataSet1.FieldByName(u"TAMT");
    for (const RecordSet::Bookmark record : records) {
        ClientDataSet1.GotoBookmark(record);
        ClientDataSet1.Edit();
        storeId.setAsString(storeCode);
        ClientDataSet1.Post();
        if (numberFromFieldText(payable) != 0) {
            // BuildInsertSql's statement, then ";" on a line of its own.
            inserts.appendTo(script);
            script += ";\r\n";
            ++count;
            if (sentRows)
                sentRows->push_back(uploaded.current());
        }
    }
    ClientDataSet1.First();
    return script;
}

void TFormZelvo::uploadRecords(const QString& month, const QString& storeCode)
{
    // Column 0 is writable only while the store codes are written, however the upload ends.
    // The codes written are no change of the clerk's: a sheet saved before stays saved.
    struct StoreColumnGuard {
        TFormZelvo* form;
        bool wasSaved;
        ~StoreColumnGuard()
        {
            try {
                form->DBGrid1->Columns(0).setReadOnly(true);
            } catch (const Failure&) {
            }
            if (wasSaved)
                form->markSaved();
        }
    };
    DBGrid1->Columns(0).setReadOnly(false);
    StoreColumnGuard guard{this, !hasUnsavedChanges()};

    int count = 0;
    std::vector<std::string> sent;
    QByteArray script = buildUploadScript(storeCode, month, count, &sent);
    if (count == 0)
        throw Warning(u"無資料傳送!"_qs);

    bool acknowledged = false;
    withProgress(u"正在上傳資料到總部…"_qs, [&] { acknowledged = m_module.RunRemoteScript(std::move(script)); });

    withProgress(
        u"正在向總部核對上傳結果…"_qs,
        [&] {
            m_module.OpenRemoteQuery(ClientDataSet3,
                                     u"SELECT * FROM UNI_PAYTEMP"_qs + storeMonthWhere(storeCode, month));
        },
        u"已取消核對：資料已經送出，但尚未核對總部是否已經寫入。請再上傳一次，由上傳時的核對確定總部的資料。"_qs);
    requireAnswer(ClientDataSet3, m_module.QueryUrl, u"資料已經送出，但無法核對總部是否已經寫入"_qs);
    // Success needs both: the gateway took the script, and the month holds what was sent, row
    // for row.
    if (!acknowledged && m_module.LastReply != u"Connection problem!\r\n"_qs && !m_module.LastReply.isEmpty())
        throw Warning(u"資料傳送失敗! 總部沒有回覆上傳成功，總部的回覆:\n"_qs + m_module.shownLastReply());
    if (!acknowledged || ClientDataSet3.RecordCount() != count || !sameRows(ClientDataSet3, std::move(sent)))
        throw Warning(u"資料傳送失敗!"_qs);
    showInformation(QString::number(count) + u"筆資料上傳完成!"_qs);
}
