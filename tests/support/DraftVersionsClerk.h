#pragma once

// The clerk at the dialog of a draft's kept versions, with the mouse and the keys.

#include "DraftVersionsDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>

// The clerk at the versions dialog: acts on it as soon as it shows, from the event loop the
// dialog runs; a dialog the act left open is cancelled, so that a failed check cannot hang.
class DialogClerk {
public:
    explicit DialogClerk(std::function<void(DraftVersionsDialog&)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_watch, &QTimer::timeout, [this] { look(); });
        m_watch.start(0);
    }
    bool acted() const { return m_acted; }
    bool leftOpen() const { return m_leftOpen; }

private:
    void look()
    {
        auto* dialog = qobject_cast<DraftVersionsDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        m_watch.stop();
        m_acted = true;
        m_act(*dialog);
        if (dialog->isVisible()) {
            m_leftOpen = true;
            dialog->reject();
        }
    }

    std::function<void(DraftVersionsDialog&)> m_act;
    QTimer m_watch;
    bool m_acted = false;
    bool m_leftOpen = false;
};

inline QTableWidget* tableOf(DraftVersionsDialog& dialog)
{
    return dialog.findChild<QTableWidget*>();
}

inline QAbstractButton* buttonOf(DraftVersionsDialog& dialog, const QString& text)
{
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

inline QPoint rowPoint(QTableWidget* table, int row)
{
    return table->visualRect(table->model()->index(row, 0)).center();
}

// A double click as the mouse makes it: a click, then a second press that the system reports
// as the double click.
inline void doubleClickRow(QTableWidget* table, int row)
{
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, row));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, row));
}
