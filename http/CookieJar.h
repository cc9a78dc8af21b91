#pragma once

// The cookies the gateway sets, kept for the client's lifetime and sent back with the requests
// they match (RFC 6265).

#include "HttpUrl.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <cstddef>
#include <map>

namespace platform {

// RFC 6265 5.2 to 5.4, without a public suffix list (the client talks to one gateway) and
// without secure cookies (the client never speaks https, so it would never send them back).
class CookieJar {
public:
    // Cookies a hostile gateway could pile up are capped, as RFC 6265 6.1 allows; the oldest
    // goes first.
    static constexpr std::size_t kMaxCookies = 3000;
    // Every request carries all of a domain's cookies that match it, so a domain keeps what one
    // request header can carry (servers commonly refuse a header line above 8 kB): at most
    // kMaxDomainCookies cookies (RFC 6265 6.1's least) of at most kMaxDomainBytes together,
    // counting each as its name, its value and the "=" and "; " around them. The oldest of the
    // domain goes first; a cookie bigger than that alone is not stored.
    static constexpr std::size_t kMaxDomainCookies = 50;
    static constexpr qsizetype kMaxDomainBytes = 4096;
    // Longest lifetime a cookie gets, as RFC 6265bis caps it.
    static constexpr qint64 kMaxAgeSeconds = 400LL * 24 * 3600;

    // Stores the cookie of one Set-Cookie header value received from url; a malformed one, or
    // one for a domain url is not in, is ignored.
    void store(const HttpUrl& url, const QByteArray& setCookie, const QDateTime& nowUtc);
    // The value of the Cookie header for a request to url; empty when no cookie matches.
    QByteArray header(const HttpUrl& url, const QDateTime& nowUtc) const;

private:
    struct Cookie {
        QByteArray name;
        QByteArray value;
        QByteArray domain; // lower case
        QByteArray path;
        bool hostOnly = true;
        QDateTime expiresUtc; // invalid: kept for the client's lifetime
        qint64 serial = 0;    // creation order, for the order of the Cookie header
        QByteArray key;       // in m_serials
    };

    void dropExpired(const QDateTime& nowUtc);
    std::map<qint64, Cookie>::iterator erase(std::map<qint64, Cookie>::iterator it);
    static qsizetype bytesOf(const Cookie& cookie) { return cookie.name.size() + cookie.value.size() + 3; }

    // By creation order, which is also the order of eviction when the jar is full; a cookie
    // that replaces one of the same name, domain and path keeps its place.
    std::map<qint64, Cookie> m_cookies;
    QHash<QByteArray, qint64> m_serials; // name, domain and path to the serial
    struct DomainShare {
        std::size_t cookies = 0;
        qsizetype bytes = 0;
    };
    QHash<QByteArray, DomainShare> m_domains;
    QDateTime m_nextExpiry; // no stored cookie runs out before this (invalid: none runs out)
    qint64 m_lastSerial = 0;
};

} // namespace platform
