#pragma once

// The HTTP client of the central gateway, put together from its parts: the URL and its
// redirects (HttpUrl), the cookie jar, the request writer (HttpRequest), the transport and the
// reply reader.

#include "ByteSource.h"
#include "CookieJar.h"
#include "HttpFailure.h"
#include "HttpRequest.h"
#include "HttpUrl.h"
#include "Progress.h"
#include "ReplyReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <algorithm>
#include <functional>
#include <vector>

namespace platform {

// A negative time-out waits without limit.
struct HttpTimeouts {
    int connectMs = 300000;
    int readMs = 300000;       // each wait on received data
    int errorBodyMs = 2000;    // each wait while the body of a failing reply is read and dropped
    int redirectBodyMs = 4000; // each wait while the body of a redirect is read and dropped
    // The whole request, from connecting to the last byte of the reply, redirects included. The
    // waits above are each bounded, but a peer that sends a byte now and then would keep the
    // window waiting for as long as it likes without this. Ten minutes: twice the longest a
    // gateway may think before answering, and some hundred times what the largest upload
    // takes.
    int requestMs = 600000;
};

// Posts a form, follows redirects within the origin it was given, keeps cookies for its
// lifetime. Blocking, on the calling thread; every wait and the whole request are bounded by the
// time-outs, every reply by the limits. URLs are byte strings used as they are (no
// percent-encoding), because the gateway expects its query string in code page 950 with blanks
// and all.
class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {});

    // Longest received line (status, header, chunk size) in bytes before its line feed; the
    // body is not limited.
    static constexpr int kMaxLineLength = 65000;
    // A 15th redirect in a row is not followed: the request ends with an empty reply. A
    // redirect is followed only to the scheme, host and port it came from (redirectTarget).
    static constexpr int kMaxRedirects = 14;

    void setMaxLineLength(int bytes) { m_maxLineLength = bytes; }
    void setLimits(const HttpLimits& limits) { m_limits = limits; }
    const HttpLimits& limits() const { return m_limits; }
    void setTimeouts(const HttpTimeouts& timeouts) { m_timeouts = timeouts; }
    const HttpTimeouts& timeouts() const { return m_timeouts; }
    // Most bytes taken from the connection by one receive; 1 reads every reply one byte per
    // read, whatever the peer's writes.
    void setReceiveSize(int bytes) { m_receiveSize = std::max(bytes, 1); }
    // Local time, for the multipart boundary and for cookie expiry.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // Called every kProgressEveryMs while a request connects, waits or moves bytes, with the
    // bytes sent and received so far (redirects included); when it answers false the request
    // ends with Cancelled, whose report tells whether any of it was sent. Empty: none.
    void setProgress(ProgressHook hook) { m_progress = std::move(hook); }
    // Decides from the body of a 2xx reply received so far whether the rest is needed: when it
    // answers false, the request ends there (its connection closed, the rest never read) and
    // postForm returns the body as far as it came. Empty: every body read whole.
    using BodyWanted = std::function<bool(QByteArrayView bodySoFar)>;
    void setBodyWanted(BodyWanted wanted) { m_bodyWanted = std::move(wanted); }

    // POSTs the fields as multipart/form-data to url ("http://host:port/path?query") and returns
    // the reply body as received (empty for 204 and at the end of a chain of 15 redirects).
    // Throws HttpFailure; the message is what the user is shown; Cancelled when the progress
    // hook stopped it. A URL, or a redirect's, whose
    // request target holds CR or LF fails before anything is sent.
    QByteArray postForm(const QByteArray& url, const std::vector<FormField>& fields);

    static QByteArray boundaryFor(const QDateTime& localTime) { return formBoundary(localTime); }
    static QByteArray formBody(const std::vector<FormField>& fields, const QByteArray& boundary)
    {
        return platform::formBody(fields, boundary);
    }
    // Request line, headers (with the cookies stored for url), empty line and body.
    QByteArray requestBytes(const QByteArray& url, const QByteArray& body, const QByteArray& boundary) const;

    // The reply half of one exchange with url, read from source as postForm reads it from the
    // connection: cookies stored, the client's limits and waits applied. Returns the body as
    // postForm would; a redirect returns nothing and sets *redirectTo to the absolute URL it
    // leads to (left empty otherwise). Throws HttpFailure.
    QByteArray readReply(ByteSource& source, const QByteArray& url, QByteArray* redirectTo = nullptr);

    // Stores the cookie of one Set-Cookie header value received from url; postForm does this
    // for every reply.
    void storeCookie(const QByteArray& url, const QByteArray& setCookie);

private:
    HttpReply exchange(const HttpUrl& url, const std::vector<QByteArray>& body, const QByteArray& boundary,
                       const QDeadlineTimer& deadline, ProgressReport& soFar);
    HttpReply receive(ByteSource& source, const HttpUrl& url);
    ReplyRules replyRules() const;
    QDateTime nowUtc() const;

    HttpTimeouts m_timeouts;
    HttpLimits m_limits;
    int m_maxLineLength = kMaxLineLength;
    int m_receiveSize = 64 * 1024;
    std::function<QDateTime()> m_now;
    ProgressHook m_progress;
    BodyWanted m_bodyWanted;
    CookieJar m_cookies;
};

} // namespace platform
