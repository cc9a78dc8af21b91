#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace platform {

namespace httpdetail {
struct Url;
struct ReplyHead;
class Connection;
} // namespace httpdetail

// A negative time-out waits without limit.
struct HttpTimeouts {
    int connectMs = 300000;
    int readMs = 300000;         // each wait on received data
    int errorBodyMs = 2000;      // each wait while the body of a failing reply is read and dropped
    int redirectBodyMs = 4000;   // each wait while the body of a redirect is read and dropped
    // The whole request, from connecting to the last byte of the reply, redirects included. The
    // waits above are each bounded, but a peer that sends a byte now and then would keep the
    // window waiting for as long as it likes without this. Ten minutes: twice the longest a
    // gateway may think before answering, and some hundred times what the largest upload
    // takes.
    int requestMs = 600000;
};

// What one reply may hold. Far above what the gateway sends; a reply over a limit fails the
// request with a message naming the limit, before it is read further.
struct HttpLimits {
    // Body bytes of one reply, chunk framing included; kept and dropped bodies alike (a dropped
    // body is read up to this and the rest left unread). The gateway's largest answer, a
    // store's rows of one month, takes some hundred kilobytes; a packet of 100,000 sheet rows
    // takes 19 MB.
    qint64 maxReplyBytes = qint64(32) * 1024 * 1024;
    // Status lines and header lines of one reply, those of "100 Continue" heads included.
    qint64 maxHeadBytes = 4 * 1024 * 1024;
    int maxHeaderLines = 10000;
};

// One multipart/form-data field. Name and value are code page 950 bytes and go out unchanged.
struct FormField {
    QByteArray name;
    QByteArray value;
};

class HttpFailure : public Failure {
public:
    explicit HttpFailure(QString message) : Failure(std::move(message)) {}
    // A message that quotes text of the peer or of a URL (a status line, a redirect's target)
    // between text of the client's own. Whoever shows it masks secrets in the quoted part.
    HttpFailure(const QString& before, const QString& quoted, const QString& after = {})
        : Failure(before + quoted + after), m_quotedFrom(before.size()), m_quotedSize(quoted.size())
    {
    }
    QStringView quoted() const { return QStringView(message()).sliced(m_quotedFrom, m_quotedSize); }
    qsizetype quotedFrom() const { return m_quotedFrom; }

private:
    qsizetype m_quotedFrom = 0;
    qsizetype m_quotedSize = 0;
};

// The HTTP client of the central gateway: posts a form, follows redirects within the origin it
// was given, keeps cookies for its lifetime. Blocking, on the calling thread; every wait and the
// whole request are bounded by the time-outs, every reply by the limits. URLs are byte strings
// used as they are (no percent-encoding), because the gateway expects its query string in code
// page 950 with blanks and all.
class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {});

    // Longest received line (status, header, chunk size) in bytes before its line feed; the
    // body is not limited.
    static constexpr int kMaxLineLength = 65000;
    // A 15th redirect in a row is not followed: the request ends with an empty reply. A
    // redirect is followed only to the scheme, host and port it came from, because the form
    // it resends carries the gateway's user name and password; another origin fails the
    // request with "Redirect to another server refused: " and that origin.
    static constexpr int kMaxRedirects = 14;

    void setMaxLineLength(int bytes) { m_maxLineLength = bytes; }
    void setLimits(const HttpLimits& limits) { m_limits = limits; }
    const HttpLimits& limits() const { return m_limits; }
    void setTimeouts(const HttpTimeouts& timeouts) { m_timeouts = timeouts; }
    const HttpTimeouts& timeouts() const { return m_timeouts; }
    // Most bytes taken from the socket by one receive. Tests set 1 to have every reply read one
    // byte per read, whatever the peer's writes.
    void setReceiveSize(int bytes) { m_receiveSize = std::max(bytes, 1); }
    // Local time, for the multipart boundary and for cookie expiry.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // POSTs the fields as multipart/form-data to url ("http://host:port/path?query") and returns
    // the reply body as received (empty for 204 and at the end of a chain of 15 redirects).
    // Throws HttpFailure; the message is what the user is shown.
    QByteArray postForm(const QByteArray& url, const std::vector<FormField>& fields);

    // "--------" followed by MMddyyHHmmsszzz of localTime.
    static QByteArray boundaryFor(const QDateTime& localTime);
    static QByteArray formBody(const std::vector<FormField>& fields, const QByteArray& boundary);
    // Request line, headers (with the cookies stored for url), empty line and body.
    QByteArray requestBytes(const QByteArray& url, const QByteArray& body,
                            const QByteArray& boundary) const;

    // The reply half of one exchange, read from fd: a connected stream socket (or one end of a
    // socket pair) on which the request has gone out. Takes fd over and closes it. Returns the
    // body as postForm would; a redirect returns nothing and sets *redirectTo to the absolute
    // URL it leads to (left empty otherwise). Throws HttpFailure. Lets tests and the fuzzer play
    // replies to the reader without a listening socket.
    QByteArray readReply(int fd, const QByteArray& url, QByteArray* redirectTo = nullptr);

    // Stores the cookie of one Set-Cookie header value received from url; postForm does this
    // for every reply.
    void storeCookie(const QByteArray& url, const QByteArray& setCookie);

private:
    using Url = httpdetail::Url;
    using ReplyHead = httpdetail::ReplyHead;
    using Connection = httpdetail::Connection;

    struct Cookie {
        QByteArray name;
        QByteArray value;
        QByteArray domain; // lower case
        QByteArray path;
        bool hostOnly = true;
        QDateTime expiresUtc; // invalid: kept for the client's lifetime
        qint64 serial = 0;    // creation order, for the order of the Cookie header
        QByteArray key;       // in m_cookieSerials
    };

    QByteArray exchange(const Url& url, const QByteArray& body, const QByteArray& boundary,
                        const QDeadlineTimer& deadline, bool& redirected, QByteArray& location);
    QByteArray receive(Connection& connection, const Url& url, bool& redirected, QByteArray& location);
    ReplyHead readHead(Connection& connection, const Url& url);
    void storeCookie(const Url& url, const QByteArray& setCookie, const QDateTime& nowUtc);
    QByteArray cookieHeader(const Url& url, const QDateTime& nowUtc) const;
    QByteArray requestBytes(const Url& url, const QByteArray& body, const QByteArray& boundary,
                            const QDateTime& nowUtc) const;
    QDateTime nowUtc() const;

    HttpTimeouts m_timeouts;
    HttpLimits m_limits;
    int m_maxLineLength = kMaxLineLength;
    int m_receiveSize = 64 * 1024;
    std::function<QDateTime()> m_now;
    // By creation order, which is also the order of eviction when the store is full; a cookie
    // that replaces one of the same name, domain and path keeps its place.
    std::map<qint64, Cookie> m_cookies;
    QHash<QByteArray, qint64> m_cookieSerials; // name, domain and path to the serial
    QDateTime m_nextExpiry; // no stored cookie runs out before this (invalid: none runs out)
    qint64 m_cookieSerial = 0;
};

} // namespace platform
