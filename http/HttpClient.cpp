#include "HttpClient.h"

#include "Cp950.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <limits>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// A wait for received data that ran out. Kept apart from other failures because the body of a
// failing reply is dropped quietly unless a wait for it runs out.
class ReadTimeout : public HttpFailure {
public:
    ReadTimeout() : HttpFailure(QStringLiteral("Read Timeout")) {}
};

// The whole request took longer than HttpTimeouts::requestMs. Never swallowed with the body of
// a failing or redirecting reply: it ends the request wherever it happens.
class TimeLimit : public HttpFailure {
public:
    explicit TimeLimit(int ms)
        : HttpFailure(QStringLiteral("The request exceeded its time limit of %1 s.").arg(double(ms) / 1000, 0, 'g', 9))
    {
    }
};

QDeadlineTimer deadlineAfter(int ms)
{
    return ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
}

// "32 MB", "4 KB" or "1000 bytes", whichever reads whole.
QString sizeText(qint64 bytes)
{
    if (bytes > 0 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes > 0 && bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString replyTooLarge(qint64 limit)
{
    return QStringLiteral("The reply exceeds the size limit of %1.").arg(sizeText(limit));
}

HttpFailure closedGracefully()
{
    return HttpFailure(QStringLiteral("Connection Closed Gracefully."));
}

// Socket failures are reported with the Windows socket error numbers and texts, so a message
// reads the same whatever system the program runs on.
HttpFailure socketFailure(int code, const char* text)
{
    return HttpFailure(QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(QLatin1StringView(text)));
}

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
    case EPIPE: return socketFailure(10054, "Connection reset by peer");
    case ENOBUFS: return socketFailure(10055, "No buffer space available");
    case ETIMEDOUT: return socketFailure(10060, "Connection timed out");
    case ECONNREFUSED: return socketFailure(10061, "Connection refused");
    case EHOSTDOWN: return socketFailure(10064, "Host is down");
    case EHOSTUNREACH: return socketFailure(10065, "No route to host");
    default:
        return HttpFailure(QStringLiteral("Socket Error # %1\r\n%2").arg(err).arg(qt_error_string(err)));
    }
}

HttpFailure hostNotFound()
{
    return socketFailure(11001, "Host not found.");
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Waits for events on fd; returns false when timeoutMs ran out. A negative time-out waits
// without limit.
bool waitFor(int fd, short events, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs));
    for (;;) {
        pollfd entry{fd, events, 0};
        const qint64 remaining = deadline.remainingTime();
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

namespace httpdetail {

// An http URL taken apart as bytes. Backslashes are already slashes and the query string is
// cut at its first "#".
struct Url {
    QByteArray authority; // host and port as written, for resolving relative redirects
    QByteArray host;      // as written; IPv6 literals keep their brackets
    QByteArray portText;  // as written; "80" when none is given
    quint16 port = 80;
    QByteArray target;    // path and query string, as sent in the request line
    QByteArray path;      // target without the query string

    QByteArray hostHeader() const { return portText == "80" ? host : host + ':' + portText; }
    QByteArray connectHost() const
    {
        return host.startsWith('[') && host.endsWith(']') ? host.sliced(1, host.size() - 2) : host;
    }
    QByteArray cookieHost() const { return connectHost().toLower(); }
};

} // namespace httpdetail

namespace {

using httpdetail::Url;

// Every backslash becomes a slash. The URL is code page 950 text, so the second byte of a
// double-byte character (許 is B3 5C) is not a backslash and stays.
void slashesForBackslashes(QByteArray& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x81 && byte <= 0xFE)
            ++i;
        else if (byte == '\\')
            text[i] = '/';
    }
}

Url parseUrl(QByteArray text)
{
    slashesForBackslashes(text);
    const qsizetype query = text.indexOf('?');
    if (query >= 0) {
        const qsizetype hash = text.indexOf('#', query);
        if (hash >= 0)
            text.truncate(hash);
    }
    static constexpr QByteArrayView kScheme("http://");
    if (!startsWithNoCase(text, kScheme))
        throw HttpFailure(QStringLiteral("Unsupported URL: "), cp950::decodeLenient(text));

    Url url;
    const QByteArrayView rest = QByteArrayView(text).sliced(kScheme.size());
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != '/' && rest[authorityEnd] != '?')
        ++authorityEnd;
    QByteArrayView authority = rest.first(authorityEnd);
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0)
        authority = authority.sliced(at + 1);
    url.authority = authority.toByteArray();

    qsizetype colon = authority.lastIndexOf(':');
    if (colon >= 0 && authority.startsWith('[') && authority.lastIndexOf(']') > colon)
        colon = -1; // a colon of an IPv6 literal, not a port separator
    url.host = (colon >= 0 ? authority.first(colon) : authority).toByteArray();
    url.portText = colon >= 0 ? authority.sliced(colon + 1).toByteArray() : QByteArray();
    if (url.portText.isEmpty())
        url.portText = "80";
    bool ok = isDigits(url.portText) && url.portText.size() <= 5;
    const int port = ok ? url.portText.toInt() : -1;
    if (!ok || port > 65535)
        throw HttpFailure(QStringLiteral("'"), cp950::decodeLenient(url.portText), QStringLiteral("' is not a valid port number"));
    url.port = quint16(port);

    url.target = rest.sliced(authorityEnd).toByteArray();
    if (!url.target.startsWith('/'))
        url.target.prepend('/');
    const qsizetype pathEnd = url.target.indexOf('?');
    url.path = pathEnd >= 0 ? url.target.first(pathEnd) : url.target;
    return url;
}

// RFC 3986 5.2.4 on a path without query string.
QByteArray removeDotSegments(QByteArrayView path)
{
    QByteArray out;
    while (!path.isEmpty()) {
        if (path.startsWith("../"))
            path = path.sliced(3);
        else if (path.startsWith("./"))
            path = path.sliced(2);
        else if (path.startsWith("/./"))
            path = path.sliced(2);
        else if (path == "/.")
            path = "/";
        else if (path.startsWith("/../") || path == "/..") {
            path = path.size() == 3 ? QByteArrayView("/") : path.sliced(3);
            const qsizetype slash = out.lastIndexOf('/');
            out.truncate(slash < 0 ? 0 : slash);
        } else if (path == "." || path == "..")
            path = {};
        else {
            qsizetype next = path.indexOf('/', 1);
            if (next < 0)
                next = path.size();
            out += path.first(next);
            path = path.sliced(next);
        }
    }
    return out;
}

[[noreturn]] void refuseOrigin(QByteArrayView origin)
{
    throw HttpFailure(QStringLiteral("Redirect to another server refused: "), cp950::decodeLenient(origin));
}

// The URL a Location header points to, seen from the URL that answered with it (RFC 3986 5.2).
// It has to be on the scheme, host and port of base.
Url resolveLocation(const Url& base, QByteArrayView location)
{
    QByteArray reference = location.toByteArray();
    slashesForBackslashes(reference);
    qsizetype schemeEnd = 0;
    while (schemeEnd < reference.size() && std::isalpha(static_cast<unsigned char>(reference[schemeEnd])))
        ++schemeEnd;
    QByteArray absolute;
    if (schemeEnd > 0 && schemeEnd < reference.size() && reference[schemeEnd] == ':')
        absolute = reference;
    else if (reference.startsWith("//"))
        absolute = "http:" + reference;
    else if (reference.isEmpty())
        return base;
    else if (reference.startsWith('?'))
        absolute = "http://" + base.authority + base.path + reference;
    else if (reference.startsWith('/'))
        absolute = "http://" + base.authority + reference;
    else
        absolute = "http://" + base.authority + base.path.first(base.path.lastIndexOf('/') + 1) + reference;

    if (!startsWithNoCase(absolute, "http://")) {
        // Another scheme: named by its scheme and authority, as written.
        qsizetype end = absolute.indexOf(':') + 1;
        if (QByteArrayView(absolute).sliced(end).startsWith("//")) {
            end += 2;
            while (end < absolute.size() && absolute[end] != '/' && absolute[end] != '?' && absolute[end] != '#')
                ++end;
        }
        refuseOrigin(QByteArrayView(absolute).first(end));
    }
    Url url = parseUrl(absolute);
    if (url.cookieHost() != base.cookieHost() || url.port != base.port)
        refuseOrigin("http://" + url.authority);
    const QByteArray query = url.target.sliced(url.path.size());
    url.path = removeDotSegments(url.path);
    if (url.path.isEmpty())
        url.path = "/";
    url.target = url.path + query;
    return url;
}

// Cookie dates as RFC 6265 5.1.1 reads them: tolerant of any of the date formats servers use.
QDateTime parseCookieDate(QByteArrayView text)
{
    auto isDelimiter = [](unsigned char c) {
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60)
            || (c >= 0x7B && c <= 0x7E);
    };
    auto leadingNumber = [](QByteArrayView token, int minDigits, int maxDigits, int& value) {
        qsizetype n = 0;
        while (n < token.size() && token[n] >= '0' && token[n] <= '9')
            ++n;
        if (n < minDigits || n > maxDigits)
            return qsizetype(-1);
        value = token.first(n).toInt();
        return n;
    };
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        qsizetype end = i;
        while (end < text.size() && !isDelimiter(static_cast<unsigned char>(text[end])))
            ++end;
        const QByteArrayView token = text.sliced(i, end - i);
        i = end;
        if (token.isEmpty())
            continue;
        if (hour < 0) {
            int h = 0, m = 0, s = 0;
            qsizetype p = leadingNumber(token, 1, 2, h);
            if (p > 0 && p < token.size() && token[p] == ':') {
                const qsizetype q = leadingNumber(token.sliced(p + 1), 1, 2, m);
                if (q > 0 && p + 1 + q < token.size() && token[p + 1 + q] == ':'
                    && leadingNumber(token.sliced(p + 2 + q), 1, 2, s) > 0) {
                    hour = h;
                    minute = m;
                    second = s;
                    continue;
                }
            }
        }
        int number = 0;
        if (day < 0 && leadingNumber(token, 1, 2, number) > 0) {
            day = number;
            continue;
        }
        if (month < 0 && token.size() >= 3) {
            const auto found = std::find_if(std::begin(kMonths), std::end(kMonths), [&](const char* name) {
                return token.first(3).compare(QByteArrayView(name), Qt::CaseInsensitive) == 0;
            });
            if (found != std::end(kMonths)) {
                month = int(found - std::begin(kMonths)) + 1;
                continue;
            }
        }
        if (year < 0 && leadingNumber(token, 2, 4, number) > 0)
            year = number;
    }
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (hour < 0 || day < 1 || day > 31 || month < 0 || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return {};
    const QDate date(year, month, day);
    if (!date.isValid())
        return {};
    return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
}

bool isIpAddress(QByteArrayView host)
{
    if (host.contains(':'))
        return true;
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool domainMatches(QByteArrayView host, QByteArrayView domain)
{
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.endsWith(domain) && host[host.size() - domain.size() - 1] == '.'
        && !isIpAddress(host);
}

bool pathMatches(QByteArrayView requestPath, QByteArrayView cookiePath)
{
    if (!requestPath.startsWith(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith('/') || requestPath[cookiePath.size()] == '/';
}

QByteArray defaultCookiePath(QByteArrayView requestPath)
{
    const qsizetype slash = requestPath.lastIndexOf('/');
    if (!requestPath.startsWith('/') || slash <= 0)
        return "/";
    return requestPath.first(slash).toByteArray();
}

// Cookies a hostile gateway could pile up are capped, as RFC 6265 6.1 allows.
constexpr std::size_t kMaxCookies = 3000;
// Longest lifetime a cookie gets, as RFC 6265bis caps it.
constexpr qint64 kMaxCookieAgeSeconds = 400LL * 24 * 3600;

} // namespace

namespace httpdetail {

// The reply's status line and the headers this client acts upon. Set-Cookie headers are stored
// as they arrive instead of being kept here.
struct ReplyHead {
    int status = 0;
    QByteArray statusLine;
    bool hasLocation = false;
    QByteArray location;
    bool hasTransferEncoding = false;
    bool chunked = false;
    bool hasContentLength = false;
    bool contentLengthsDiffer = false;
    QByteArray contentLength;

    bool hasBody() const { return status >= 200 && status != 204 && status != 304; }
    QString statusText() const { return cp950::decodeLenient(statusLine); }
};

// One TCP connection with a receive buffer. Lines are read through the buffer, which never
// holds more than the line limit plus one receive, however long a line the peer sends.
class Connection {
public:
    // Connects within connectMs, and within the deadline of the whole request (requestMs from
    // its start), whichever runs out first.
    Connection(const Url& url, int connectMs, const QDeadlineTimer& deadline, int requestMs)
        : m_deadline(deadline), m_requestMs(requestMs)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* addresses = nullptr;
        const QByteArray host = url.connectHost();
        if (host.isEmpty() || host.contains('\0'))
            throw hostNotFound();
        const int resolved = ::getaddrinfo(host.constData(), nullptr, &hints, &addresses);
        if (resolved == EAI_SYSTEM)
            throw socketFailure(errno);
        if (resolved != 0)
            throw hostNotFound();
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(addresses, &::freeaddrinfo);

        // One deadline for all addresses of the host, so a host with many addresses still
        // gives up after connectMs.
        const QDeadlineTimer connectDeadline =
            connectMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(connectMs);
        int lastError = ECONNREFUSED;
        for (addrinfo* address = addresses; address; address = address->ai_next) {
            if (address->ai_family == AF_INET)
                reinterpret_cast<sockaddr_in*>(address->ai_addr)->sin_port = htons(url.port);
            else if (address->ai_family == AF_INET6)
                reinterpret_cast<sockaddr_in6*>(address->ai_addr)->sin6_port = htons(url.port);
            else
                continue;
            m_fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (m_fd < 0) {
                lastError = errno;
                continue;
            }
            int err = 0;
            try {
                err = connectTo(*address, connectDeadline);
            } catch (...) {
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
    // Takes over a socket that is already connected.
    Connection(int fd, const QDeadlineTimer& deadline, int requestMs)
        : m_fd(fd), m_deadline(deadline), m_requestMs(requestMs)
    {
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Each later wait for data or for room to send is limited to ms.
    void setWait(int ms) { m_waitMs = ms; }
    void setReceiveSize(int bytes) { m_receiveSize = bytes; }
    // From here on at most bytes more may be read; reading past them fails with message.
    void limitFrom(qint64 bytes, const QString& message)
    {
        m_limitAt = m_consumed + bytes;
        m_limitMessage = message;
    }

    void send(QByteArrayView bytes)
    {
        while (!bytes.isEmpty()) {
            if (!wait(POLLOUT))
                throw socketFailure(ETIMEDOUT);
            const ssize_t sent = ::send(m_fd, bytes.data(), std::size_t(bytes.size()), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                throw socketFailure(errno);
            }
            bytes = bytes.sliced(sent);
        }
    }

    // The next line without its CR LF (or lone LF); false when the peer closed before the line
    // ended. A line of more than maxLength bytes before its LF fails as soon as that many
    // bytes are buffered, without reading the rest of it.
    bool readLine(QByteArray& line, int maxLength)
    {
        for (;;) {
            const qsizetype lf = m_buffer.indexOf('\n', m_scanned);
            if (lf >= 0) {
                if (lf - m_start > maxLength)
                    throw HttpFailure(QStringLiteral("Max line length exceeded."));
                qsizetype end = lf;
                if (end > m_start && m_buffer[end - 1] == '\r')
                    --end;
                consume(lf + 1 - m_start);
                line = m_buffer.sliced(m_start, end - m_start);
                m_start = lf + 1;
                m_scanned = m_start;
                return true;
            }
            m_scanned = m_buffer.size();
            if (m_buffer.size() - m_start > maxLength)
                throw HttpFailure(QStringLiteral("Max line length exceeded."));
            if (!fill())
                return false;
        }
    }

    // Exactly count bytes, appended to into (dropped when into is null).
    void read(qint64 count, QByteArray* into)
    {
        while (count > 0) {
            if (m_start == m_buffer.size() && !fill())
                throw closedGracefully();
            count -= take(count, into);
        }
    }

    // Everything up to the peer's close.
    void readToEnd(QByteArray* into)
    {
        do
            take(std::numeric_limits<qint64>::max(), into);
        while (fill());
    }

private:
    // 0 once connected, else the errno of the failed attempt.
    int connectTo(const addrinfo& address, const QDeadlineTimer& connectDeadline)
    {
        if (::connect(m_fd, address.ai_addr, address.ai_addrlen) == 0)
            return 0;
        int err = errno;
        if (err != EINPROGRESS)
            return err;
        const qint64 remaining = connectDeadline.remainingTime();
        if (!wait(POLLOUT, remaining < 0 ? -1 : int(std::min<qint64>(remaining, INT_MAX))))
            throw HttpFailure(QStringLiteral("Connect timed out."));
        socklen_t size = sizeof err;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
            err = errno;
        return err;
    }

    // Waits for events within waitMs and within the request's deadline: false when waitMs ran
    // out, TimeLimit when the deadline did.
    bool wait(short events, int waitMs)
    {
        const qint64 left = m_deadline.remainingTime();
        if (left == 0)
            throw TimeLimit(m_requestMs);
        const bool deadlineFirst = left >= 0 && (waitMs < 0 || left < waitMs);
        if (waitFor(m_fd, events, deadlineFirst ? int(left) : waitMs))
            return true;
        if (deadlineFirst)
            throw TimeLimit(m_requestMs);
        return false;
    }
    bool wait(short events) { return wait(events, m_waitMs); }

    void consume(qint64 n)
    {
        if (n > m_limitAt - m_consumed)
            throw HttpFailure(m_limitMessage);
        m_consumed += n;
    }

    qint64 take(qint64 count, QByteArray* into)
    {
        const qsizetype n = qsizetype(std::min<qint64>(count, m_buffer.size() - m_start));
        consume(n);
        if (into)
            into->append(QByteArrayView(m_buffer).sliced(m_start, n));
        m_start += n;
        m_scanned = std::max(m_scanned, m_start);
        return n;
    }

    // Receives once into the buffer; false when the peer has closed.
    bool fill()
    {
        if (m_start > 0) {
            m_buffer.remove(0, m_start);
            m_scanned -= m_start;
            m_start = 0;
        }
        for (;;) {
            if (!wait(POLLIN))
                throw ReadTimeout();
            const qsizetype used = m_buffer.size();
            m_buffer.resize(used + m_receiveSize);
            const ssize_t received = ::recv(m_fd, m_buffer.data() + used, std::size_t(m_receiveSize), 0);
            const int err = errno;
            m_buffer.resize(used + std::max<qsizetype>(received, 0));
            if (received > 0)
                return true;
            if (received == 0)
                return false;
            if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK)
                throw socketFailure(err);
        }
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    int m_waitMs = 0;
    QDeadlineTimer m_deadline;
    int m_requestMs = -1;
    qsizetype m_receiveSize = 64 * 1024;
    QByteArray m_buffer;
    qsizetype m_start = 0;   // first unread byte
    qsizetype m_scanned = 0; // bytes before this hold no line feed of the line being read
    qint64 m_consumed = 0;   // bytes read through lines and bodies so far
    qint64 m_limitAt = std::numeric_limits<qint64>::max();
    QString m_limitMessage;
};

} // namespace httpdetail

namespace {

using httpdetail::Connection;
using httpdetail::ReplyHead;

void readChunkedBody(Connection& connection, int maxLineLength, QByteArray* into)
{
    QByteArray line;
    for (;;) {
        if (!connection.readLine(line, maxLineLength))
            throw closedGracefully();
        const qsizetype extension = line.indexOf(';');
        const QByteArray sizeText = trimmedBlanks(extension >= 0 ? line.first(extension) : line);
        bool ok = !sizeText.isEmpty() && sizeText.size() <= 15
            && std::all_of(sizeText.begin(), sizeText.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        const qint64 size = ok ? sizeText.toLongLong(&ok, 16) : 0;
        if (!ok)
            throw HttpFailure(QStringLiteral("Invalid chunk size."));
        if (size == 0)
            break;
        connection.read(size, into);
        if (!connection.readLine(line, maxLineLength))
            throw closedGracefully();
    }
    // Trailer fields, up to the empty line; a peer that closes instead has sent the whole body.
    while (connection.readLine(line, maxLineLength) && !line.isEmpty()) {
    }
}

void readBody(Connection& connection, const ReplyHead& head, int maxLineLength, qint64 maxBytes,
              QByteArray* into)
{
    connection.limitFrom(maxBytes, replyTooLarge(maxBytes));
    if (head.chunked)
        return readChunkedBody(connection, maxLineLength, into);
    if (head.hasContentLength && !head.hasTransferEncoding) {
        if (head.contentLengthsDiffer || !isDigits(head.contentLength) || head.contentLength.size() > 18)
            throw HttpFailure(QStringLiteral("Invalid Content-Length."));
        const qint64 length = head.contentLength.toLongLong();
        if (length > maxBytes)
            throw HttpFailure(replyTooLarge(maxBytes)); // before a byte of it is read
        return connection.read(length, into);
    }
    connection.readToEnd(into);
}

// The body of a reply that is not kept (a failing status, a redirect) is read so the peer is
// not cut off while sending, and dropped. What goes wrong while reading it is of no account,
// unless the request ran out of time, or (for a failing reply, with keepTimeout) a wait ran out.
void dropBody(Connection& connection, const ReplyHead& head, int maxLineLength, qint64 maxBytes,
              bool keepTimeout)
{
    try {
        readBody(connection, head, maxLineLength, maxBytes, nullptr);
    } catch (const TimeLimit&) {
        throw;
    } catch (const ReadTimeout&) {
        if (keepTimeout)
            throw;
    } catch (const HttpFailure&) {
    }
}

} // namespace

HttpClient::HttpClient(HttpTimeouts timeouts)
    : m_timeouts(timeouts), m_now([] { return QDateTime::currentDateTime(); })
{
}

QByteArray HttpClient::boundaryFor(const QDateTime& localTime)
{
    return "--------" + localTime.toString(QStringLiteral("MMddyyHHmmsszzz")).toLatin1();
}

QByteArray HttpClient::formBody(const std::vector<FormField>& fields, const QByteArray& boundary)
{
    QByteArray body;
    for (const FormField& field : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n";
        body += field.value + "\r\n";
    }
    // The gateway's scripts expect this ending: the blank line before the closing boundary makes
    // a form parser keep a CR LF at the end of the last value.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

QByteArray HttpClient::requestBytes(const QByteArray& url, const QByteArray& body,
                                    const QByteArray& boundary) const
{
    return requestBytes(parseUrl(url), body, boundary, nowUtc());
}

QByteArray HttpClient::requestBytes(const Url& url, const QByteArray& body, const QByteArray& boundary,
                                    const QDateTime& nowUtc) const
{
    // The gateway is sent HTTP/1.0 with keep-alive, in exactly this header order; the connection
    // is closed after the reply all the same.
    QByteArray request = "POST " + url.target + " HTTP/1.0\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "Host: " + url.hostHeader() + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "Accept-Encoding: big5\r\n";
    request += "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\n";
    const QByteArray cookies = cookieHeader(url, nowUtc);
    if (!cookies.isEmpty())
        request += "Cookie: " + cookies + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

QByteArray HttpClient::postForm(const QByteArray& urlText, const std::vector<FormField>& fields)
{
    const QDeadlineTimer deadline = deadlineAfter(m_timeouts.requestMs);
    const QByteArray boundary = boundaryFor(m_now());
    const QByteArray body = formBody(fields, boundary);
    Url url = parseUrl(urlText);
    for (int redirects = 0;;) {
        bool redirected = false;
        QByteArray location;
        QByteArray reply = exchange(url, body, boundary, deadline, redirected, location);
        if (!redirected)
            return reply;
        if (++redirects > kMaxRedirects)
            return {};
        url = resolveLocation(url, location);
    }
}

QByteArray HttpClient::exchange(const Url& url, const QByteArray& body, const QByteArray& boundary,
                                const QDeadlineTimer& deadline, bool& redirected, QByteArray& location)
{
    Connection connection(url, m_timeouts.connectMs, deadline, m_timeouts.requestMs);
    connection.setWait(m_timeouts.readMs);
    connection.send(requestBytes(url, body, boundary, nowUtc()));
    return receive(connection, url, redirected, location);
}

QByteArray HttpClient::readReply(int fd, const QByteArray& urlText, QByteArray* redirectTo)
{
    Connection connection(fd, deadlineAfter(m_timeouts.requestMs), m_timeouts.requestMs);
    const Url url = parseUrl(urlText);
    connection.setWait(m_timeouts.readMs);
    bool redirected = false;
    QByteArray location;
    QByteArray reply = receive(connection, url, redirected, location);
    if (redirectTo) {
        redirectTo->clear();
        if (redirected) {
            const Url next = resolveLocation(url, location);
            *redirectTo = "http://" + next.authority + next.target;
        }
    }
    return reply;
}

QByteArray HttpClient::receive(Connection& connection, const Url& url, bool& redirected, QByteArray& location)
{
    connection.setReceiveSize(m_receiveSize);
    const ReplyHead head = readHead(connection, url);

    // Any reply naming a Location is a redirect, whatever its status. A redirect status without
    // a Location has nowhere to go and fails like any other status.
    if (head.hasLocation) {
        // The redirect is followed whatever became of its body.
        if (head.hasBody()) {
            connection.setWait(m_timeouts.redirectBodyMs);
            dropBody(connection, head, m_maxLineLength, m_limits.maxReplyBytes, false);
        }
        redirected = true;
        location = head.location;
        return {};
    }
    if (head.status >= 200 && head.status <= 299) {
        QByteArray reply;
        if (head.hasBody())
            readBody(connection, head, m_maxLineLength, m_limits.maxReplyBytes, &reply);
        return reply;
    }
    if (head.hasBody()) {
        connection.setWait(m_timeouts.errorBodyMs);
        dropBody(connection, head, m_maxLineLength, m_limits.maxReplyBytes, true);
    }
    throw HttpFailure(QString(), head.statusText());
}

HttpClient::ReplyHead HttpClient::readHead(Connection& connection, const Url& url)
{
    ReplyHead head;
    QByteArray line;
    const QDateTime now = nowUtc();
    connection.limitFrom(m_limits.maxHeadBytes,
                         QStringLiteral("The reply's headers exceed the size limit of %1.").arg(sizeText(m_limits.maxHeadBytes)));
    int lines = 0;
    const auto nextLine = [&] {
        if (!connection.readLine(line, m_maxLineLength))
            throw closedGracefully();
        if (!line.isEmpty() && ++lines > m_limits.maxHeaderLines)
            throw HttpFailure(QStringLiteral("The reply has more than %1 header lines.").arg(m_limits.maxHeaderLines));
    };
    for (;;) {
        nextLine();
        head = ReplyHead();
        head.statusLine = line;
        // "HTTP/x.y nnn reason": anything else has no readable status and fails as it is.
        const QList<QByteArray> parts = line.split(' ');
        if (!startsWithNoCase(line, "HTTP/") || parts.size() < 2 || parts[1].size() != 3 || !isDigits(parts[1]))
            throw HttpFailure(QString(), head.statusText());
        head.status = parts[1].toInt();

        for (;;) {
            nextLine();
            if (line.isEmpty())
                break;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue; // not a header field; ignored
            const QByteArray name = trimmedBlanks(line.first(colon)).toLower();
            const QByteArray value = trimmedBlanks(QByteArrayView(line).sliced(colon + 1));
            if (name == "set-cookie") {
                storeCookie(url, value, now);
            } else if (name == "location") {
                if (!head.hasLocation)
                    head.location = value;
                head.hasLocation = true;
            } else if (name == "transfer-encoding") {
                head.hasTransferEncoding = true;
                const QByteArray last = trimmedBlanks(value.sliced(value.lastIndexOf(',') + 1));
                head.chunked = last.compare("chunked", Qt::CaseInsensitive) == 0;
            } else if (name == "content-length") {
                if (head.hasContentLength && value != head.contentLength)
                    head.contentLengthsDiffer = true;
                head.contentLength = value;
                head.hasContentLength = true;
            }
        }
        if (head.status != 100)
            return head;
    }
}

void HttpClient::storeCookie(const QByteArray& url, const QByteArray& setCookie)
{
    storeCookie(parseUrl(url), setCookie, nowUtc());
}

// RFC 6265 5.2 and 5.3, without a public suffix list (the client talks to one gateway) and
// without secure cookies (it never speaks https, so it would never send them back).
void HttpClient::storeCookie(const Url& url, const QByteArray& setCookie, const QDateTime& nowUtc)
{
    const QList<QByteArray> parts = setCookie.split(';');
    const qsizetype equals = parts[0].indexOf('=');
    if (equals < 0)
        return;
    Cookie cookie;
    cookie.name = trimmedBlanks(parts[0].first(equals));
    cookie.value = trimmedBlanks(QByteArrayView(parts[0]).sliced(equals + 1));
    if (cookie.name.isEmpty())
        return;

    const QByteArray host = url.cookieHost();
    QDateTime expires;
    QDateTime maxAgeExpires;
    QByteArray domain;
    QByteArray path;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf('=');
        const QByteArray name = trimmedBlanks(eq >= 0 ? parts[i].first(eq) : parts[i]).toLower();
        const QByteArray value = eq >= 0 ? trimmedBlanks(QByteArrayView(parts[i]).sliced(eq + 1)) : QByteArray();
        if (name == "expires") {
            const QDateTime date = parseCookieDate(value);
            if (date.isValid())
                expires = date;
        } else if (name == "max-age") {
            const bool negative = value.startsWith('-');
            const QByteArray digits = negative ? value.sliced(1) : value;
            if (isDigits(digits)) {
                qint64 seconds = kMaxCookieAgeSeconds;
                if (negative)
                    seconds = 0;
                else if (digits.size() <= 12)
                    seconds = std::min(digits.toLongLong(), kMaxCookieAgeSeconds);
                maxAgeExpires = seconds == 0 ? QDateTime::fromSecsSinceEpoch(0, Qt::UTC) : nowUtc.addSecs(seconds);
            }
        } else if (name == "domain") {
            if (!value.isEmpty())
                domain = (value.startsWith('.') ? value.sliced(1) : value).toLower();
        } else if (name == "path") {
            path = value;
        } else if (name == "secure") {
            return;
        }
    }
    cookie.expiresUtc = maxAgeExpires.isValid() ? maxAgeExpires : expires;
    if (domain.isEmpty() || domain == host) {
        cookie.domain = host;
        cookie.hostOnly = domain.isEmpty();
    } else if (domainMatches(host, domain)) {
        cookie.domain = domain;
        cookie.hostOnly = false;
    } else {
        return;
    }
    cookie.path = path.startsWith('/') ? path : defaultCookiePath(url.path);

    // Name, domain and path, each with its length, so that no two triples give one key.
    QByteArray key;
    for (const QByteArray* part : {&cookie.name, &cookie.domain, &cookie.path})
        key += QByteArray::number(part->size()) + ':' + *part;
    qint64 serial = 0;
    if (const auto existing = m_cookieSerials.constFind(key); existing != m_cookieSerials.cend()) {
        serial = *existing;
        m_cookies.erase(serial);
        m_cookieSerials.erase(existing);
    } else {
        serial = ++m_cookieSerial;
    }
    if (m_nextExpiry.isValid() && m_nextExpiry <= nowUtc) {
        m_nextExpiry = QDateTime();
        for (auto it = m_cookies.begin(); it != m_cookies.end();) {
            const QDateTime& expires = it->second.expiresUtc;
            if (expires.isValid() && expires <= nowUtc) {
                m_cookieSerials.remove(it->second.key);
                it = m_cookies.erase(it);
                continue;
            }
            if (expires.isValid() && (!m_nextExpiry.isValid() || expires < m_nextExpiry))
                m_nextExpiry = expires;
            ++it;
        }
    }
    if (cookie.expiresUtc.isValid() && cookie.expiresUtc <= nowUtc)
        return; // an expiry in the past deletes the cookie
    if (m_cookies.size() >= kMaxCookies) {
        m_cookieSerials.remove(m_cookies.begin()->second.key);
        m_cookies.erase(m_cookies.begin());
    }
    if (cookie.expiresUtc.isValid() && (!m_nextExpiry.isValid() || cookie.expiresUtc < m_nextExpiry))
        m_nextExpiry = cookie.expiresUtc;
    cookie.serial = serial;
    cookie.key = key;
    m_cookieSerials.insert(key, serial);
    m_cookies.emplace(serial, std::move(cookie));
}

QByteArray HttpClient::cookieHeader(const Url& url, const QDateTime& nowUtc) const
{
    const QByteArray host = url.cookieHost();
    std::vector<const Cookie*> matching;
    for (const auto& [serial, cookie] : m_cookies) {
        if (cookie.expiresUtc.isValid() && cookie.expiresUtc <= nowUtc)
            continue;
        if (cookie.hostOnly ? host != cookie.domain : !domainMatches(host, cookie.domain))
            continue;
        if (pathMatches(url.path, cookie.path))
            matching.push_back(&cookie);
    }
    // Longer paths first, then older cookies first (RFC 6265 5.4).
    std::sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->serial < b->serial;
    });
    QByteArray header;
    for (const Cookie* cookie : matching) {
        if (!header.isEmpty())
            header += "; ";
        header += cookie->name + '=' + cookie->value;
    }
    return header;
}

QDateTime HttpClient::nowUtc() const
{
    return m_now().toUTC();
}

} // namespace platform
