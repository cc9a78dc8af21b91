#pragma once

// The progress of one step of the window's work that waits on a peer (a gateway request, a
// store database query). The step runs on the window's thread and calls hook() while it
// waits; each call lets the event loop run, so the window keeps painting. Once the step has
// waited delayMs, a window-modal dialog centred on the window shows what is being done, the rows or bytes so far and
// the seconds elapsed, with 取消: from then on the dialog takes the clerk's input and the
// window, blocked behind it, takes none. Before that no input is taken at all, and a close of
// the window is refused until the step ends: the step is still under way on the stack below.

#include "Progress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QProgressDialog;
class QWidget;

namespace platform {

class OperationProgress : public QObject {
public:
    static constexpr int kDefaultDelayMs = 500;

    // task says what is being done, as a sentence ("正在上傳資料到總部…").
    OperationProgress(QWidget* window, QString task, int delayMs = kDefaultDelayMs,
                      std::function<qint64()> elapsedMs = {});
    ~OperationProgress() override;

    // Reports how far the step has come; false once the clerk pressed 取消.
    bool report(const ProgressReport& progress);
    ProgressHook hook()
    {
        return [this](const ProgressReport& progress) { return report(progress); };
    }
    bool cancelled() const { return m_cancelled; }
    // The next step of the same operation: the dialog, once shown, stays and says this task;
    // the time counts on from the start of the operation.
    void setTask(const QString& task);
    // Hides the dialog while the window asks the clerk something; the next report shows it
    // again, centred on the window.
    void hideDialog();
    // Cancels the step as 取消 does, without a dialog: the step stops at its next report.
    void cancel() { m_cancelled = true; }

    // The dialog's text for a report after elapsedMs: the task, the rows or bytes so far, and
    // the whole seconds elapsed.
    static QString describe(const QString& task, const ProgressReport& progress, qint64 elapsedMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 elapsed() const;
    void showDialog();
    void centreOnWindow();

    QPointer<QWidget> m_window;
    QString m_task;
    int m_delayMs;
    std::function<qint64()> m_elapsedMs;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceEvents;
    QPointer<QProgressDialog> m_dialog;
    bool m_cancelled = false;
};

} // namespace platform
