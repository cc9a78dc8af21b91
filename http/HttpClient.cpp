// One form post to the gateway: request written, sent, reply read, redirects followed.

#include "HttpClient.h"

#include "HttpTransport.h"

namespace platform {

namespace {

// Posts a form and follows redirects until a reply is final, with a new connection for each hop.
// One deadline, one boundary and one set of body pieces serve the whole chain, and the byte counts
// carry over from hop to hop. The cookie jar links the exchanges: receive stores what a reply
// sets, and the next request head carries what then matches. readReply runs the same receive on a
// source the caller supplies.
QDeadlineTimer deadlineAfter(int ms)
{
    return ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
}

} // namespace

HttpClient::HttpClient(HttpTimeouts timeouts) : m_timeouts(timeouts), m_now([] { return QDateTime::currentDateTime(); })
{}

QByteArray HttpClient::requestBytes(const QByteArray& url, const QByteArray& body, const QByteArray& boundary) const
{
    const HttpUrl parsed = HttpUrl::parse(url);
    return postRequest(parsed, body, boundary, m_cookies.header(parsed, nowUtc()));
}

QByteArray HttpClient::postForm(const QByteArray& urlText, const std::vector<FormField>& fields)
{
    const QDeadlineTimer deadline = deadlineAfter(m_timeouts.requestMs);
    const QByteArray boundary = boundaryFor(m_now());
    const std::vector<QByteArray> body = formBodyPieces(fields, boundary);
    HttpUrl url = HttpUrl::parse(urlText);
    ProgressReport soFar{-1, 0, 0};
    for (int redirects = 0;;) {
        const HttpReply reply = exchange(url, body, boundary, deadline, soFar);
        if (!reply.redirected)
            return reply.body;
        // With a limit of 14, the 14th redirect is still followed; the 15th makes the count 15 and
        // ends with an empty body.
        if (++redirects > kMaxRedirects)
            return {};
        url = redirectTarget(url, reply.location);
    }
}

// Each exchange on a connection of its own, closed after the reply.
HttpReply HttpClient::exchange(const HttpUrl& url, const std::vector<QByteArray>& body, const QByteArray& boundary,
                               const QDeadlineTimer& deadline, ProgressReport& soFar)
{
    // Written before connecting, so a request the writer refuses never reaches the peer.
    const QByteArray head = postRequestHead(url, totalSize(body), boundary, m_cookies.header(url, nowUtc()));
    // These are views, not copies: head and body must stay alive and unchanged until send returns.
    std::vector<QByteArrayView> request{head};
    request.insert(request.end(), body.begin(), body.end());
    HttpTransport transport(url.connectHost(), url.port, m_timeouts.connectMs, deadline, m_timeouts.requestMs,
                            m_progress, soFar);
    transport.setWait(m_timeouts.readMs);
    transport.send(request);
    HttpReply reply = receive(transport, url);
    // Read after the reply, so the next hop's transport starts from the totals reached here.
    soFar = transport.progress();
    return reply;
}

QByteArray HttpClient::readReply(ByteSource& source, const QByteArray& urlText, QByteArray* redirectTo)
{
    const HttpUrl url = HttpUrl::parse(urlText);
    HttpReply reply = receive(source, url);
    if (redirectTo) {
        // Cleared only once the reply has been read, so an exception leaves the caller's value as
        // it was.
        redirectTo->clear();
        if (reply.redirected)
            *redirectTo = redirectTarget(url, reply.location).text();
    }
    return reply.body;
}

HttpReply HttpClient::receive(ByteSource& source, const HttpUrl& url)
{
    // One time is taken for the whole reply, so the lifetimes of all its cookies count from the
    // same moment.
    const QDateTime now = nowUtc();
    ReplyReader reader(source, replyRules(),
                       [&](const QByteArray& setCookie) { m_cookies.store(url, setCookie, now); });
    return reader.read();
}

ReplyRules HttpClient::replyRules() const
{
    ReplyRules rules;
    rules.maxLineLength = m_maxLineLength;
    rules.limits = m_limits;
    rules.receiveSize = m_receiveSize;
    rules.readMs = m_timeouts.readMs;
    rules.errorBodyMs = m_timeouts.errorBodyMs;
    rules.redirectBodyMs = m_timeouts.redirectBodyMs;
    rules.bodyWanted = m_bodyWanted;
    return rules;
}

void HttpClient::storeCookie(const QByteArray& url, const QByteArray& setCookie)
{
    m_cookies.store(HttpUrl::parse(url), setCookie, nowUtc());
}

QDateTime HttpClient::nowUtc() const
{
    // The clock gives local time, while the jar compares expiries in UTC.
    return m_now().toUTC();
}

} // namespace platform
