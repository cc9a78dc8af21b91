#pragma once

#include "DbGrid.h"
#include "MaskEdit.h"
#include "RecordSet.h"
#include "StoreDatabase.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <functional>

// The main window: the month's payment sheet, opened, saved, filled from a payment batch and
// uploaded to the central database.
class TFormZelvo : public QWidget {
    Q_OBJECT
public:
    // executableDir holds the drafts and the settings files.
    explicit TFormZelvo(QString executableDir, QWidget* parent = nullptr);
    ~TFormZelvo() override;

    // Tool row
    QFrame* Panel1;
    QLabel* Label1;
    platform::MaskEdit* MaskEdit1;
    platform::SpeedButton* SpeedButton1;
    platform::SpeedButton* SpeedButton3;
    QLineEdit* ED_PNO;
    platform::SpeedButton* SpeedButton4;
    // Sheet
    QFrame* Panel2;
    platform::DbGrid* DBGrid1;
    // Upload row
    QFrame* Panel3;
    QLabel* Label2;
    QLineEdit* Ed_id;
    QLabel* Label3;
    QLineEdit* Ed_Password;
    platform::SpeedButton* SpeedButton2;

    platform::RecordSet ClientDataSet1{QStringLiteral("ClientDataSet1")};
    platform::RecordSet CDS_USER{QStringLiteral("CDS_USER")};
    platform::RecordSet ClientDataSet3{QStringLiteral("ClientDataSet3")};
    platform::SqlConnection SQLConnection1;
    platform::SqlQuery SQLQuery1{SQLConnection1};

    // Handlers. Each runs to its end or throws: platform::Abort after a message, any other
    // failure for the default error display. runHandler() gives them that treatment.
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
    void closeUnattended();

    // The month's draft: the executable's directory, year and month of the month text, ".cds".
    QString DraftFileName() const;
    // The build time of a record: era year, month, day, hour, minutes, seconds, milliseconds.
    static QString keyInTime(const QDateTime& localTime);

    // Runs a handler: a silent stop ends it quietly, every other failure reaches the default
    // error display. Returns false when the handler did not run to its end.
    static bool runHandler(const std::function<void()>& handler);

    // A step of the upload: writes the store code into every record (column 0 must be writable)
    // and returns the script, the deletion of the store's month followed by one INSERT per
    // record with a payable amount; count tells how many. Bound controls are disabled while it
    // walks the sheet; should it fail, they stay disabled for the caller to enable.
    QStringList buildUploadScript(const QString& storeCode, const QString& month, int& count);

    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    const QString& executableDir() const { return m_executableDir; }

private:
    void buildComponents();
    void applySheetPresentation(bool hideStoreColumn);
    void buildFromStoreDatabase(const QString& month);
    void uploadRecords(const QString& account, const QString& month, const QString& storeCode);

    QString m_executableDir;
    static QDateTime currentLocalTime();
    std::function<QDateTime()> m_now = &currentLocalTime;
};
