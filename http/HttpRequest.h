#pragma once

// The request bytes the client sends: a multipart form posted in exactly the form the gateway's
// scripts and PHP's own parser have always been sent, byte for byte. Built by hand for that
// reason; the transport only moves them.

#include "HttpUrl.h"

#include <QByteArray>
#include <QDateTime>
#include <vector>

namespace platform {

// One multipart/form-data field. Name and value are code page 950 bytes and go out unchanged.
struct FormField {
    QByteArray name;
    QByteArray value;
};

// "--------" followed by MMddyyHHmmsszzz of localTime.
QByteArray formBoundary(const QDateTime& localTime);

// The fields, each with its Content-Disposition line, and a closing boundary after an extra
// CR LF.
QByteArray formBody(const std::vector<FormField>& fields, const QByteArray& boundary);

// formBody's bytes in the pieces they go out in: between the form's own lines, each field's
// value is a piece of its own, the field's array shared and not copied (a script of a big
// sheet is tens of megabytes).
std::vector<QByteArray> formBodyPieces(const std::vector<FormField>& fields, const QByteArray& boundary);
qsizetype totalSize(const std::vector<QByteArray>& pieces);

// Request line, headers (cookies: the Cookie header's value, none when empty), empty line and
// body. A request target holding CR or LF would split the request line: it is refused with an
// HttpFailure before anything is built.
QByteArray postRequest(const HttpUrl& url, const QByteArray& body, const QByteArray& boundary,
                       const QByteArray& cookies);
// postRequest's bytes up to the body, for a body of bodySize bytes that follows them.
QByteArray postRequestHead(const HttpUrl& url, qsizetype bodySize, const QByteArray& boundary,
                           const QByteArray& cookies);

} // namespace platform
