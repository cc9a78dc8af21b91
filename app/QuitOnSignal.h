#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C, the end of the desktop session) into
// quitRequested() on the thread that made the object, so the program can end the way a user
// ends it.
//
// Firebird's client library catches SIGINT and SIGTERM itself once a database has been
// attached, and its answer is to shut every attachment down and leave the process running on
// dead handles. That shutdown is refused here (it asks its shutdown callbacks first, and one
// refuses when the reason is a signal), and the signal becomes a quit request instead.
//
// Make it after the application object and before the first attachment: the client library
// then chains this handling into its own; made later, it replaces the library's. One at a time
// per process; destroying it puts back what it replaced, so a later signal has its default
// effect again.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

signals:
    // Once, at the first signal; further signals add nothing while the program quits.
    void quitRequested();

private:
    void drain();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_requested = false;
};

} // namespace platform
