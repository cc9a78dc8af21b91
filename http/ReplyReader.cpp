// Reading one HTTP reply from a byte source.

#include "ReplyReader.h"

#include "Cp950.h"
#include "HttpFailure.h"
#include "HttpText.h"

#include <QList>
#include <algorithm>
#include <cctype>

namespace platform {

using httptext::isDigits;
using httptext::startsWithNoCase;
using httptext::trimmedBlanks;

namespace {

// "32 MB", "4 KB" or "1000 bytes", whichever reads whole.
QString sizeText(qint64 bytes)
{
    if (bytes > 0 && bytes % (1024 * 1024) == 0)
        return u"%1 MB"_qs.arg(bytes / (1024 * 1024));
    if (bytes > 0 && bytes % 1024 == 0)
        return u"%1 KB"_qs.arg(bytes / 1024);
    return u"%1 bytes"_qs.arg(bytes);
}

QString replyTooLarge(qint64 limit)
{
    return u"The reply exceeds the size limit of %1."_qs.arg(sizeText(limit));
}

HttpFailure lineTooLong()
{
    return HttpFailure(u"Max line length exceeded."_qs);
}

} // namespace

// The reply's status line and the headers this client acts upon. Set-Cookie headers go to the
// cookie sink as they arrive instead of being kept here.
struct ReplyReader::Head {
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

ReplyReader::ReplyReader(ByteSource& source, const ReplyRules& rules, CookieSink onSetCookie)
    : m_source(source), m_rules(rules), m_onSetCookie(std::move(onSetCookie))
{
    m_rules.receiveSize = std::max<qsizetype>(m_rules.receiveSize, 1);
}

HttpReply ReplyReader::read()
{
    m_source.setWait(m_rules.readMs);
    const Head head = readHead();

    // Any reply naming a Location is a redirect, whatever its status. A redirect status without
    // a Location has nowhere to go and fails like any other status.
    if (head.hasLocation) {
        // The redirect is followed whatever became of its body.
        if (head.hasBody()) {
            m_source.setWait(m_rules.redirectBodyMs);
            dropBody(head, false);
        }
        return {QByteArray(), true, head.location};
    }
    if (head.status >= 200 && head.status <= 299) {
        HttpReply reply;
        if (head.hasBody()) {
            m_kept = &reply.body;
            try {
                readBody(head, &reply.body);
            } catch (const EnoughOfBody&) {
                reply.cut = true;
            }
            m_kept = nullptr;
        }
        return reply;
    }
    if (head.hasBody()) {
        m_source.setWait(m_rules.errorBodyMs);
        dropBody(head, true);
    }
    throw HttpFailure(QString(), head.statusText());
}

ReplyReader::Head ReplyReader::readHead()
{
    Head head;
    QByteArray line;
    const HttpLimits& limits = m_rules.limits;
    limitFrom(limits.maxHeadBytes,
              u"The reply's headers exceed the size limit of %1."_qs.arg(sizeText(limits.maxHeadBytes)));
    int lines = 0;
    const auto nextLine = [&] {
        if (!readLine(line))
            throw closedGracefully();
        if (!line.isEmpty() && ++lines > limits.maxHeaderLines)
            throw HttpFailure(u"The reply has more than %1 header lines."_qs.arg(limits.maxHeaderLines));
    };
    for (;;) {
        nextLine();
        head = Head();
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
                if (m_onSetCookie)
                    m_onSetCookie(value);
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

void ReplyReader::readBody(const Head& head, QByteArray* into)
{
    const qint64 maxBytes = m_rules.limits.maxReplyBytes;
    limitFrom(maxBytes, replyTooLarge(maxBytes));
    if (head.chunked)
        return readChunkedBody(into);
    if (head.hasContentLength && !head.hasTransferEncoding) {
        if (head.contentLengthsDiffer || !isDigits(head.contentLength) || head.contentLength.size() > 18)
            throw HttpFailure(u"Invalid Content-Length."_qs);
        const qint64 length = head.contentLength.toLongLong();
        if (length > maxBytes)
            throw HttpFailure(replyTooLarge(maxBytes)); // before a byte of it is read
        // A body that may be cut short is not given its announced size at once.
        if (into && !m_rules.bodyWanted)
            into->reserve(into->size() + qsizetype(length));
        return readExactly(length, into);
    }
    readToEnd(into);
}

void ReplyReader::readChunkedBody(QByteArray* into)
{
    QByteArray line;
    for (;;) {
        if (!readLine(line))
            throw closedGracefully();
        const qsizetype extension = line.indexOf(';');
        const QByteArray sizeText = trimmedBlanks(extension >= 0 ? line.first(extension) : line);
        bool ok = !sizeText.isEmpty() && sizeText.size() <= 15 &&
                  std::all_of(sizeText.begin(), sizeText.end(),
                              [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        const qint64 size = ok ? sizeText.toLongLong(&ok, 16) : 0;
        if (!ok)
            throw HttpFailure(u"Invalid chunk size."_qs);
        if (size == 0)
            break;
        readExactly(size, into);
        if (!readLine(line))
            throw closedGracefully();
    }
    // Trailer fields, up to the empty line; a peer that closes instead has sent the whole body.
    while (readLine(line) && !line.isEmpty()) {
    }
}

// The body of a reply that is not kept (a failing status, a redirect) is read so the peer is
// not cut off while sending, and dropped. What goes wrong while reading it is of no account,
// unless the request ran out of time, or (for a failing reply, with keepTimeout) a wait ran out.
void ReplyReader::dropBody(const Head& head, bool keepTimeout)
{
    try {
        readBody(head, nullptr);
    } catch (const RequestTimeLimit&) {
        throw;
    } catch (const ReadTimeout&) {
        if (keepTimeout)
            throw;
    } catch (const HttpFailure&) {
    }
}

void ReplyReader::limitFrom(qint64 bytes, const QString& message)
{
    m_limitAt = m_consumed + bytes;
    m_limitMessage = message;
}

// The next line without its CR LF (or lone LF); false when the peer closed before the line
// ended. A line of more than the line limit before its LF fails as soon as that many bytes are
// buffered, without reading the rest of it.
bool ReplyReader::readLine(QByteArray& line)
{
    const int maxLength = m_rules.maxLineLength;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', m_scanned);
        if (lf >= 0) {
            if (lf - m_start > maxLength)
                throw lineTooLong();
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
            throw lineTooLong();
        if (!fill())
            return false;
    }
}

// Exactly count bytes, appended to into (dropped when into is null).
void ReplyReader::readExactly(qint64 count, QByteArray* into)
{
    count -= take(count, into);
    while (count > 0) {
        if (into) {
            const qint64 received = receiveInto(count, *into);
            if (received == 0)
                throw closedGracefully();
            count -= received;
            continue;
        }
        if (!fill())
            throw closedGracefully();
        count -= take(count, into);
    }
}

// Everything up to the peer's close.
void ReplyReader::readToEnd(QByteArray* into)
{
    take(std::numeric_limits<qint64>::max(), into);
    if (into) {
        while (receiveInto(std::numeric_limits<qint64>::max(), *into) > 0) {
        }
        return;
    }
    while (fill())
        take(std::numeric_limits<qint64>::max(), into);
}

// Receives once, at most count bytes, straight onto the end of into; the buffer is empty then.
// A body is so copied once, not from the buffer into into as well. 0 when the peer has closed.
qint64 ReplyReader::receiveInto(qint64 count, QByteArray& into)
{
    const qsizetype size = qsizetype(std::min<qint64>(count, m_rules.receiveSize));
    const qsizetype used = into.size();
    into.resize(used + size);
    qsizetype received = 0;
    try {
        received = m_source.receive(into.data() + used, size);
        consume(received);
    } catch (...) {
        into.resize(used);
        throw;
    }
    into.resize(used + received);
    checkWanted(&into);
    return received;
}

void ReplyReader::checkWanted(const QByteArray* into) const
{
    if (into && into == m_kept && m_rules.bodyWanted && !m_rules.bodyWanted(*into))
        throw EnoughOfBody{};
}

void ReplyReader::consume(qint64 n)
{
    if (n > m_limitAt - m_consumed)
        throw HttpFailure(m_limitMessage);
    m_consumed += n;
}

qint64 ReplyReader::take(qint64 count, QByteArray* into)
{
    const qsizetype n = qsizetype(std::min<qint64>(count, m_buffer.size() - m_start));
    consume(n);
    if (into)
        into->append(QByteArrayView(m_buffer).sliced(m_start, n));
    m_start += n;
    m_scanned = std::max(m_scanned, m_start);
    if (n > 0)
        checkWanted(into);
    return n;
}

// Receives once into the buffer; false when the peer has closed.
bool ReplyReader::fill()
{
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    const qsizetype used = m_buffer.size();
    m_buffer.resize(used + m_rules.receiveSize);
    qsizetype received = 0;
    try {
        received = m_source.receive(m_buffer.data() + used, m_rules.receiveSize);
    } catch (...) {
        m_buffer.resize(used);
        throw;
    }
    m_buffer.resize(used + received);
    return received > 0;
}

} // namespace platform
