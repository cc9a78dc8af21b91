#include "QuitOnSignal.h"

#include "Failure.h"
#include "Log.h"

#include <ibase.h>

#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the live object's pipe, -1 when there is none. Read from signal handlers
// and from the client library's shutdown thread, hence atomic (and lock-free, so safe there).
std::atomic<int> g_wakeFd{-1};
// The write end of the watchdog's pipe while one watches: each signal writes kSignalled.
std::atomic<int> g_watchFd{-1};
std::atomic<int> g_exitStatus{0};
struct sigaction g_replaced[std::size(kSignals)];
static_assert(std::atomic<int>::is_always_lock_free);

// What the watchdog's pipe carries.
constexpr char kSignalled = 's';
constexpr char kExited = 'x';
constexpr char kStop = 'q';

void writeByte(int fd, char byte)
{
    if (fd < 0)
        return;
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

void wake()
{
    writeByte(g_wakeFd.load(), 1);
}

extern "C" void onSignal(int number)
{
    const int savedErrno = errno;
    if (g_wakeFd.load() >= 0) {
        wake();
        writeByte(g_watchFd.load(), kSignalled);
    } else {
        // Reached through the client library's handler chain after the object is gone: the
        // signal takes its default effect once this handler returns.
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
    errno = savedErrno;
}

// Asked by the client library before it shuts down: refuses the shutdown it starts on SIGINT
// or SIGTERM while an object lives, and makes that signal a quit request. Every other
// shutdown (the process exiting, a library unloaded) goes ahead.
int refuseSignalShutdown(const int reason, const int, void*)
{
    constexpr int goAhead = 0; // any other answer refuses
    if (reason != fb_shutrsn_signal || g_wakeFd.load() < 0)
        return goAhead;
    wake();
    return 1;
}

// The client library has no way to take a callback back, so it is registered once per process
// and stays inert while no object lives.
void registerShutdownCallback()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ISC_STATUS_ARRAY status;
        if (fb_shutdown_callback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr))
            throw Failure(u"The database client library refused the shutdown callback"_qs);
    });
}

} // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent)
{
    if (g_wakeFd.load() >= 0)
        throw Failure(u"Signals are already turned into quit requests"_qs);
    registerShutdownCallback();
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Failure(u"Cannot make the pipe for signals: %1"_qs.arg(errno));
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignal::drain);
    g_wakeFd.store(m_pipe[1]);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_replaced[i]);
}

QuitOnSignal::~QuitOnSignal()
{
    if (m_watchdog.joinable()) {
        g_watchFd.store(-1);
        writeByte(m_watchPipe[1], kStop);
        m_watchdog.join();
        ::close(m_watchPipe[0]);
        ::close(m_watchPipe[1]);
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        // A client library handler that chained this one stays: it still calls this one,
        // which then gives the signal its default effect.
        struct sigaction current = {};
        ::sigaction(kSignals[i], nullptr, &current);
        if (current.sa_handler == onSignal)
            ::sigaction(kSignals[i], &g_replaced[i], nullptr);
    }
    g_wakeFd.store(-1);
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void QuitOnSignal::endWithin(int ms)
{
    if (m_watchdog.joinable())
        throw Failure(u"The process is watched already"_qs);
    if (::pipe2(m_watchPipe, O_CLOEXEC) != 0)
        throw Failure(u"Cannot make the pipe for the watchdog: %1"_qs.arg(errno));
    m_watchdog = std::thread([this, ms] { watch(ms); });
    g_watchFd.store(m_watchPipe[1]);
}

void QuitOnSignal::exited(int exitStatus)
{
    g_exitStatus.store(exitStatus);
    writeByte(m_watchPipe[1], kExited);
}

// The watchdog's thread: sleeps until the first signal, then ends the process at the deadline,
// or at once when a further signal has come and the program has done what it had to.
void QuitOnSignal::watch(int ms)
{
    using Clock = std::chrono::steady_clock;
    bool signalled = false, exited = false, signalledAgain = false;
    Clock::time_point deadline;
    for (;;) {
        int timeout = -1;
        if (signalled) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = int(std::max<long long>(left, 0));
        }
        pollfd entry{m_watchPipe[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            logLine(exited
                        ? u"The program did not end within %1 ms of the signal; it is ended after its close"_qs.arg(ms)
                        : u"The program did not end within %1 ms of the signal; it is ended without finishing its "
                          "close"_qs.arg(ms));
            break;
        }
        char byte = 0;
        if (::read(m_watchPipe[0], &byte, 1) != 1)
            continue;
        if (byte == kStop)
            return;
        if (byte == kSignalled && !signalled) {
            signalled = true;
            deadline = Clock::now() + std::chrono::milliseconds(ms);
        } else if (byte == kSignalled) {
            signalledAgain = true;
        } else if (byte == kExited) {
            exited = true;
        }
        if (exited && signalledAgain)
            break;
    }
    // The log writes each line through to its file as it comes; standard output may hold some.
    std::fflush(nullptr);
    ::_exit(g_exitStatus.load());
}

void QuitOnSignal::drain()
{
    char bytes[64];
    while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_requested)
        return;
    m_requested = true;
    emit quitRequested();
}

} // namespace platform
