#pragma once

#include "DraftFile.h"
#include "FilePlaces.h"
#include "OperationProgress.h"
#include "RecordSet.h"
#include "SheetRules.h"
#include "SheetStatus.h"
#include "StoreDatabase.h"
#include "ui_FrmZelvo.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TDataModHttp;
namespace platform {
class NoticeBanner;
}
namespace sheet {
class SheetEditing;
}

// The main window: the month's payment sheet, opened, saved, filled from a payment batch and
// uploaded to the central database. Its controls (Panel1 to SpeedButton2) are those of
// FrmZelvo.ui, by the names given there.
class TFormZelvo : public QWidget, public Ui::TFormZelvo {
    Q_OBJECT
public:
    // The settings files are looked up in the user's settings folder, then in executableDir
    // (platform::settingsFilePath); the drafts and recovery files go to executableDir, or to the
    // user's data folder when executableDir cannot be written (platform::writableFilesFolder).
    // The upload reaches the central database through module, which outlives the window.
    TFormZelvo(QString executableDir, TDataModHttp& module, QWidget* parent = nullptr);
    ~TFormZelvo() override;

    platform::RecordSet ClientDataSet1{u"ClientDataSet1"_qs};
    platform::RecordSet CDS_USER{u"CDS_USER"_qs};
    platform::RecordSet ClientDataSet3{u"ClientDataSet3"_qs};
    platform::SqlConnection SQLConnection1;
    platform::SqlQuery SQLQuery1{SQLConnection1};

    // Handlers. Each runs to its end or throws: a platform::Failure for the dialog its kind
    // names, platform::Abort when the user has been told already or chose to stop.
    // platform::runHandler() runs them and shows what ended them.
    void FormCreate();
    void ComputePayable();
    void ClientDataSet1BeforePost(platform::RecordSet& set);
    void DBGrid1TitleClick(platform::GridColumn& Column);
    void ClearSortMarkers();
    void DBGrid1KeyPress(QChar key);
    void SpeedButton1Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton2Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();

    // Writes the text of a cell the user is typing in into its field, as the grid does before
    // anything reads, saves, sorts or walks the records (the record is posted by what follows,
    // as usual). Text the field refuses shows the field's message and stops the operation
    // (platform::Abort).
    void commitTypedCell();
    // True when the sheet holds changes not yet saved to a draft: posts, deletions or a record
    // being typed since the sheet was opened, built or saved.
    bool hasUnsavedChanges() const;
    // Before the sheet is replaced or the window closes: asks whether to save the changes to
    // the sheet's own draft first (是 saves, 否 drops them). A sheet of no month has no draft to
    // save to: the clerk is asked whether to drop its records. False when the user cancelled or
    // the save failed (its failure shown); the sheet is then as it was.
    bool saveChangesFirst();
    // Closes the window without a question, as when the session ends, also from within a box
    // or a wait on a peer: no box is shown from then on, a wait under way is cancelled (its
    // handler ends at its next report), unsaved changes go to the recovery file of the sheet's
    // month (sheet::keepRecovery), offered at the next open of that month (for a sheet of no
    // month, at the next open of any month), and the store database is detached. False when
    // the unsaved changes could be kept nowhere.
    bool closeUnattended();
    // The month the sheet belongs to, "yyyy/mm": the month it was opened for, whatever the
    // month edit reads since. Empty while the sheet belongs to no month (nothing opened yet, or
    // a draft that failed to load).
    const QString& sheetMonth() const { return m_sheetMonth; }

    // The month's draft: filesDir(), year and month of the month text, ".cds".
    QString DraftFileName() const;

    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // How long a wait on the store database or the gateway lasts before its progress dialog
    // shows.
    void setProgressDelay(int ms) { m_progressDelayMs = ms; }
    const QString& executableDir() const { return m_executableDir; }
    // Where the drafts and recovery files are.
    const QString& filesDir() const { return m_filesDir; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class PayableFollows final : public platform::RecordSetObserver {
    public:
        explicit PayableFollows(TFormZelvo& form) : m_form(form) {}
        void recordSetReset() override {}
        void rowChanged(int row) override;
        void rowAboutToBeInserted(int) override {}
        void rowInserted(int) override {}
        void rowAboutToBeRemoved(int) override {}
        void rowRemoved(int) override {}
        void currentChanged(int) override {}

    private:
        TFormZelvo& m_form;
        bool m_busy = false;
    };

    // Records kept by field while another sheet is loaded: each value as its text, or none.
    using HeldRecords = std::vector<std::vector<std::optional<QString>>>;

    void installShortcuts();
    void followWidth();
    void markSaved();
    void uploadReportingResult();
    void applySheetPresentation(bool hideStoreColumn);
    QString monthToOpen() const;
    void openSheet(const QString& month, const QString& version = QString());
    platform::DraftStamp loadSheetFile(const QString& path, const QString& month, const HeldRecords& joining);
    HeldRecords recordsWithoutMonth();
    HeldRecords unopenedRecoveryRecords();
    QStringList offerUnopenedRecovery(const QString& month, HeldRecords& joining);
    void appendHeld(const HeldRecords& records, const QString& month);
    bool giveRecordsTheMonth(const QString& month);
    void saveSheetDraft();
    void buildFromStoreDatabase(const QString& month);
    void importPayments();
    void detachWhenSettingsChanged();
    void keptWhileAttaching(const std::function<void()>& open);
    void withProgress(const QString& task, const std::function<void()>& step,
                      const QString& cancelledMessage = QString());
    void waitOn(platform::OperationProgress& progress, const std::function<void()>& step,
                const QString& cancelledMessage);

    QString m_executableDir;
    QString m_filesDir;
    TDataModHttp& m_module;
    // connections.ini as the store database was last attached with.
    platform::SettingsSnapshot m_storeSettings;
    // The month the sheet belongs to (empty: none), and the sheet's change count when it was
    // last opened or saved.
    QString m_sheetMonth;
    std::uint64_t m_savedChanges = 0;
    // Recovery files whose records the sheet holds unsaved: removed once the sheet is saved.
    QStringList m_recoveriesHeld;
    // The month's draft as it was on disk when the sheet was opened or last saved: a save over a
    // draft that has changed since (another window's save) asks first.
    platform::DraftStamp m_draftStamp;
    static constexpr std::uint64_t kNeverSaved = std::numeric_limits<std::uint64_t>::max();
    bool m_closingUnattended = false;
    // The progress of the wait under way, which closeUnattended cancels.
    platform::OperationProgress* m_waiting = nullptr;
    std::function<QDateTime()> m_now = &sheet::currentLocalTime;
    int m_progressDelayMs = platform::OperationProgress::kDefaultDelayMs;
    std::unique_ptr<sheet::SheetStatus> m_status;
    std::unique_ptr<sheet::SheetEditing> m_editing;
    // What the last payment import did, over the grid.
    platform::NoticeBanner* m_notice = nullptr;
    PayableFollows m_payableFollows{*this};
    // The controls kept at the right edge, with their x at the window's made width.
    std::vector<std::pair<QWidget*, int>> m_rightHandSide;
    int m_designWidth = 0;
    int m_uploadResultWidth = 0;
};
