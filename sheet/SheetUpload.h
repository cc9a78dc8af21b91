#pragma once

#include "RecordSet.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class TDataModHttp;

// The upload of a sheet's month to the central database, without a window: the account check,
// the check for an earlier upload of the month, the script that replaces the store's rows of
// the month, and the month read back and compared row for row with what was sent.
namespace sheet {

// The requests of an upload, in the order they go out.
enum class UploadStep { Account, EarlierUpload, Script, Verification };

struct UploadRequest {
    UploadStep step;
    // What is being done, as a sentence for a progress dialog ("正在上傳資料到總部…").
    QString task;
    // What a cancel of this request leaves behind, where the request alone cannot tell; empty:
    // the request's own message says it.
    QString cancelledMessage;
    std::function<void()> send;
};

// What an upload asks of whoever runs it: a window shows the progress and asks the clerk, a
// program without one sends as asked.
struct UploadHost {
    // Runs request.send(). A request the clerk cancelled (platform::Cancelled) ends the upload,
    // with request.cancelledMessage when it has one.
    std::function<void(const UploadRequest& request)> run;
    // The account and password checked out; name is the store's name as the central database
    // holds it. May be left empty.
    std::function<void(const QString& name)> loggedIn;
    // The month was uploaded before and not yet taken over: whether to replace it.
    std::function<bool()> sendAgain;
};

// Who uploads which month.
struct UploadOrder {
    QString account;
    QString password;
    QString typedMonth; // the month as typed, "yyyy/mm"
    QString sheetMonth; // the month the sheet was opened for; empty for a sheet never opened
    QString draftDir;   // where the month's draft is kept: named when the sheet cannot be sent
};

class SheetUpload {
public:
    // The sheet goes through module; user receives the account's row, checks the earlier
    // upload's and the verification's rows.
    SheetUpload(TDataModHttp& module, platform::RecordSet& sheet, platform::RecordSet& user,
                platform::RecordSet& checks);

    // Uploads the sheet: returns how many records were sent, each of which the central database
    // now holds as sent. Every other ending throws: platform::Warning or platform::Notice with
    // the message for the clerk (a refused account, a sheet of another month, an earlier upload
    // already taken over, nothing to send, a month that does not read back as sent), a
    // request's own failure, platform::Cancelled, or platform::Abort when the host declined to
    // send again. Every record of the sheet carries the store code from the script on, whatever
    // follows, and the store field is read-only from then on.
    int run(const UploadOrder& order, const UploadHost& host);

private:
    QString checkedMonth(const UploadOrder& order);

    TDataModHttp& m_module;
    platform::RecordSet& m_sheet;
    platform::RecordSet& m_user;
    platform::RecordSet& m_checks;
};

// The script of an upload: writes the store code into every record once, in the current order,
// and returns the deletion of the store's month followed by one INSERT per record with a
// payable amount, each line ended by CR LF, in the code page 950 bytes RunRemoteScript sends;
// count tells how many INSERTs. Bound controls follow once, when the walk ends, however it
// ends; the store field is read-only afterwards, however it ends. sentRows, when given,
// receives what the verification compares of each record sent.
QByteArray uploadScript(platform::RecordSet& sheet, const QString& storeCode, const QString& month, int& count,
                        std::vector<std::string>* sentRows = nullptr);

} // namespace sheet
