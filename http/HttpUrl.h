#pragma once

// The gateway's URLs taken apart as bytes, and where a redirect leads from one of them.

#include <QByteArray>
#include <QByteArrayView>

namespace platform {

// An http URL taken apart as bytes. URLs are byte strings used as they are (no
// percent-encoding), because the gateway expects its query string in code page 950 with blanks
// and all.
struct HttpUrl {
    QByteArray authority; // host and port as written, for resolving relative redirects
    QByteArray host;      // as written; IPv6 literals keep their brackets
    QByteArray portText;  // as written; "80" when none is given
    quint16 port = 80;
    QByteArray target; // path and query string, as sent in the request line
    QByteArray path;   // target without the query string

    // "http://host:port/path?query". Every backslash becomes a slash (but not the second byte
    // of a code page 950 character) and the query string is cut at its first "#". Throws
    // HttpFailure for another scheme or a port that is no number from 0 to 65535.
    static HttpUrl parse(QByteArray text);

    QByteArray hostHeader() const { return portText == "80" ? host : host + ':' + portText; }
    QByteArray connectHost() const
    {
        return host.startsWith('[') && host.endsWith(']') ? host.sliced(1, host.size() - 2) : host;
    }
    QByteArray cookieHost() const { return connectHost().toLower(); }
    QByteArray text() const { return "http://" + authority + target; }
};

// The URL a Location header points to, seen from the URL that answered with it (RFC 3986 5.2).
// A redirect is followed only to the scheme, host and port it came from, because the form it
// resends carries the gateway's user name and password; another origin fails with
// "Redirect to another server refused: " and that origin.
HttpUrl redirectTarget(const HttpUrl& base, QByteArrayView location);

} // namespace platform
