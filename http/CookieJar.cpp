// Storing the gateway's cookies and choosing those a request carries.

#include "CookieJar.h"

#include "HttpText.h"

#include <QList>
#include <algorithm>
#include <iterator>
#include <vector>

namespace platform {

using httptext::isDigits;
using httptext::trimmedBlanks;

namespace {

// Cookie dates as RFC 6265 5.1.1 reads them: tolerant of any of the date formats servers use.
QDateTime parseCookieDate(QByteArrayView text)
{
    // The colon (0x3A) is left out of the ranges, so "08:49:37" stays one token for the time test
    // below.
    auto isDelimiter = [](unsigned char c) {
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    };
    // Gives the count of leading digits, or -1 when the run is shorter or longer than allowed.
    // "1994" read with at most 2 digits is refused rather than cut to 19, which leaves it for the
    // year.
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
    // -1 marks a part not found yet. Each token goes to the first open part it fits, tried in the
    // order time, day, month, year, so the first match of a kind wins.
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
                // The three values are set together or not at all, so a later test of hour alone
                // tells whether a time was found.
                if (q > 0 && p + 1 + q < token.size() && token[p + 1 + q] == ':' &&
                    leadingNumber(token.sliced(p + 2 + q), 1, 2, s) > 0) {
                    hour = h;
                    minute = m;
                    second = s;
                    continue;
                }
            }
        }
        int number = 0;
        // The day is tried before the year because both accept two digits: in "06-Nov-94" the 06
        // becomes the day, and 94 falls through to the year.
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
    // Two-digit years are widened here: 94 becomes 1994 and 24 becomes 2024. This has to come
    // before the range check, which refuses years below 1601.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (hour < 0 || day < 1 || day > 31 || month < 0 || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return {};
    // Catches days the month lacks, such as 30 February, which pass the plain range check.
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
    return host.size() > domain.size() && host.endsWith(domain) && host[host.size() - domain.size() - 1] == '.' &&
           !isIpAddress(host);
}

bool pathMatches(QByteArrayView requestPath, QByteArrayView cookiePath)
{
    if (!requestPath.startsWith(cookiePath))
        return false;
    // A prefix counts only at a path boundary: "/app" covers "/app" and "/app/x" but not "/apple".
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith('/') || requestPath[cookiePath.size()] == '/';
}

QByteArray defaultCookiePath(QByteArrayView requestPath)
{
    // Keeps what stands before the last slash: "/a/b" gives "/a", while "/a" gives "/".
    const qsizetype slash = requestPath.lastIndexOf('/');
    if (!requestPath.startsWith('/') || slash <= 0)
        return "/";
    return requestPath.first(slash).toByteArray();
}

} // namespace

void CookieJar::store(const HttpUrl& url, const QByteArray& setCookie, const QDateTime& nowUtc)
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
    // Attributes are read in order and a later one overwrites an earlier one of the same name;
    // unknown names are passed over.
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
                // More than 12 digits keep the cap without being converted, so the number cannot
                // overflow. A negative age counts as 0.
                qint64 seconds = kMaxAgeSeconds;
                if (negative)
                    seconds = 0;
                else if (digits.size() <= 12)
                    seconds = std::min(digits.toLongLong(), kMaxAgeSeconds);
                // Zero becomes the epoch, a time already past, so the expiry check further down
                // treats the cookie as a deletion.
                maxAgeExpires = seconds == 0 ? QDateTime::fromSecsSinceEpoch(0, Qt::UTC) : nowUtc.addSecs(seconds);
            }
        } else if (name == "domain") {
            if (!value.isEmpty())
                domain = (value.startsWith('.') ? value.sliced(1) : value).toLower();
        } else if (name == "path") {
            path = value;
        } else if (name == "secure") {
            // Leaves before the jar is touched, so a cookie already stored under the same name
            // stays.
            return;
        }
    }
    // Max-Age wins over Expires whichever came first in the header.
    cookie.expiresUtc = maxAgeExpires.isValid() ? maxAgeExpires : expires;
    // Without a Domain attribute the cookie goes back to this host alone; naming the host itself
    // opens it to subdomains as well.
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
    // Name "a", domain "h" and path "/" give "1:a1:h1:/".
    for (const QByteArray* part : {&cookie.name, &cookie.domain, &cookie.path})
        key += QByteArray::number(part->size()) + ':' + *part;
    qint64 serial = 0;
    // The old cookie is taken out before the limits are checked, so it does not count against its
    // own replacement. It is gone even when the new one is then refused as expired or too big.
    if (const auto existing = m_serials.constFind(key); existing != m_serials.cend()) {
        serial = *existing;
        erase(m_cookies.find(serial));
    } else {
        serial = ++m_lastSerial;
    }
    // Expired cookies go first, so that they do not push live ones out through the limits below.
    dropExpired(nowUtc);
    if (cookie.expiresUtc.isValid() && cookie.expiresUtc <= nowUtc)
        return; // an expiry in the past deletes the cookie
    if (bytesOf(cookie) > kMaxDomainBytes)
        return;
    // The lowest serial is the oldest cookie. Removing one is enough, since a call adds at most
    // one.
    if (m_cookies.size() >= kMaxCookies)
        erase(m_cookies.begin());
    // A copy, taken after the eviction above: erase changes the domain's entry and may remove it,
    // so a reference held across the loop could dangle.
    const DomainShare share = m_domains.value(cookie.domain);
    std::size_t cookies = share.cookies;
    qsizetype bytes = share.bytes;
    // Walks from the oldest and drops cookies of this domain until the new one fits. With 50 held
    // one goes; with 4000 bytes held and 200 to come, cookies go until at most 3896 remain.
    for (auto it = m_cookies.begin();
         it != m_cookies.end() && (cookies >= kMaxDomainCookies || bytes + bytesOf(cookie) > kMaxDomainBytes);) {
        if (it->second.domain != cookie.domain) {
            ++it;
            continue;
        }
        --cookies;
        bytes -= bytesOf(it->second);
        it = erase(it);
    }
    // Looked up again because the loop may have removed the entry; the index operator then makes a
    // fresh one with zero counts.
    DomainShare& kept = m_domains[cookie.domain];
    ++kept.cookies;
    kept.bytes += bytesOf(cookie);
    if (cookie.expiresUtc.isValid() && (!m_nextExpiry.isValid() || cookie.expiresUtc < m_nextExpiry))
        m_nextExpiry = cookie.expiresUtc;
    cookie.serial = serial;
    cookie.key = key;
    m_serials.insert(key, serial);
    m_cookies.emplace(serial, std::move(cookie));
}

// Walks the jar only when a cookie may have run out since the last walk.
void CookieJar::dropExpired(const QDateTime& nowUtc)
{
    if (!m_nextExpiry.isValid() || m_nextExpiry > nowUtc)
        return;
    // Worked out anew from the cookies that survive. Erasing elsewhere leaves it alone, so it may
    // be too early, which costs one extra walk, but not too late.
    m_nextExpiry = QDateTime();
    for (auto it = m_cookies.begin(); it != m_cookies.end();) {
        const QDateTime& expires = it->second.expiresUtc;
        if (expires.isValid() && expires <= nowUtc) {
            it = erase(it);
            continue;
        }
        if (expires.isValid() && (!m_nextExpiry.isValid() || expires < m_nextExpiry))
            m_nextExpiry = expires;
        ++it;
    }
}

// Keeps the domain totals and the key index in step with the map, so cookies must be removed
// through here. Both are updated before the map entry goes, as they read its domain, size and key.
// Returns the next position for loops that erase while walking.
std::map<qint64, CookieJar::Cookie>::iterator CookieJar::erase(std::map<qint64, Cookie>::iterator it)
{
    const auto share = m_domains.find(it->second.domain);
    if (--share->cookies == 0)
        m_domains.erase(share);
    else
        share->bytes -= bytesOf(it->second);
    m_serials.remove(it->second.key);
    return m_cookies.erase(it);
}

QByteArray CookieJar::header(const HttpUrl& url, const QDateTime& nowUtc) const
{
    const QByteArray host = url.cookieHost();
    std::vector<const Cookie*> matching;
    for (const auto& [serial, cookie] : m_cookies) {
        // Expired cookies are skipped rather than removed, as this method leaves the jar
        // unchanged.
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
        // Serials are unique, so the order is fixed; a replaced cookie sorts at its original age.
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

} // namespace platform
