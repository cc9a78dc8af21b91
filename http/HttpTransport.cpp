// The HTTP client's TCP connection on POSIX sockets.

#include "HttpTransport.h"

#include "HttpFailure.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

// Both overloads end in this two-line form, the number first and the text after a CR LF. Host
// lookup failures use it as well, so they read like any other socket failure.
HttpFailure socketFailure(int code, const char* text)
{
    return HttpFailure(u"Socket Error # %1\r\n%2"_qs.arg(code).arg(QLatin1StringView(text)));
}

// Translates an errno into the Winsock number and wording for the same condition: ECONNREFUSED,
// for instance, becomes "Socket Error # 10061". An errno without a case keeps its own number and
// the system's text.
HttpFailure socketFailure(int err)
{
    switch (err) {
    case EACCES: return socketFailure(10013, "Permission denied");
    case EINVAL: return socketFailure(10022, "Invalid argument");
    case EMFILE: return socketFailure(10024, "Too many open files");
    case EAFNOSUPPORT: return socketFailure(10047, "Address family not supported by protocol family");
    case EADDRNOTAVAIL: return socketFailure(10049, "Cannot assign requested address");
    case ENETDOWN: return socketFailure(10050, "Network is down");
    case ENETUNREACH: return socketFailure(10051, "Network is unreachable");
    case ECONNABORTED: return socketFailure(10053, "Software caused connection abort");
    case ECONNRESET:
    // Writing to a connection the peer has already closed gives EPIPE, while reading from one it
    // reset gives ECONNRESET. Both are reported as the same event.
    case EPIPE: return socketFailure(10054, "Connection reset by peer");
    case ENOBUFS: return socketFailure(10055, "No buffer space available");
    case ETIMEDOUT: return socketFailure(10060, "Connection timed out");
    case ECONNREFUSED: return socketFailure(10061, "Connection refused");
    case EHOSTDOWN: return socketFailure(10064, "Host is down");
    case EHOSTUNREACH: return socketFailure(10065, "No route to host");
    default: return HttpFailure(u"Socket Error # %1\r\n%2"_qs.arg(err).arg(qt_error_string(err)));
    }
}

HttpFailure hostNotFound()
{
    return socketFailure(11001, "Host not found.");
}

// Waits for events on fd; returns false when timeoutMs ran out. A negative time-out waits
// without limit.
bool waitFor(int fd, short events, int timeoutMs)
{
    // Fixed once before the loop, so a signal that interrupts poll does not start the whole
    // time-out again.
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs));
    for (;;) {
        pollfd entry{fd, events, 0};
        const qint64 remaining = deadline.remainingTime();
        // An expired deadline gives 0, which still polls once without blocking. A positive result
        // may also mean an error or hang-up on the socket; the socket call that follows the wait
        // reports it.
        const int result = ::poll(&entry, 1, remaining < 0 ? -1 : int(remaining));
        if (result > 0)
            return true;
        if (result == 0)
            return false;
        if (errno != EINTR)
            throw socketFailure(errno);
    }
}

} // namespace

// Looks the host up and tries its addresses in the resolver's order until one connects. A refused
// or unreachable address leads on to the next and only the last error is reported, but an
// exception (a time-out, a cancel) ends the attempts at once.
HttpTransport::HttpTransport(const QByteArray& host, quint16 port, int connectMs, const QDeadlineTimer& deadline,
                             int requestMs, ProgressHook hook, ProgressReport base)
    : m_deadline(deadline), m_requestMs(requestMs), m_hook(std::move(hook)), m_base(base)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    // getaddrinfo reads a C string, so a name with a NUL in it would be looked up only as far as
    // that byte.
    if (host.isEmpty() || host.contains('\0'))
        throw hostNotFound();
    const int resolved = ::getaddrinfo(host.constData(), nullptr, &hints, &addresses);
    // Only EAI_SYSTEM leaves the cause in errno. The other resolver codes are numbers of their own
    // and must not go through the errno table.
    if (resolved == EAI_SYSTEM)
        throw socketFailure(errno);
    if (resolved != 0)
        throw hostNotFound();
    // Frees the list on every way out from here, exceptions included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(addresses, &::freeaddrinfo);

    // One deadline for all addresses of the host, so a host with many addresses still gives up
    // after connectMs.
    const QDeadlineTimer connectDeadline =
        connectMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(connectMs);
    // What is reported when the list holds no IPv4 or IPv6 address and so no attempt is made.
    int lastError = ECONNREFUSED;
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        // The lookup was given no service, so the port has to be written into each address here,
        // in network byte order.
        if (address->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(address->ai_addr)->sin_port = htons(port);
        else if (address->ai_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(address->ai_addr)->sin6_port = htons(port);
        else
            continue;
        // Non-blocking, so that connect, sendmsg and recv return at once and the only waiting is
        // done in wait(), where the time limits and the progress hook apply.
        m_fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0) {
            lastError = errno;
            continue;
        }
        int err = 0;
        try {
            err = connectTo(*address, connectDeadline);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the socket
            // has to be closed here.
            close();
            throw;
        }
        if (err == 0)
            return;
        lastError = err;
        close();
    }
    throw socketFailure(lastError);
}

HttpTransport::~HttpTransport()
{
    close();
}

void HttpTransport::send(QByteArrayView bytes)
{
    send(std::vector<QByteArrayView>{bytes});
}

// Sends the pieces in order without joining them first. The views must stay valid until this
// returns, as the bytes are read from the callers' arrays.
void HttpTransport::send(const std::vector<QByteArrayView>& pieces)
{
    std::vector<iovec> left;
    // Empty pieces are left out because first moves on only while sent bytes are being counted
    // off; an empty last piece would keep the loop running forever.
    for (const QByteArrayView piece : pieces)
        if (!piece.isEmpty())
            left.push_back({const_cast<char*>(piece.data()), std::size_t(piece.size())});
    std::size_t first = 0;
    while (first < left.size()) {
        if (!wait(POLLOUT, m_waitMs))
            throw socketFailure(ETIMEDOUT);
        msghdr message{};
        message.msg_iov = left.data() + first;
        // The system refuses a message of more than IOV_MAX parts. Further pieces go out in later
        // rounds.
        message.msg_iovlen = std::min<std::size_t>(left.size() - first, IOV_MAX);
        // Without MSG_NOSIGNAL a closed connection would raise SIGPIPE, which by default ends the
        // process, instead of returning EPIPE.
        const ssize_t sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            throw socketFailure(errno);
        }
        m_sent += sent;
        // Counts off what was accepted, which may end inside a piece. With pieces of 100 and 50
        // bytes and 120 sent, the first is used up and the second continues at its byte 20 with 30
        // left.
        for (std::size_t done = std::size_t(sent); done > 0;) {
            iovec& piece = left[first];
            const std::size_t taken = std::min(done, piece.iov_len);
            piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
            piece.iov_len -= taken;
            done -= taken;
            if (piece.iov_len == 0)
                ++first;
        }
    }
}

// Returns as soon as some bytes are there, seldom the full size. 0 means the peer has closed,
// which is how the reply reader finds the end of a body without a length.
qsizetype HttpTransport::receive(char* data, qsizetype size)
{
    for (;;) {
        if (!wait(POLLIN, m_waitMs))
            throw ReadTimeout();
        const ssize_t received = ::recv(m_fd, data, std::size_t(size), 0);
        if (received >= 0) {
            m_received += received;
            return received;
        }
        const int err = errno;
        // A socket reported as ready can still have nothing to read; the loop then waits again.
        if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK)
            throw socketFailure(err);
    }
}

// 0 once connected, else the errno of the failed attempt.
int HttpTransport::connectTo(const addrinfo& address, const QDeadlineTimer& connectDeadline)
{
    if (::connect(m_fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    int err = errno;
    if (err != EINPROGRESS)
        return err;
    const qint64 remaining = connectDeadline.remainingTime();
    // Running out of time here throws instead of returning an error, since the deadline is shared
    // and would leave nothing for the next address.
    if (!wait(POLLOUT, remaining < 0 ? -1 : int(std::min<qint64>(remaining, INT_MAX))))
        throw HttpFailure(u"Connect timed out."_qs);
    // The socket turns writable when the attempt has failed, too. SO_ERROR tells which: it
    // overwrites the EINPROGRESS in err with 0 or the real error.
    socklen_t size = sizeof err;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
        err = errno;
    return err;
}

// Waits for events within waitMs and within the request's deadline: false when waitMs ran out,
// RequestTimeLimit when the deadline did.
bool HttpTransport::wait(short events, int waitMs)
{
    // -1 stands for no deadline. At 0 the request fails even if the socket is ready, so a peer
    // that keeps sending cannot outlast the limit.
    const qint64 left = m_deadline.remainingTime();
    if (left == 0)
        throw RequestTimeLimit(m_requestMs);
    // Decides which limit a time-out is blamed on. With 5000 ms left and a waitMs of 30000 the
    // wait lasts 5000 ms and ends in RequestTimeLimit; with 60000 left it lasts 30000 and returns
    // false.
    const bool deadlineFirst = left >= 0 && (waitMs < 0 || left < waitMs);
    if (waitReporting(events, deadlineFirst ? int(std::min<qint64>(left, INT_MAX)) : waitMs))
        return true;
    if (deadlineFirst)
        throw RequestTimeLimit(m_requestMs);
    return false;
}

// waitFor, in slices that end when the hook is due, so that it is called every
// kProgressEveryMs however long the wait, and also between waits that each end at once.
bool HttpTransport::waitReporting(short events, int waitMs)
{
    if (!m_hook)
        return waitFor(m_fd, events, waitMs);
    const QDeadlineTimer deadline(waitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(waitMs));
    for (;;) {
        // The timer is not valid before the first report, so the hook is called at the first wait.
        if (!m_sinceReport.isValid() || m_sinceReport.hasExpired(kProgressEveryMs))
            report();
        // At least 1 ms, because a negative value would make waitFor wait without limit.
        const qint64 untilReport = std::max<qint64>(kProgressEveryMs - m_sinceReport.elapsed(), 1);
        const qint64 left = deadline.remainingTime();
        if (waitFor(m_fd, events, int(left < 0 ? untilReport : std::min(left, untilReport))))
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

void HttpTransport::report()
{
    // Restarted before the hook runs, so the time the hook takes counts towards the next interval.
    m_sinceReport.start();
    const ProgressReport now = progress();
    // A hook that returns false cancels the request: the exception passes up through whichever
    // connect, send or receive was waiting.
    if (!m_hook(now))
        throw Cancelled(now);
}

ProgressReport HttpTransport::progress() const
{
    // The base holds counts from before this connection, so the totals go on from there.
    return {m_base.rows, m_base.bytesSent + m_sent, m_base.bytesReceived + m_received};
}

void HttpTransport::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second call harmless; the constructor closes failed sockets before trying the next
    // address.
    m_fd = -1;
}

} // namespace platform
