// The window's upload: sheet::SheetUpload, each request under the window's one progress
// dialog, the account's name in the caption and the outcome in the status bar.
#include "FrmZelvo.h"

#include "Dialogs.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "Log.h"
#include "SetupFaults.h"
#include "SheetFields.h"
#include "SheetUpload.h"

#include <QScopeGuard>

using namespace platform;
using namespace sheet;

// The upload, with its outcome kept in the status bar: the count sent, or the message it ended
// with. For a gateway out of reach, the gateway client's own message only names the URL and the
// socket's error: what to check in httpset.ini follows it, in the box and the status bar. A
// httpset.ini changed since it was read counts from this upload on.
void TFormZelvo::uploadReportingResult()
{
    addLogSecret(Ed_Password->text());
    m_module.RereadSettingsIfChanged();
    try {
        SpeedButton2Click();
    } catch (const Abort&) {
        throw;
    } catch (const Failure& e) {
        const bool unreachable = e.message().startsWith(m_module.QueryUrl + u"錯誤的連線: "_qs);
        logLine(gatewayLog(), u"Upload ended: "_qs + e.message());
        m_status->uploadEnded(u"上傳失敗，"_qs + (unreachable ? gatewayUnreachableHint(m_executableDir) : e.message()),
                              m_now());
        if (unreachable)
            throw Notice(e.message() + u"\n\n"_qs + gatewayUnreachableHint(m_executableDir));
        throw;
    }
    m_status->uploadEnded(QString::number(ClientDataSet3.RecordCount()) + u"筆資料上傳完成!"_qs, m_now());
}

void TFormZelvo::SpeedButton2Click()
{
    commitTypedCell();
    if (m_closingUnattended)
        throw Abort();
    int count = 0;
    {
        // One progress for the whole upload: its text follows the request under way, its time
        // runs from the click on.
        OperationProgress progress(this, QString(), m_progressDelayMs);
        // The store codes the upload writes are no change of the clerk's: a sheet saved before
        // stays saved.
        const bool wasSaved = !hasUnsavedChanges();
        const auto keepSaved = qScopeGuard([&] {
            if (wasSaved)
                markSaved();
        });
        // The grid shows the store column as the upload left its field: read-only once the codes
        // are written.
        const auto storeColumn = qScopeGuard([this] {
            try {
                GridColumn& column = DBGrid1->Columns(SheetColumn::StoreId);
                if (column.field())
                    column.setReadOnly(column.field()->ReadOnly());
            } catch (const Failure&) {
            }
        });
        sheet::UploadHost host;
        host.run = [&](const sheet::UploadRequest& request) {
            progress.setTask(request.task);
            waitOn(progress, request.send, request.cancelledMessage);
        };
        // The name is the gateway's text: a caption holds a line of it, and the window system
        // refuses a caption of megabytes by ending the program.
        host.loggedIn = [this](const QString& name) {
            constexpr qsizetype kCaptionChars = 100;
            setWindowTitle(shortened(name, kCaptionChars) + u"登入成功!"_qs);
        };
        host.sendAgain = [&] {
            progress.hideDialog();
            return confirm(u"資料已上傳過是否重新傳送!"_qs) == DialogAnswer::Yes;
        };
        sheet::SheetUpload upload(m_module, ClientDataSet1, CDS_USER, ClientDataSet3);
        count = upload.run({Ed_id->text(), Ed_Password->text(), MaskEdit1->Text(), m_sheetMonth, m_filesDir}, host);
    }
    showInformation(QString::number(count) + u"筆資料上傳完成!"_qs);
}
