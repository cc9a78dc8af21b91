#pragma once

// One TCP connection of the HTTP client: connects, sends the request bytes, and is the byte
// source the reply reader reads from. The only part of the client that calls the system.
//
// Plain sockets, not QTcpSocket: Qt reads a connection reset by the peer as an orderly close
// (ECONNRESET, and WSAECONNRESET on Windows, become the end of the stream), and the client has
// to tell the two apart: a body read to the close that a reset cut short is no whole reply, and
// the user is shown "Socket Error # 10054". Blocking on the calling thread as the gateway
// requests are meant to; every wait is bounded by a time-out and by the request's deadline.
// Failures carry the Windows socket error numbers and texts, so a message reads the same
// whatever system the program runs on.

#include "ByteSource.h"
#include "Progress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <vector>

struct addrinfo;

namespace platform {

class HttpTransport : public ByteSource {
public:
    // Connects to host (a name or an address, IPv6 without brackets) within connectMs for all
    // its addresses together, and within deadline, the end of the whole request (requestMs
    // from its start, for the message), whichever runs out first. A negative time-out waits
    // without limit. Throws HttpFailure: "Connect timed out.", a socket error, or
    // RequestTimeLimit.
    //
    // hook, when set, is called every kProgressEveryMs while the connection connects, waits or
    // moves bytes, with the bytes sent and received on it added to base; when it answers false
    // the wait throws Cancelled with that report.
    HttpTransport(const QByteArray& host, quint16 port, int connectMs, const QDeadlineTimer& deadline, int requestMs,
                  ProgressHook hook = {}, ProgressReport base = {0, 0, 0});
    ~HttpTransport() override;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Sends all of bytes; each wait for room in the send buffer is limited by the current wait.
    void send(QByteArrayView bytes);
    // Sends the pieces one after another as one stream, gathered by each send call rather than
    // copied into one array first; a small piece waits for none of the others to be
    // acknowledged.
    void send(const std::vector<QByteArrayView>& pieces);

    qsizetype receive(char* data, qsizetype size) override;
    void setWait(int ms) override { m_waitMs = ms; }

    // The bytes sent and received on this connection, added to the base.
    ProgressReport progress() const;

private:
    int connectTo(const addrinfo& address, const QDeadlineTimer& connectDeadline);
    bool wait(short events, int waitMs);
    bool waitReporting(short events, int waitMs);
    void report();
    void close();

    int m_fd = -1;
    int m_waitMs = 0;
    QDeadlineTimer m_deadline;
    int m_requestMs = -1;
    ProgressHook m_hook;
    ProgressReport m_base;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    QElapsedTimer m_sinceReport;
};

} // namespace platform
