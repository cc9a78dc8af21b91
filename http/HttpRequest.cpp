// Writing the form post the gateway is sent.

#include "HttpRequest.h"

#include "HttpFailure.h"

namespace platform {

QByteArray formBoundary(const QDateTime& localTime)
{
    return "--------" + localTime.toString(u"MMddyyHHmmsszzz"_qs).toLatin1();
}

QByteArray formBody(const std::vector<FormField>& fields, const QByteArray& boundary)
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

QByteArray postRequest(const HttpUrl& url, const QByteArray& body, const QByteArray& boundary,
                       const QByteArray& cookies)
{
    if (url.target.contains('\r') || url.target.contains('\n'))
        throw HttpFailure(u"The URL holds a line break (CR or LF); the request was not sent."_qs);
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
    if (!cookies.isEmpty())
        request += "Cookie: " + cookies + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

} // namespace platform
