#pragma once

// A scripted HTTP peer on loopback for tests: canned reply bytes, recorded request bytes.

#include <QByteArray>
#include <QList>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// How the scripted server plays its replies.
enum Delivery {
    Whole = 0,
    OneBytePerWrite = 1, // each byte in its own write, so the client sees every split
    KeepOpen = 2,        // the connection stays open after the reply: the client has to time out
    Drip = 4,            // one byte per write with a pause of kDripMs before each
    Reset = 8,           // the connection is reset (RST) after the reply instead of closed
    StopListening = 16,  // the server stops listening before its last reply goes out, as a peer
                         // going down would: the client's next connection is refused
    LastUnread = 32,     // the last connection is taken and never read, through a receive buffer
                         // as small as the system allows: the client stays sending
};

// The pause of a Drip delivery: well within any wait the tests give the client.
constexpr int kDripMs = 20;

inline int listeningSocket(int backlog = 16)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0)
        qFatal("cannot listen on the loopback address");
    return fd;
}

inline quint16 portOf(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A port nothing listens on.
inline quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const quint16 port = portOf(fd);
    ::close(fd);
    return port;
}

inline QByteArray localUrl(quint16 port, QByteArrayView target = "/")
{
    return "http://127.0.0.1:" + QByteArray::number(port) + target.toByteArray();
}

// A loopback server that answers the client's connections in turn: it reads each request whole
// (by its Content-Length), records its bytes, then writes the reply.
class ScriptedServer {
public:
    // Makes the reply to a request from its bytes and its number (from 0). Runs on the
    // server's own thread.
    using Responder = std::function<QByteArray(int index, const QByteArray& request)>;

    // Canned replies, one a connection. "{port}" in a reply stands for the server's own port.
    explicit ScriptedServer(QList<QByteArray> replies, int delivery = Whole, int sendBuffer = 0)
        : ScriptedServer(int(replies.size()), {}, delivery, sendBuffer)
    {
        for (QByteArray& reply : replies)
            reply.replace("{port}", QByteArray::number(m_port));
        m_respond = [replies = std::move(replies)](int index, const QByteArray&) { return replies[index]; };
        start();
    }
    // count connections, each answered as respond makes it.
    ScriptedServer(int count, Responder respond, int delivery = Whole, int sendBuffer = 0)
        : m_count(count), m_respond(std::move(respond)), m_delivery(delivery), m_sendBuffer(sendBuffer)
    {
        m_listen = listeningSocket();
        m_port = portOf(m_listen);
        if (delivery & LastUnread) {
            // Taken over by each connection accepted.
            const int smallest = 1;
            ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        }
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            qFatal("pipe");
        if (m_respond)
            start();
    }
    ~ScriptedServer()
    {
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (int fd : m_held)
            ::close(fd);
        if (m_listen >= 0)
            ::close(m_listen);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    QByteArray url(QByteArrayView target = "/") const { return localUrl(m_port, target); }
    quint16 port() const { return m_port; }
    QList<QByteArray> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    qint64 bytesSent() const { return m_bytesSent; }

private:
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }

    // Waits for fd or the wake pipe; false when the server is being stopped.
    bool waitFor(int fd, short events)
    {
        pollfd entries[2] = {{fd, events, 0}, {m_wake[0], POLLIN, 0}};
        while (::poll(entries, 2, -1) < 0) {
        }
        return !(entries[1].revents & POLLIN);
    }

    QByteArray readRequest(int fd)
    {
        QByteArray request;
        qsizetype expected = -1;
        char buffer[4096];
        while (expected < 0 || request.size() < expected) {
            if (!waitFor(fd, POLLIN))
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            if (expected < 0 && headEnd >= 0) {
                const qsizetype at = request.indexOf("Content-Length: ");
                const qsizetype length = at >= 0 && at < headEnd
                                             ? request.mid(at + 16, request.indexOf('\r', at) - at - 16).toLongLong()
                                             : 0;
                expected = headEnd + 4 + length;
            }
        }
        return request;
    }

    void write(int fd, QByteArrayView reply)
    {
        const qsizetype step = (m_delivery & (OneBytePerWrite | Drip)) ? 1 : reply.size();
        while (!reply.isEmpty()) {
            if (m_delivery & Drip) {
                pollfd wake{m_wake[0], POLLIN, 0};
                if (::poll(&wake, 1, kDripMs) > 0)
                    return; // the server is being stopped
            }
            if (!waitFor(fd, POLLOUT))
                return;
            const ssize_t n = ::send(fd, reply.data(), std::size_t(std::min(step, reply.size())), MSG_NOSIGNAL);
            if (n < 0)
                return; // the client has gone
            m_bytesSent += n;
            reply = reply.sliced(n);
        }
    }

    void run()
    {
        for (int index = 0; index < m_count; ++index) {
            if (!waitFor(m_listen, POLLIN))
                return;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            if ((m_delivery & LastUnread) && index + 1 == m_count) {
                m_held.push_back(fd);
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (m_sendBuffer > 0)
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_sendBuffer, sizeof m_sendBuffer);
            const QByteArray request = readRequest(fd);
            {
                std::lock_guard lock(m_mutex);
                m_requests.append(request);
            }
            const QByteArray reply = m_respond(index, request);
            if ((m_delivery & StopListening) && index + 1 == m_count) {
                ::close(m_listen);
                m_listen = -1;
            }
            write(fd, reply);
            if (m_delivery & KeepOpen) {
                m_held.push_back(fd);
            } else if (m_delivery & Reset) {
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(fd);
            } else {
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            }
        }
    }

    int m_count;
    Responder m_respond;
    int m_delivery;
    int m_sendBuffer;
    int m_listen = -1;
    quint16 m_port = 0;
    int m_wake[2] = {-1, -1};
    std::vector<int> m_held;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::atomic<qint64> m_bytesSent = 0;
};
