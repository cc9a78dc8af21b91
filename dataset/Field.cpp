// A field's value read and written as text, numbers or UTF-8 bytes: from the record set's edit
// buffer while a record is edited or inserted, from the stored record otherwise.

#include "Field.h"

#include "FieldText.h"

#include "Cp950.h"
#include "Failure.h"
#include "NumberFormat.h"
#include "RecordBlock.h"
#include "RecordSet.h"

namespace platform {

namespace {

// The text cut to maxBytes of code page 950 into out, when the part kept is ASCII (a byte a
// character in both encodings); false otherwise, out then undefined.
bool assignAsciiCut(std::string& out, QStringView text, std::size_t maxBytes)
{
    // For ASCII, units and bytes count the same, so the cut is a plain prefix: "ABCDEF" with
    // maxBytes 4 gives "ABCD". Only the kept prefix is tested, so a Chinese character beyond the
    // cut does not send the text down the slower path.
    const std::size_t n = std::min(std::size_t(text.size()), maxBytes);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = text[qsizetype(i)].unicode();
        if (c >= 0x80)
            return false;
        out[i] = char(c);
    }
    return true;
}

} // namespace

// A size of 0 or less means no limit. With size 10, five units pass uncut without being looked at
// (5 * 2 = 10); six units are first tried as ASCII, and only if that fails are they measured in
// code page 950.
void fieldTextInto(std::string& out, QStringView text, int size)
{
    // Text of n units takes 2n code page 950 bytes at most, ASCII text n bytes.
    if (size <= 0 || text.size() * 2 <= size)
        block::assignUtf8(out, text);
    else if (!assignAsciiCut(out, text, std::size_t(size)))
        block::assignUtf8(out, cp950::cutToBytes(text, size));
}

namespace {

// The whole trimmed text must be a decimal integer within 64 bits: " 42 " gives 42, while "4.5",
// an empty text or an overflowing number returns false with value set to 0.
bool parseInteger(QStringView text, std::int64_t& value)
{
    const QString trimmed = text.trimmed().toString();
    bool ok = false;
    value = trimmed.toLongLong(&ok);
    return ok;
}

QString integerText(FieldType type, std::int64_t value)
{
    // Booleans share the integer storage; any value but 0 reads as True. setAsString takes the
    // same two words back.
    if (type == FieldType::Boolean)
        return value ? u"True"_qs : u"False"_qs;
    return QString::number(value);
}

// Blobs read a character a byte, text as UTF-8.
QString bytesText(StorageKind storage, std::string_view bytes)
{
    // Latin-1 maps each byte to the character of the same code, so the toLatin1 in setAsString
    // restores the same bytes.
    if (storage == StorageKind::Bytes)
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

// def is moved into m_def, so the storage kind and the read-only flag are taken from m_def. That
// needs m_def declared before both in the class, as members are initialised in order of
// declaration.
Field::Field(RecordSet* set, int index, FieldDef def)
    : m_set(set), m_index(index), m_def(std::move(def)), m_storage(storageKindOf(m_def.type)),
      m_readOnly(m_def.readOnly)
{}

// The edit buffer's cell wins over the stored record. With neither at hand the field counts as
// null, which is why the readers below can use currentData() unchecked once this returned false.
bool Field::IsNull() const
{
    if (const CellValue* cell = m_set->bufferCell(m_index))
        return cell->kind == CellValue::Kind::Null;
    const std::uint8_t* data = m_set->currentData();
    return !data || block::isNull(data, m_index);
}

// The view points into the edit cell or the stored record and owns nothing, so copy it before
// either changes. Null and number fields give an empty view.
std::string_view Field::asUtf8() const
{
    if (const CellValue* cell = m_set->bufferCell(m_index))
        return cell->kind == CellValue::Kind::Text ? std::string_view(cell->text) : std::string_view();
    const std::uint8_t* data = m_set->currentData();
    if (!data || block::isNull(data, m_index) || m_storage == StorageKind::Float || m_storage == StorageKind::Int)
        return {};
    return block::bytes(data, m_set->m_kinds.size(), m_index);
}

// Null and text that is no number both read as 0; only IsNull tells a null from a real zero.
double Field::AsFloat() const
{
    if (IsNull())
        return 0;
    switch (m_storage) {
    case StorageKind::Float:
        if (const CellValue* cell = m_set->bufferCell(m_index))
            return cell->f;
        return block::asFloat(block::bytes(m_set->currentData(), m_set->m_kinds.size(), m_index));
    case StorageKind::Int: return double(AsInteger());
    default: {
        double v = 0;
        return parseNumber(asUtf8(), v) ? v : 0.0;
    }
    }
}

std::int64_t Field::AsInteger() const
{
    if (IsNull())
        return 0;
    switch (m_storage) {
    case StorageKind::Int:
        if (const CellValue* cell = m_set->bufferCell(m_index))
            return cell->i;
        return block::asInt(block::bytes(m_set->currentData(), m_set->m_kinds.size(), m_index));
    // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2. AsFloat and AsInteger
    // call each other only for the other's storage kind, so they cannot loop.
    case StorageKind::Float: return std::int64_t(AsFloat());
    default: {
        std::int64_t v = 0;
        // Text must be a whole number to count: "12.5" gives 0 here, not 12.
        return parseInteger(AsString(), v) ? v : 0;
    }
    }
}

QString Field::AsString() const
{
    if (IsNull())
        return {};
    switch (m_storage) {
    case StorageKind::Float: return formatGeneral(AsFloat());
    case StorageKind::Int: return integerText(m_def.type, AsInteger());
    default: return bytesText(m_storage, asUtf8());
    }
}

// Reads the record given and never the edit buffer, so a record being edited shows its stored
// value here.
QString Field::textOf(const std::uint8_t* data) const
{
    if (block::isNull(data, m_index))
        return {};
    const std::string_view b = block::bytes(data, m_set->m_kinds.size(), m_index);
    switch (m_storage) {
    case StorageKind::Float: return formatGeneral(block::asFloat(b));
    case StorageKind::Int: return integerText(m_def.type, block::asInt(b));
    default: return bytesText(m_storage, b);
    }
}

// A null data stands for the current record, with its unposted edits. The display format applies
// to number storage only, Booleans included, and is handed a double in each case.
QString Field::displayTextOf(const std::uint8_t* data) const
{
    const bool formatted = m_displayFormat && (m_storage == StorageKind::Float || m_storage == StorageKind::Int);
    if (!formatted)
        return data ? textOf(data) : AsString();
    if (!data)
        return IsNull() ? QString() : m_displayFormat(AsFloat());
    if (block::isNull(data, m_index))
        return {};
    const std::string_view b = block::bytes(data, m_set->m_kinds.size(), m_index);
    return m_displayFormat(m_storage == StorageKind::Float ? block::asFloat(b) : double(block::asInt(b)));
}

// The order decides which failure is reported: a read-only field is named as such even when the
// set is not being edited.
void Field::checkWritable() const
{
    if (!m_set->Active())
        m_set->failClosed();
    if (m_readOnly)
        throw Failure(u"Field '%1' cannot be modified"_qs.arg(DisplayLabel()));
    if (m_set->State() != DataSetState::Edit && m_set->State() != DataSetState::Insert)
        throw Failure(m_set->Name() + u": Dataset not in edit or insert mode"_qs);
}

// Blank text makes a number field null, but a text field keeps it as an empty, non-null value.
// Numbers are parsed before the cell is touched, so refused text leaves the old value in place.
void Field::setAsString(QStringView text)
{
    checkWritable();
    switch (m_storage) {
    case StorageKind::Float: {
        if (text.trimmed().isEmpty())
            return Clear();
        double v = 0;
        if (!parseNumber(text, v))
            throw Failure(u"'%1' is not a valid floating point value"_qs.arg(text));
        return setAsFloat(v);
    }
    case StorageKind::Int: {
        if (text.trimmed().isEmpty())
            return Clear();
        // Only the two words pass, in any case and without surrounding blanks; "1" is refused.
        if (m_def.type == FieldType::Boolean) {
            if (text.compare(u"true", Qt::CaseInsensitive) == 0)
                return setAsInteger(1);
            if (text.compare(u"false", Qt::CaseInsensitive) == 0)
                return setAsInteger(0);
            throw Failure(u"'%1' is not a valid boolean value"_qs.arg(text));
        }
        std::int64_t v = 0;
        if (!parseInteger(text, v))
            throw Failure(u"'%1' is not a valid integer value"_qs.arg(text));
        return setAsInteger(v);
    }
    case StorageKind::Bytes: return setUtf8(text.toLatin1().toStdString());
    case StorageKind::Text: {
        CellValue& cell = m_set->writableCell(m_index);
        cell.kind = CellValue::Kind::Text;
        // Only String fields are cut to their defined size; 0 lets other text through whole.
        fieldTextInto(cell.text, text, m_def.type == FieldType::String ? m_def.size : 0);
        m_set->cellWritten();
        return;
    }
    }
}

// Text and blob bytes are stored as given, with no cut to the field's size, unlike setAsString.
void Field::setUtf8(std::string_view utf8)
{
    checkWritable();
    if (m_storage == StorageKind::Float || m_storage == StorageKind::Int)
        return setAsString(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Text;
    cell.text.assign(utf8);
    m_set->cellWritten();
}

void Field::setAsFloat(double value)
{
    checkWritable();
    if (m_storage == StorageKind::Text || m_storage == StorageKind::Bytes)
        return setAsString(formatGeneral(value));
    // An integer field drops the fraction: 7.9 is stored as 7.
    if (m_storage == StorageKind::Int)
        return setAsInteger(std::int64_t(value));
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Float;
    cell.f = value;
    m_set->cellWritten();
}

void Field::setAsInteger(std::int64_t value)
{
    checkWritable();
    if (m_storage == StorageKind::Float)
        return setAsFloat(double(value));
    if (m_storage != StorageKind::Int)
        return setAsString(QString::number(value));
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Int;
    cell.i = value;
    m_set->cellWritten();
}

void Field::Clear()
{
    checkWritable();
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Null;
    // The kind alone marks the null; f and i may keep old numbers, which the readers never reach
    // because they test IsNull first.
    cell.text.clear();
    m_set->cellWritten();
}

} // namespace platform
