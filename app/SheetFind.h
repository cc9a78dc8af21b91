#pragma once

#include "RecordSet.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLineEdit;

namespace sheet {

// The row of the first stored record after row from, in the set's current order (the order the
// grid shows), wrapping round to row from itself last, whose vendor code (PROVIDER_ID) or name
// (PROVIDER_NAME) contains text, Latin letters in either case; -1 when none does, the text is
// empty or the set is closed. A from outside the stored rows (none current, or a record being
// appended) starts at the first record.
int findVendorRow(platform::RecordSet& set, int from, const QString& text);

} // namespace sheet

// Asks for the text to find, as an input box does: title "尋找廠商", one line, "尋找" (the
// default button) and "取消".
class FindVendorDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindVendorDialog(QWidget* parent);
    QString text() const;
    // Shows the text last looked for, selected, so that typing replaces it.
    void setText(const QString& text);

private:
    QLineEdit* m_edit;
};

// Finding a vendor in the window's sheet. Ctrl+F asks for part of a vendor's code or name and
// makes the next record holding it current; F3 finds the next with the same text. Not found,
// the one handler runner shows "找不到「…」。". Both keys are window shortcuts of window, so a
// modal box in front of it keeps them from running.
class SheetFind : public QObject {
    Q_OBJECT
public:
    // commitTypedCell writes a cell being typed in, as every operation on the records does
    // first, or stops the operation (platform::Abort).
    SheetFind(QWidget& window, platform::RecordSet& sheet, std::function<void()> commitTypedCell);

    // Opens the dialog, window-modal; accepted with a text, finds it.
    void ask();
    // Finds the text last asked for after the current record; asks when none was asked for.
    // Throws the notice when no record holds it.
    void findNext();

private:
    QWidget& m_window;
    platform::RecordSet& m_sheet;
    std::function<void()> m_commitTypedCell;
    QString m_text;
    QPointer<FindVendorDialog> m_dialog;
};
