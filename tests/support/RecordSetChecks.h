#pragma once

// Small readers shared by the record set tests.

#include "Failure.h"
#include "RecordSet.h"

#include <QStringList>
#include <functional>

// The failure's message, or "(no failure)".
inline QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const platform::Failure& e) {
        return e.message();
    }
    return u"(no failure)"_qs;
}

// Every record as "value|value|...", null shown as "~".
inline QStringList rowsOf(platform::RecordSet& rs)
{
    QStringList out;
    for (rs.First(); !rs.Eof(); rs.Next()) {
        QStringList cells;
        for (int f = 0; f < rs.FieldCount(); ++f)
            cells << (rs.Fields(f).IsNull() ? u"~"_qs : rs.Fields(f).AsString());
        out << cells.join(u'|');
    }
    return out;
}

// The whole set in one line, "FIELD,FIELD: row / row" (rows as rowsOf); "closed" for a closed
// set without fields, "closed, fields kept" for one that keeps its definitions.
inline QString stateOf(platform::RecordSet& rs)
{
    if (!rs.Active())
        return rs.FieldCount() == 0 && rs.fieldDefs().count() == 0 ? u"closed"_qs : u"closed, fields kept"_qs;
    QStringList names;
    for (int f = 0; f < rs.FieldCount(); ++f)
        names << rs.Fields(f).FieldName();
    return names.join(u',') + u": "_qs + rowsOf(rs).join(u" / "_qs);
}
