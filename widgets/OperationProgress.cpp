#include "OperationProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

namespace platform {

namespace {

// Thousands grouped with commas whatever the locale: "1,234".
QString grouped(qint64 value)
{
    QLocale c = QLocale::c();
    c.setNumberOptions({});
    return c.toString(value);
}

QString kilobytes(qint64 bytes)
{
    return grouped((bytes + 1023) / 1024) + u" KB"_qs;
}

} // namespace

OperationProgress::OperationProgress(QWidget* window, QString task, int delayMs, std::function<qint64()> elapsedMs)
    : m_window(window), m_task(std::move(task)), m_delayMs(delayMs), m_elapsedMs(std::move(elapsedMs))
{
    m_clock.start();
    if (m_window)
        m_window->installEventFilter(this);
}

OperationProgress::~OperationProgress()
{
    if (!m_dialog)
        return;
    const bool hadKeyboard = QApplication::activeWindow() == m_dialog;
    delete m_dialog;
    // The window takes the keyboard back before the handler goes on, as from a dialog of its
    // own; without a window manager nothing would give it back at all.
    if (hadKeyboard && m_window && m_window->isVisible()) {
        m_window->activateWindow();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

qint64 OperationProgress::elapsed() const
{
    return m_elapsedMs ? m_elapsedMs() : m_clock.elapsed();
}

QString OperationProgress::describe(const QString& task, const ProgressReport& progress, qint64 elapsedMs)
{
    QString text = task;
    if (progress.rows >= 0)
        text += u"\n已讀取 "_qs + grouped(progress.rows) + u" 筆"_qs;
    else if (progress.bytesSent >= 0)
        text += u"\n已送出 "_qs + kilobytes(progress.bytesSent) + u"，已收到 "_qs +
                kilobytes(std::max<qint64>(progress.bytesReceived, 0));
    return text + u"\n已經過 "_qs + grouped(elapsedMs / 1000) + u" 秒"_qs;
}

bool OperationProgress::report(const ProgressReport& progress)
{
    if (m_cancelled)
        return false;
    // Rows may be reported by the thousand a second; the event loop runs at most this often.
    if (m_sinceEvents.isValid() && !m_sinceEvents.hasExpired(kProgressEveryMs / 2))
        return true;
    m_sinceEvents.start();
    const qint64 ms = elapsed();
    if (!m_dialog && m_window && ms >= m_delayMs)
        showDialog();
    else if (m_dialog && m_window && m_dialog->isHidden()) {
        centreOnWindow();
        m_dialog->show();
    }
    if (m_dialog)
        m_dialog->setLabelText(describe(m_task, progress, ms));
    // Until the dialog is up nothing may be clicked, as in a window that waits; once it is, it
    // blocks the window, and its 取消 has to be clickable.
    QCoreApplication::processEvents(m_dialog ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !m_cancelled;
}

void OperationProgress::showDialog()
{
    m_dialog = new QProgressDialog(m_window);
    m_dialog->setWindowTitle(m_window->windowTitle());
    m_dialog->setFont(m_window->font()); // a window of its own: fonts do not pass to it
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumDuration(0);
    m_dialog->setRange(0, 0); // how long it takes is not known: a busy bar
    m_dialog->setCancelButtonText(u"取消"_qs);
    m_dialog->setLabelText(describe(m_task, {}, elapsed()));
    m_dialog->setMinimumWidth(360);
    // 取消, Escape and closing the dialog all cancel.
    QObject::connect(m_dialog, &QProgressDialog::canceled, this, [this] { m_cancelled = true; });
    m_dialog->adjustSize();
    centreOnWindow();
    m_dialog->installEventFilter(this);
    m_dialog->show();
}

// Placed by hand: left to the platform, a dialog shown again after a box of the window's came up
// at the screen's corner. A text of more lines grows the dialog downwards: each resize centres
// it again (eventFilter).
void OperationProgress::centreOnWindow()
{
    const QRect window = m_window->frameGeometry();
    const QSize frame = m_dialog->frameGeometry().size();
    m_dialog->move(window.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void OperationProgress::setTask(const QString& task)
{
    m_task = task;
    if (m_dialog)
        m_dialog->setLabelText(describe(m_task, {}, elapsed()));
}

void OperationProgress::hideDialog()
{
    if (m_dialog)
        m_dialog->hide();
}

bool OperationProgress::eventFilter(QObject* watched, QEvent* event)
{
    // The event's type first: a widget being destroyed still sends events (its hiding), and is
    // then no longer of its class, which the pointers' comparison would take it for.
    if (event->type() == QEvent::Close && event->spontaneous() && watched == m_window) {
        event->ignore();
        return true;
    }
    // Its frame is known once it shows.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && watched == m_dialog && m_window)
        centreOnWindow();
    return QObject::eventFilter(watched, event);
}

} // namespace platform
