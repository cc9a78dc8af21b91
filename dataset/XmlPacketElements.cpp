/*
 * Turns a packet's field descriptions into definitions for the loader and columns for matching row
 * attributes, then hands both to the row reader, which indexes the columns by name.
 */
#include "XmlPacketElements.h"

#include "Cp950.h"

namespace platform::packet {

void FieldsReader::endField()
{
    if (!m_hasAttrname || m_attrname.empty())
        refuse();
    // A field of unknown type is left out of both columns and defs, which must stay parallel.
    const std::optional<TypeInfo> type = typeOf(m_fieldtype, m_subtype);
    if (!type)
        return;
    m_def.type = type->type;
    m_def.name = QString::fromUtf8(m_hasFieldname ? m_fieldname : m_attrname);
    m_def.subtype = QString::fromUtf8(m_subtype);
    // Names differing only in case count as duplicates and refuse the packet.
    const QString key = m_def.name.toCaseFolded();
    if (m_names.contains(key))
        refuse();
    m_names.insert(key);

    Column column;
    column.conversion = type->conversion;
    // Row names are kept in the document's own charset, to match attributes undecoded.
    if (m_charset == Charset::Utf8)
        column.rowName = m_attrname;
    else if (cp950::appendEncoded(column.rowName, m_attrname) != m_attrname.size())
        column.rowName.clear(); // no ROW attribute can carry that name: always null
    columns.push_back(std::move(column));
    defs.push_back(std::move(m_def));
}

// Only the low two bits count: "5" gives true, "4" or unreadable text false.
bool isStaleRow(std::string_view state)
{
    std::int64_t v = 0;
    return parseInt(trimmed(state), v) && (v & 3) != 0;
}

RowsReader::RowsReader(FieldsReader&& fields, Charset charset)
    : m_columns(std::move(fields.columns)), m_loader(std::move(fields.defs)), m_charset(charset),
      m_count(int(m_columns.size()))
{
    if (m_columns.empty())
        refuse();
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (!m_columns[i].rowName.empty() && !m_byName.emplace(m_columns[i].rowName, int(i)).second)
            refuse();
}

} // namespace platform::packet
