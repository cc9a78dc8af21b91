#pragma once

// The window driven as a clerk drives it: mouse clicks and key presses on the real widgets,
// read back from what the grid shows.

#include "FrmZelvo.h"
#include "RecordingDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

class ClerkHands {
public:
    explicit ClerkHands(TFormZelvo& form) : m_form(form) {}

    // Shows the window and waits until it has the keyboard.
    bool showWindow()
    {
        m_form.show();
        m_form.activateWindow();
        return QTest::qWaitForWindowActive(&m_form);
    }

    // Types the month into 帳款年月 from its first position.
    void typeMonth(const QString& digits)
    {
        QTest::mouseClick(m_form.MaskEdit1, Qt::LeftButton, {}, QPoint(3, m_form.MaskEdit1->height() / 2));
        QTest::keyClick(m_form.MaskEdit1, Qt::Key_Home);
        QTest::keyClicks(m_form.MaskEdit1, digits);
    }
    // Types the month and clicks 開啟.
    void openMonth(const QString& digits)
    {
        typeMonth(digits);
        click(m_form.SpeedButton1);
    }
    void typeInto(QWidget* edit, const QString& text)
    {
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(edit, text);
    }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The first row whose vendor code (column 2) shows the text, -1 when none does.
    int rowOf(const QString& vendor) const
    {
        const QAbstractItemModel* model = grid()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->data(model->index(row, 2)).toString() == vendor)
                return row;
        return -1;
    }
    void clickCell(int row, int column)
    {
        const QModelIndex at = grid()->model()->index(row, column);
        grid()->scrollTo(at);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(at).center());
    }
    void doubleClickEmptyGrid()
    {
        const QPoint inside(grid()->viewport()->width() / 2, grid()->viewport()->height() / 2);
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, inside);
    }
    void clickTitle(int column)
    {
        QHeaderView* header = grid()->horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    // Keys go where the keyboard focus is, as they would for the clerk.
    void type(const QString& text)
    {
        // Key by key: the first may open a cell editor, which takes the rest. Characters beyond
        // ASCII (a Chinese input method's full-width digits) arrive as the text of a key.
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClicks(focus(), QString(c));
            } else {
                QTest::sendKeyEvent(QTest::Press, focus(), Qt::Key_unknown, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, focus(), Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(focus(), key, modifiers); }
    QWidget* focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : &m_form; }

    QString shown(int row, int column) const
    {
        return grid()->model()->data(grid()->model()->index(row, column)).toString();
    }
    QModelIndex current() const { return grid()->currentIndex(); }
    platform::DbGrid* grid() const { return m_form.DBGrid1; }

private:
    TFormZelvo& m_form;
};

// The clerk waiting for the progress dialog of one step (the dialog's text begins with task)
// and pressing its 取消, with the mouse, as soon as it shows and ready() holds; the dialogs of
// other steps are left alone. The window's handler is still running below when that happens, so the clerk
// watches from the event loop the step lets run.
class ProgressCanceller {
public:
    ProgressCanceller(QWidget* window, QString task, std::function<bool()> ready = {})
        : m_window(window), m_task(std::move(task)), m_ready(std::move(ready))
    {
        QObject::connect(&m_watch, &QTimer::timeout, [this] { look(); });
        m_watch.start(0);
    }

    bool pressed() const { return m_pressed; }
    QString text() const { return m_text; }              // the dialog's text when 取消 was pressed
    bool blocksWindow() const { return m_blocksWindow; } // the dialog blocked the window

private:
    void look()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(top);
            if (!dialog || !dialog->isVisible() || m_pressed || !dialog->labelText().startsWith(m_task) ||
                (m_ready && !m_ready()))
                continue;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() != u"取消"_qs)
                    continue;
                m_text = dialog->labelText();
                m_blocksWindow = dialog->parentWidget() == m_window && dialog->windowModality() == Qt::WindowModal &&
                                 QApplication::activeModalWidget() == dialog;
                m_pressed = true;
                m_watch.stop();
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
    }

    QWidget* m_window;
    QString m_task;
    std::function<bool()> m_ready;
    QTimer m_watch;
    bool m_pressed = false;
    bool m_blocksWindow = false;
    QString m_text;
};

// The window at the clerk's desk, its dialogs answered by a recorder.
struct Desk {
    Desk(const QString& executableDir, TDataModHttp& module) : form(executableDir, module), clerk(form) {}
    RecordingDialogs dialogs;
    TFormZelvo form;
    ClerkHands clerk;
};
