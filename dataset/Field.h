#pragma once

#include "FieldDefs.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <string>
#include <string_view>

// A field of a record set and the conversions between its stored value and what callers read
// and write: text, numbers, the UTF-8 bytes.
namespace platform {

class RecordSet;

// A field of an open record set. Reads and writes act on the set's current record (its edit
// buffer while it is being edited or inserted). Field objects live until the fields are
// created afresh (CreateDataSet, loading) or the set is closed.
class Field {
public:
    const QString& FieldName() const { return m_def.name; }
    FieldType DataType() const { return m_def.type; }
    FieldKind Kind() const { return m_def.kind; }
    StorageKind storage() const { return m_storage; }
    int Size() const { return m_def.size; }
    int Index() const { return m_index; }
    const FieldDef& def() const { return m_def; }

    // The label is the title of the grid column bound to the field; without one it is the name.
    QString DisplayLabel() const { return m_label.isEmpty() ? m_def.name : m_label; }
    void setDisplayLabel(const QString& label) { m_label = label; }
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // How a bound grid shows a number field's value; the text its cell editor shows and takes,
    // and every text written or sent, stay AsString. Null shows empty; without a format the
    // grid shows AsString.
    using DisplayFormat = QString (*)(double value);
    void setDisplayFormat(DisplayFormat format) { m_displayFormat = format; }

    bool IsNull() const;
    QString AsString() const;
    double AsFloat() const; // 0 for null; text fields read as a number from text
    std::int64_t AsInteger() const;

    void setAsString(QStringView text); // empty text stores null (float and integer fields)
    void setAsFloat(double value);
    void setAsInteger(std::int64_t value);
    void Clear(); // store null

    // Fast access for loaders and writers: the stored UTF-8 text or raw bytes.
    std::string_view asUtf8() const;
    void setUtf8(std::string_view utf8);

private:
    friend class RecordSet;
    Field(RecordSet* set, int index, FieldDef def);
    void checkWritable() const;
    QString textOf(const std::uint8_t* block) const;        // the field's value in a stored record, as AsString
    QString displayTextOf(const std::uint8_t* block) const; // as the grid shows it; block null: AsString's value

    RecordSet* m_set;
    int m_index;
    FieldDef m_def;
    StorageKind m_storage;
    QString m_label;
    bool m_readOnly;
    DisplayFormat m_displayFormat = nullptr;
};

// A value of the edit buffer.
struct CellValue {
    enum class Kind : std::uint8_t { Null, Float, Int, Text } kind = Kind::Null;
    double f = 0;
    std::int64_t i = 0;
    std::string text; // UTF-8 text or raw bytes
};

} // namespace platform
