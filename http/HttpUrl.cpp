// Parsing the gateway's URLs and resolving the redirects it answers with.

#include "HttpUrl.h"

#include "Cp950.h"
#include "HttpFailure.h"
#include "HttpText.h"

#include <cctype>

namespace platform {

using httptext::isDigits;
using httptext::startsWithNoCase;

namespace {

// Every backslash becomes a slash. The URL is code page 950 text, so the second byte of a
// double-byte character (許 is B3 5C) is not a backslash and stays.
void slashesForBackslashes(QByteArray& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lead byte skips the byte after it, whatever that is. In B3 5C 5C the first 5C belongs
        // to the character and stays, and the second becomes a slash.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x81 && byte <= 0xFE)
            ++i;
        else if (byte == '\\')
            text[i] = '/';
    }
}

// RFC 3986 5.2.4 on a path without query string.
QByteArray removeDotSegments(QByteArrayView path)
{
    // Moves the path to out one segment at a time, each with its leading slash. For "/a/b/../c",
    // out grows to "/a/b", "/../" cuts it back to "/a" and leaves "/c" to read, and the result is
    // "/a/c".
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
            // The slash after the dots is kept as the start of the next segment, and a final "/.."
            // becomes "/", so "/a/.." gives "/". Above the root there is nothing left to cut and
            // out stays empty.
            path = path.size() == 3 ? QByteArrayView("/") : path.sliced(3);
            const qsizetype slash = out.lastIndexOf('/');
            out.truncate(slash < 0 ? 0 : slash);
        } else if (path == "." || path == "..")
            path = {};
        else {
            // Searched from 1 to pass over the segment's own leading slash.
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
    throw HttpFailure(u"Redirect to another server refused: "_qs, cp950::decodeLenient(origin));
}

} // namespace

HttpUrl HttpUrl::parse(QByteArray text)
{
    // Comes first, since all the splitting below looks for slashes only; "http:\\host\page" is
    // accepted as well.
    slashesForBackslashes(text);
    const qsizetype query = text.indexOf('?');
    if (query >= 0) {
        const qsizetype hash = text.indexOf('#', query);
        if (hash >= 0)
            text.truncate(hash);
    }
    static constexpr QByteArrayView kScheme("http://");
    if (!startsWithNoCase(text, kScheme))
        throw HttpFailure(u"Unsupported URL: "_qs, cp950::decodeLenient(text));

    HttpUrl url;
    const QByteArrayView rest = QByteArrayView(text).sliced(kScheme.size());
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != '/' && rest[authorityEnd] != '?')
        ++authorityEnd;
    QByteArrayView authority = rest.first(authorityEnd);
    // User information is dropped before the authority is stored, so it reaches neither the Host
    // header nor a redirect built from this URL. The last "@" counts, as a password may hold one
    // itself.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0)
        authority = authority.sliced(at + 1);
    url.authority = authority.toByteArray();

    qsizetype colon = authority.lastIndexOf(':');
    // In "[::1]" the last colon lies before the bracket and there is no port; in "[::1]:8080" it
    // lies after it and separates one.
    if (colon >= 0 && authority.startsWith('[') && authority.lastIndexOf(']') > colon)
        colon = -1; // a colon of an IPv6 literal, not a port separator
    url.host = (colon >= 0 ? authority.first(colon) : authority).toByteArray();
    url.portText = colon >= 0 ? authority.sliced(colon + 1).toByteArray() : QByteArray();
    // Covers "host:" with nothing after the colon as well.
    if (url.portText.isEmpty())
        url.portText = "80";
    // The length is checked before the conversion, so toInt cannot overflow; 65536 to 99999 are
    // left for the range check.
    bool ok = isDigits(url.portText) && url.portText.size() <= 5;
    const int port = ok ? url.portText.toInt() : -1;
    if (!ok || port > 65535)
        throw HttpFailure(u"'"_qs, cp950::decodeLenient(url.portText), u"' is not a valid port number"_qs);
    url.port = quint16(port);

    url.target = rest.sliced(authorityEnd).toByteArray();
    if (!url.target.startsWith('/'))
        url.target.prepend('/');
    const qsizetype pathEnd = url.target.indexOf('?');
    url.path = pathEnd >= 0 ? url.target.first(pathEnd) : url.target;
    return url;
}

// Turns the reference into an absolute URL, parses that like any other and only then compares
// origins, so every form of Location passes the same check except an empty one, which returns
// base.
HttpUrl redirectTarget(const HttpUrl& base, QByteArrayView location)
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
    HttpUrl url = HttpUrl::parse(absolute);
    if (url.cookieHost() != base.cookieHost() || url.port != base.port)
        refuseOrigin("http://" + url.authority);
    // Taken before the path is changed, because the path's length marks where the query starts in
    // target. Dots inside the query stay as they are.
    const QByteArray query = url.target.sliced(url.path.size());
    url.path = removeDotSegments(url.path);
    if (url.path.isEmpty())
        url.path = "/";
    // Rebuilt so that target is again path plus query, as parse leaves it and the next redirect
    // expects.
    url.target = url.path + query;
    return url;
}

} // namespace platform
