#pragma once

#include "PacketFieldTypes.h"
#include "RecordSet.h"
#include "SameName.h"
#include "XmlPacketText.h"

#include <QSet>
#include <QString>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The FIELD and ROW elements of the XML data packet, read one attribute at a time into a
// RecordSet::Loader. Both readers drive them: the document tree and the packet stream, so that
// both read a packet the same way.
namespace platform::packet {

// A FIELD as ROW elements refer to it.
struct Column {
    std::string rowName; // the attribute name in ROW elements, in the packet's bytes
    Conversion conversion;
};

// Reads FIELD elements, one at a time, into the loader's definitions and the columns the rows
// refer to. Each attribute's value is decoded, whatever its name.
class FieldsReader {
public:
    explicit FieldsReader(Charset charset) : m_charset(charset) {}

    void beginField()
    {
        m_attrname.clear();
        m_fieldname.clear();
        m_fieldtype.clear();
        m_subtype.clear();
        m_hasAttrname = m_hasFieldname = false;
        m_def = FieldDef();
    }

    // raw: the value as the document holds it, NUL-terminated or as a view.
    template <typename Raw>
    void attribute(std::string_view name, Raw raw)
    {
        const std::string_view value = valueText(raw, m_charset, m_scratch);
        if (equalsIgnoringCase(name, "attrname")) {
            m_attrname = value;
            m_hasAttrname = true;
        } else if (equalsIgnoringCase(name, "fieldname")) {
            m_fieldname = value;
            m_hasFieldname = !value.empty();
        } else if (equalsIgnoringCase(name, "fieldtype")) {
            m_fieldtype = value;
        } else if (equalsIgnoringCase(name, "subtype")) {
            m_subtype = value;
        } else if (equalsIgnoringCase(name, "width")) {
            m_def.size = parseWidth(value);
        } else if (equalsIgnoringCase(name, "decimals")) {
            m_def.decimals = parseWidth(value);
        } else if (equalsIgnoringCase(name, "required")) {
            m_def.required = equalsIgnoringCase(trimmed(value), "true");
        } else if (equalsIgnoringCase(name, "readonly")) {
            m_def.readOnly = equalsIgnoringCase(trimmed(value), "true");
        }
    }

    void endField();

    std::vector<FieldDef> defs;
    std::vector<Column> columns;

private:
    Charset m_charset;
    std::string m_attrname, m_fieldname, m_fieldtype, m_subtype;
    bool m_hasAttrname = false, m_hasFieldname = false;
    FieldDef m_def;
    QSet<QString> m_names;
    std::string m_scratch;
};

// A RowState with bit 1 (before-image of a changed row) or 2 (deleted): not current data.
bool isStaleRow(std::string_view state);

// Reads ROW elements, one at a time, into the loader's records.
class RowsReader {
public:
    RowsReader(FieldsReader&& fields, Charset charset);

    void beginRow()
    {
        m_stale = false;
        m_next = 0; // attributes usually come in field order
    }

    // raw: the value as the document holds it, NUL-terminated or as a view.
    template <typename Raw>
    void attribute(std::string_view name, Raw raw)
    {
        int field = -1;
        if (m_next < m_count && sameBytes(name, m_columns[std::size_t(m_next)].rowName)) {
            field = m_next;
        } else if (m_next + 1 < m_count && sameBytes(name, m_columns[std::size_t(m_next + 1)].rowName)) {
            field = m_next + 1; // the field before has no value: it was left out
        } else if (const auto it = m_byName.find(name); it != m_byName.end()) {
            field = it->second;
        } else {
            if (equalsIgnoringCase(name, "RowState"))
                m_stale = m_stale || isStaleRow(valueText(raw, m_charset, m_scratch));
            return;
        }
        fieldValue(field, raw);
    }

    // The value of a field whose name the caller has matched already.
    template <typename Raw>
    void fieldValue(int field, Raw raw)
    {
        m_next = field + 1;
        storeValue(m_loader, field, m_columns[std::size_t(field)].conversion, valueText(raw, m_charset, m_scratch));
    }

    void endRow()
    {
        if (!m_stale) {
            m_loader.endRow();
            return;
        }
        for (int f = 0; f < m_count; ++f)
            m_loader.setNull(f);
    }

    RecordSet::Loader& loader() { return m_loader; }
    // The field whose attribute usually comes next; the count when none does.
    int nextField() const { return m_next; }
    const std::vector<Column>& columns() const { return m_columns; }

private:
    std::vector<Column> m_columns;
    std::unordered_map<std::string_view, int> m_byName; // views of m_columns' names
    RecordSet::Loader m_loader;
    Charset m_charset;
    int m_count;
    bool m_stale = false;
    int m_next = 0;
    std::string m_scratch;
};

} // namespace platform::packet
