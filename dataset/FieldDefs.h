#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

// What a record set is made of before it holds a record: the types of its fields, the field
// definitions CreateDataSet and the loaders build the fields from, and the named indexes a set
// can be sorted by.
namespace platform {

// Data types a field can have. Packets from the gateway bring any of them; the payment sheet
// uses String and Float only.
enum class FieldType {
    String,
    Memo,
    Float,
    Currency,
    FmtBcd,
    Bcd,
    Integer,
    SmallInt,
    LargeInt,
    Word,
    Boolean,
    Date,
    Time,
    DateTime,
    TimeStamp,
    Blob,
    Unknown,
};

enum class FieldKind { Data, Calculated, Lookup };

// How a field's value is held: text is UTF-8, numbers as double or 64-bit integer, blobs as
// raw bytes.
enum class StorageKind : std::uint8_t { Text, Float, Int, Bytes };

StorageKind storageKindOf(FieldType type);

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;     // text: maximum length in code page 950 bytes (0: unlimited)
    int decimals = 0; // BCD scale
    FieldKind kind = FieldKind::Data;
    bool required = false;
    bool readOnly = false;
    QString subtype; // packet SUBTYPE, kept so a packet writes back as it was read
};

class FieldDefs {
public:
    void add(const QString& name, FieldType type, int size = 0);
    void add(FieldDef def) { m_defs.push_back(std::move(def)); }
    void clear() { m_defs.clear(); }
    int count() const { return int(m_defs.size()); }
    const FieldDef& at(int i) const { return m_defs.at(std::size_t(i)); }
    const std::vector<FieldDef>& list() const { return m_defs; }

private:
    std::vector<FieldDef> m_defs;
};

struct IndexDef {
    QString name;
    QString fields;     // ";"-separated
    QString descFields; // the listed fields sort descending
};

class IndexDefs {
public:
    int indexOf(QStringView name) const; // ignoring case; -1 when absent
    const IndexDef* find(QStringView name) const;
    void add(IndexDef def);
    int count() const { return int(m_defs.size()); }
    const IndexDef& at(int i) const { return m_defs.at(std::size_t(i)); }
    // Changes with every addition, so that what was derived from the definitions can tell.
    unsigned revision() const { return m_revision; }

private:
    std::vector<IndexDef> m_defs;
    unsigned m_revision = 0;
};

} // namespace platform
