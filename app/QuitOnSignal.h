#pragma once

#include <QObject>
#include <thread>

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
// A program whose thread can be held up (a wait on a peer, a library call that blocks) also asks
// for endWithin(): from then on a thread of its own ends the process a while after the first
// signal, whatever the program's thread is doing, so that a signal is never left unanswered.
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

    // Ends the process with its exit status (0 unless exited() says otherwise) ms after the first
    // signal, unless the program is gone by then; the log says so. A signal after exited()
    // ends it at once, and one that comes before waits for exited() or the deadline, so that
    // a second signal never cuts short what the first set going. Once per object.
    void endWithin(int ms);
    // The program has done what it had to before it ends (the window's unsaved changes kept,
    // or told that they could not be) and leaves with exitStatus.
    void exited(int exitStatus);

signals:
    // Once, at the first signal; further signals add nothing while the program quits.
    void quitRequested();

private:
    void drain();
    void watch(int ms);

    int m_pipe[2] = {-1, -1};
    int m_watchPipe[2] = {-1, -1};
    std::thread m_watchdog;
    QSocketNotifier* m_notifier = nullptr;
    bool m_requested = false;
};

} // namespace platform
