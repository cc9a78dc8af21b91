#pragma once

// A draft as the next run reads it, for tests that check what a save left on disk.

#include "DraftFile.h"

#include <QMap>
#include <QString>

// Vendor code → the field's text, of every record of the draft at path.
inline QMap<QString, QString> draftValues(const QString& path, QStringView field)
{
    platform::RecordSet set(u"draft"_qs);
    platform::LoadFromFile(set, path);
    QMap<QString, QString> out;
    for (set.First(); !set.Eof(); set.Next())
        out.insert(set.FieldByName(u"PROVIDER_ID").AsString(), set.FieldByName(field).AsString());
    return out;
}

inline int draftRecordCount(const QString& path)
{
    platform::RecordSet set(u"draft"_qs);
    platform::LoadFromFile(set, path);
    return set.RecordCount();
}
