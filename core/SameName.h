#pragma once

#include <QStringView>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {

// Whether two names (of fields, columns, indexes) are the same ignoring case, as
// QStringView::compare with Qt::CaseInsensitive tells. Names are looked up on every record, and
// most are ASCII: those are compared here, the others by Qt.
inline bool sameName(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false; // case folding keeps the length
    // Mostly names are written as they are defined: equal parts are skipped four units at once.
    qsizetype same = 0;
    for (std::uint64_t x, y; same + 4 <= a.size(); same += 4) {
        std::memcpy(&x, a.data() + same, 8);
        std::memcpy(&y, b.data() + same, 8);
        if (x != y)
            break;
    }
    while (same < a.size() && a[same] == b[same])
        ++same;
    for (qsizetype i = same; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 0x80 || y >= 0x80)
            return a.compare(b, Qt::CaseInsensitive) == 0; // some fold into ASCII (K, ſ)
        if (x >= u'A' && x <= u'Z')
            x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z')
            y += u'a' - u'A';
        if (x != y)
            return false;
    }
    return true;
}

// Whether two byte strings are equal. The values and names compared on every record are mostly
// short: a plain loop beats a library call for them.
inline bool sameBytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace platform
