// Field and index definitions: the storage of each field type, and index look-up by name.

#include "FieldDefs.h"

#include "Failure.h"

namespace platform {

// Float and Currency share double storage, and all the integer types and Boolean share Int. Dates
// and both BCD types fall to the default and are held as text.
StorageKind storageKindOf(FieldType type)
{
    switch (type) {
    case FieldType::Float:
    case FieldType::Currency: return StorageKind::Float;
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::LargeInt:
    case FieldType::Word:
    case FieldType::Boolean: return StorageKind::Int;
    case FieldType::Blob: return StorageKind::Bytes;
    default: return StorageKind::Text;
    }
}

void FieldDefs::add(const QString& name, FieldType type, int size)
{
    FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    m_defs.push_back(std::move(def));
}

// A linear search, so the first match in order of addition is returned.
int IndexDefs::indexOf(QStringView name) const
{
    for (std::size_t i = 0; i < m_defs.size(); ++i)
        if (QStringView(m_defs[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The pointer goes into m_defs, so a later add may leave it dangling.
const IndexDef* IndexDefs::find(QStringView name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &m_defs[std::size_t(i)];
}

void IndexDefs::add(IndexDef def)
{
    // Checked before anything changes, so a refused definition leaves both the list and the
    // revision as they were.
    if (indexOf(def.name) >= 0)
        throw Failure(u"Duplicate name '%1' in IndexDefs"_qs.arg(def.name));
    m_defs.push_back(std::move(def));
    ++m_revision;
}

} // namespace platform
