#pragma once

// Byte-text helpers shared by the parts of the HTTP client that read URLs, headers and cookies.

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>

namespace platform::httptext {

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Without the blanks and tabs at either end.
inline QByteArray trimmedBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

inline bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

} // namespace platform::httptext
