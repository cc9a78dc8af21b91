#pragma once

// Reads one HTTP reply from a byte source: status line, headers, body, within the limits of a
// reply and the waits of the peer. Knows nothing of sockets: the transport feeds it a
// connection, a MemorySource feeds it bytes held in memory.

#include "ByteSource.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <limits>

namespace platform {

// What one reply may hold. Far above what the gateway sends; a reply over a limit fails the
// request with a message naming the limit, before it is read further.
struct HttpLimits {
    // Body bytes of one reply, chunk framing included; kept and dropped bodies alike (a dropped
    // body is read up to this and the rest left unread). The gateway's largest answer, a
    // store's rows of one month, read back after an upload, takes about 200 bytes a row: 19 MB
    // for 100,000 rows, some 200 MB for a million, the largest sheet a chain's store keeps.
    qint64 maxReplyBytes = qint64(512) * 1024 * 1024;
    // Status lines and header lines of one reply, those of "100 Continue" heads included.
    qint64 maxHeadBytes = 4 * 1024 * 1024;
    int maxHeaderLines = 10000;
};

// How a reply is read. A negative wait waits without limit.
struct ReplyRules {
    // Longest received line (status, header, chunk size) in bytes before its line feed; the
    // body is not limited.
    int maxLineLength = 65000;
    HttpLimits limits;
    // Most bytes taken from the source by one receive.
    qsizetype receiveSize = 64 * 1024;
    int readMs = 300000;       // each wait on received data
    int errorBodyMs = 2000;    // each wait while the body of a failing reply is read and dropped
    int redirectBodyMs = 4000; // each wait while the body of a redirect is read and dropped
    // Asked with the body of a 2xx reply received so far, after each receive: when it answers
    // false, the rest is not read and the reply ends there, cut. Empty: every body whole.
    std::function<bool(QByteArrayView bodySoFar)> bodyWanted;
};

// What a reply amounts to: a body, or a redirect to a location (as received, unresolved).
struct HttpReply {
    QByteArray body;
    bool redirected = false;
    QByteArray location;
    bool cut = false; // the body ends where ReplyRules::bodyWanted stopped it
};

class ReplyReader {
public:
    // Called with the value of every Set-Cookie header, as it arrives: a reply that fails later
    // has set its cookies all the same.
    using CookieSink = std::function<void(const QByteArray& setCookie)>;

    ReplyReader(ByteSource& source, const ReplyRules& rules, CookieSink onSetCookie);

    // Reads one reply. "100 Continue" heads are skipped. A 2xx reply gives its body (empty for
    // 204); any reply naming a Location is a redirect, whatever its status, and its body is
    // dropped; any other status fails with the status line as received, after its body was
    // dropped. Throws HttpFailure: "Connection Closed Gracefully." when the peer closes before
    // the reply is whole, "Max line length exceeded.", a limit's message, or a failure of the
    // source.
    HttpReply read();

private:
    struct Head;

    Head readHead();
    void readBody(const Head& head, QByteArray* into);
    void readChunkedBody(QByteArray* into);
    void dropBody(const Head& head, bool keepTimeout);

    // From here on at most bytes more may be read; reading past them fails with message.
    void limitFrom(qint64 bytes, const QString& message);
    bool readLine(QByteArray& line);
    void readExactly(qint64 count, QByteArray* into);
    void readToEnd(QByteArray* into);
    void consume(qint64 n);
    qint64 take(qint64 count, QByteArray* into);
    qint64 receiveInto(qint64 count, QByteArray& into);
    bool fill();

    struct EnoughOfBody {};
    void checkWanted(const QByteArray* into) const;

    ByteSource& m_source;
    ReplyRules m_rules;
    const QByteArray* m_kept = nullptr; // the body bodyWanted is asked about
    CookieSink m_onSetCookie;
    // Lines are read through the buffer, which never holds more than the line limit plus one
    // receive, however long a line the peer sends.
    QByteArray m_buffer;
    qsizetype m_start = 0;   // first unread byte
    qsizetype m_scanned = 0; // bytes before this hold no line feed of the line being read
    qint64 m_consumed = 0;   // bytes read through lines and bodies so far
    qint64 m_limitAt = std::numeric_limits<qint64>::max();
    QString m_limitMessage;
};

} // namespace platform
