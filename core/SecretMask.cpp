#include "SecretMask.h"

#include "Cp950.h"
#include "Failure.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One way a secret's bytes may appear in a text. Bytes above 7F stand as they are only where
// literalHigh says so; any byte may be percent-escaped.
struct SecretForm {
    QByteArray bytes;
    bool literalHigh;
    bool caseless = false; // ASCII letters match in either case
};

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Finds the forms of a secret in a text. A "%" of the text may stand for itself or start an
// escape, so a form may match more than one stretch from one place: every reading is followed
// at once, as the set of places the bytes matched so far can end at, which stays within three
// times the secret's length; the longest match wins.
class SecretMatcher {
public:
    explicit SecretMatcher(std::vector<SecretForm> forms) : m_forms(std::move(forms)) {}

    // How many bytes of text from at hold one of the forms, 0 when none is there.
    qsizetype matchAt(QByteArrayView text, qsizetype at)
    {
        qsizetype longest = 0;
        for (const SecretForm& form : m_forms) {
            if (!canStart(text[at], form))
                continue;
            m_ends.assign(1, at);
            for (const char b : form.bytes) {
                m_next.clear();
                for (const qsizetype p : m_ends) {
                    if (p >= text.size())
                        continue;
                    const char c = text[p];
                    if (c == '%' && p + 2 < text.size() && hexDigit(text[p + 1]) == uchar(b) >> 4 &&
                        hexDigit(text[p + 2]) == (uchar(b) & 15))
                        m_next.push_back(p + 3);
                    if ((c == b && (uchar(b) < 0x80 || form.literalHigh)) || (c == '+' && b == ' ') ||
                        (form.caseless && asciiLower(c) == asciiLower(b)))
                        m_next.push_back(p + 1);
                }
                std::sort(m_next.begin(), m_next.end());
                m_next.erase(std::unique(m_next.begin(), m_next.end()), m_next.end());
                std::swap(m_ends, m_next);
                if (m_ends.empty())
                    break;
            }
            if (!m_ends.empty())
                longest = std::max(longest, m_ends.back() - at);
        }
        return longest;
    }

private:
    static bool canStart(char c, const SecretForm& form)
    {
        const char first = form.bytes[0];
        return c == first || c == '%' || (c == '+' && first == ' ') ||
               (form.caseless && asciiLower(c) == asciiLower(first));
    }

    std::vector<SecretForm> m_forms;
    std::vector<qsizetype> m_ends;
    std::vector<qsizetype> m_next;
};

QByteArray masked(QByteArrayView text, std::vector<SecretForm> forms)
{
    SecretMatcher matcher(std::move(forms));
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (const qsizetype length = matcher.matchAt(text, i); length > 0) {
            out += "****";
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The secret's UTF-8 bytes, and its code page 950 bytes unless the code page cannot hold it
// (then it never travels in them). Those stand as they are only in text of that code page.
std::vector<SecretForm> formsOf(const QString& secret, bool cp950Text)
{
    const QByteArray utf8 = secret.toUtf8();
    std::vector<SecretForm> forms{{utf8, true}};
    // Percent-encoded as a URL carries it, in any case, letters of the secret included: a
    // server may write a query string back in upper or lower case.
    if (const QByteArray encoded = utf8.toPercentEncoding(); encoded != utf8)
        forms.push_back({encoded, false, true});
    try {
        forms.push_back({cp950::encode(secret), cp950Text});
    } catch (const Failure&) {
    }
    return forms;
}

} // namespace

QString maskSecret(QStringView text, const QString& secret)
{
    if (secret.isEmpty())
        return text.toString();
    return QString::fromUtf8(masked(text.toUtf8(), formsOf(secret, false)));
}

QByteArray maskSecret(QByteArrayView bytes, const QString& secret)
{
    if (secret.isEmpty())
        return bytes.toByteArray();
    return masked(bytes, formsOf(secret, true));
}

} // namespace platform
