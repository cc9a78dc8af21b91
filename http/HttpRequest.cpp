// Writing the form post the gateway is sent.

#include "HttpRequest.h"

#include "HttpFailure.h"

#include <utility>

namespace platform {

QByteArray formBoundary(const QDateTime& localTime)
{
    return "--------" + localTime.toString(u"MMddyyHHmmsszzz"_qs).toLatin1();
}

QByteArray formBody(const std::vector<FormField>& fields, const QByteArray& boundary)
{
    const std::vector<QByteArray> pieces = formBodyPieces(fields, boundary);
    QByteArray body;
    body.reserve(totalSize(pieces));
    for (const QByteArray& piece : pieces)
        body += piece;
    return body;
}

std::vector<QByteArray> formBodyPieces(const std::vector<FormField>& fields, const QByteArray& boundary)
{
    std::vector<QByteArray> pieces;
    QByteArray lines;
    for (const FormField& field : fields) {
        lines += "--" + boundary + "\r\n";
        lines += "Content-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n";
        pieces.push_back(std::exchange(lines, QByteArray()));
        pieces.push_back(field.value);
        lines = "\r\n";
    }
    // The gateway's scripts expect this ending: the blank line before the closing boundary makes
    // a form parser keep a CR LF at the end of the last value.
    lines += "\r\n--" + boundary + "--\r\n";
    pieces.push_back(lines);
    return pieces;
}

qsizetype totalSize(const std::vector<QByteArray>& pieces)
{
    qsizetype size = 0;
    for (const QByteArray& piece : pieces)
        size += piece.size();
    return size;
}

QByteArray postRequest(const HttpUrl& url, const QByteArray& body, const QByteArray& boundary,
                       const QByteArray& cookies)
{
    return postRequestHead(url, body.size(), boundary, cookies) + body;
}

QByteArray postRequestHead(const HttpUrl& url, qsizetype bodySize, const QByteArray& boundary,
                           const QByteArray& cookies)
{
    if (url.target.contains('\r') || url.target.contains('\n'))
        throw HttpFailure(u"The URL holds a line break (CR or LF); the request was not sent."_qs);
    // The gateway is sent HTTP/1.0 with keep-alive, in exactly this header order; the connection
    // is closed after the reply all the same.
    QByteArray request = "POST " + url.target + " HTTP/1.0\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    request += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    request += "Host: " + url.hostHeader() + "\r\n";
    request += "Accept: text/html, */*\r\n";
    request += "Accept-Encoding: big5\r\n";
    request += "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\n";
    if (!cookies.isEmpty())
        request += "Cookie: " + cookies + "\r\n";
    request += "\r\n";
    return request;
}

} // namespace platform
