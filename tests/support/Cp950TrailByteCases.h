#pragma once

// Text whose code page 950 bytes hold 0x5C, the byte of "\", as the trail byte of a character:
// 許 B3 5C, 功 A5 5C, 蓋 BB 5C. Code that takes that byte for a backslash (an escape, a path
// separator, the end of a run of ASCII) breaks the character and what follows it. One table for
// every path that turns text into code page 950 or back: the code page's own functions
// (tests/core/TestText.cpp) and the data packets read and written (tests/dataset).

#include <QByteArray>
#include <QString>
#include <vector>

struct Cp950TrailByteCase {
    const char* name;
    QString text;
    QByteArray bytes; // the text in code page 950
};

inline const std::vector<Cp950TrailByteCase>& cp950TrailByteCases()
{
    static const std::vector<Cp950TrailByteCase> cases = {
        {"許功蓋碁測", u"許功蓋碁測"_qs, QByteArray::fromHex("b35ca55cbb5cf9d6b4fa")},
        {"ASCII before, odd offsets", u"A許功蓋碁測"_qs, QByteArray::fromHex("41b35ca55cbb5cf9d6b4fa")},
        {"Windows additions", u"許功蓋碁€測試abc"_qs, QByteArray::fromHex("b35ca55cbb5cf9d6a3e1b4fab8d5616263")},
        {"backslash after the trail byte", u"C:\\許\\"_qs, QByteArray::fromHex("433a5cb35c5c")},
        {"backslashes between", u"許\\\\功"_qs, QByteArray::fromHex("b35c5c5ca55c")},
        {"trail byte before a blank", u"許 功"_qs, QByteArray::fromHex("b35c20a55c")},
    };
    return cases;
}
