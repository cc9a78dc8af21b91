#pragma once

#include "DraftFile.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QPushButton;
class QTableWidget;

// The kept versions of a month's draft, to bring one back: title "還原暫存檔的舊版本", a table
// of the versions newest first with their time, record count and the totals of 進貨金額, 折讓金額
// and 應付金額 (each version read whole to sum them), and "還原" and "取消". "還原" stays
// disabled until a version is chosen; a double click on a version restores it at once. A version
// that cannot be read shows "無法讀取" (the reason in its tip) and cannot be chosen.
class DraftVersionsDialog : public QDialog {
    Q_OBJECT
public:
    DraftVersionsDialog(const QString& month, const std::vector<platform::DraftVersion>& versions, QWidget* parent);

    // The version chosen, empty while none is.
    QString chosenPath() const;

    // Shows the dialog for month (as the month edit reads, "2024/05") until a version is
    // restored or the dialog cancelled; the path of the version to restore, empty when
    // cancelled.
    static QString choose(QWidget* parent, const QString& month, const std::vector<platform::DraftVersion>& versions);

private:
    void restoreRow(int row);

    QTableWidget* m_table;
    QPushButton* m_restore;
    QStringList m_paths; // by row; empty for a version that cannot be read
};
