/*
 * Keeps a table of records in memory and gives typed access to the current one, with editing,
 * sorting, look-up and change notices. Each record is one packed block in m_records, and its index
 * there, the slot, stays the same while the set is open. m_order lists the slots in display order,
 * and m_pos is a row of m_order. Append and Edit work on m_buffer, which Field reads and writes
 * until Post packs it into a block or Cancel drops it. Moves, look-ups and sort changes first end
 * a pending edit through CheckBrowseMode.
 */
#include "RecordSet.h"

#include "Big5.h"
#include "Failure.h"
#include "NumberFormat.h"

#include <QList>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <numeric>

namespace platform {

namespace {

// An offset word has 31 bits for the offset and the top one for null, so the values of one record
// may take at most 0x7fffffff bytes; encodeRow checks this.
constexpr std::uint32_t kNullBit = 0x80000000u;
constexpr std::uint32_t kOffsetMask = 0x7fffffffu;

QString listIndexError(int index)
{
    return QStringLiteral("List index out of bounds (%1)").arg(index);
}

// The views point into list, which must outlive them. Blank parts are dropped: "a; b;;" gives "a"
// and "b".
std::vector<QStringView> splitFieldList(const QString& list)
{
    std::vector<QStringView> out;
    for (QStringView part : QStringView(list).split(u';')) {
        part = part.trimmed();
        if (!part.isEmpty())
            out.push_back(part);
    }
    return out;
}

// The whole trimmed text has to be a number that fits 64 bits; "12.5" and "" fail. On failure
// value becomes 0, whereas parseNumber leaves its value alone.
bool parseInteger(QStringView text, std::int64_t& value)
{
    const QString trimmed = text.trimmed().toString();
    bool ok = false;
    value = trimmed.toLongLong(&ok);
    return ok;
}

} // namespace

// Decides how encodeRow lays a field out and how every reader must take it back. A type without a
// case here is stored as text.
StorageKind storageKindOf(FieldType type)
{
    switch (type) {
    case FieldType::Float:
    case FieldType::Currency:
        return StorageKind::Float;
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::LargeInt:
    case FieldType::Word:
    case FieldType::Boolean:
        return StorageKind::Int;
    case FieldType::Blob:
        return StorageKind::Bytes;
    default:
        return StorageKind::Text;
    }
}

// ---------------------------------------------------------------- FieldDefs, IndexDefs

void FieldDefs::add(const QString& name, FieldType type, int size)
{
    FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    m_defs.push_back(std::move(def));
}

int IndexDefs::indexOf(QStringView name) const
{
    for (std::size_t i = 0; i < m_defs.size(); ++i)
        if (QStringView(m_defs[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The pointer leads into m_defs, so do not hold it across an add, which may move the definitions.
const IndexDef* IndexDefs::find(QStringView name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &m_defs[std::size_t(i)];
}

void IndexDefs::add(IndexDef def)
{
    // Compares without regard to case, as find does; a second name differing only in case could
    // never be found.
    if (indexOf(def.name) >= 0)
        throw Failure(QStringLiteral("Duplicate name '%1' in IndexDefs").arg(def.name));
    m_defs.push_back(std::move(def));
}

// ---------------------------------------------------------------- Field

Field::Field(RecordSet* set, int index, FieldDef def)
    : m_set(set), m_index(index), m_def(std::move(def)), m_storage(storageKindOf(m_def.type)),
      m_readOnly(m_def.readOnly)
{
}

// During an edit the pending cell answers, otherwise the stored block. Having no current record
// counts as null, which is why the getters give 0 or empty text on an empty set instead of
// failing.
bool Field::IsNull() const
{
    if (const CellValue* cell = m_set->bufferCell(m_index))
        return cell->kind == CellValue::Kind::Null;
    const std::uint8_t* data = m_set->currentData();
    return !data || m_set->storedNull(data, m_index);
}

// The view points into the edit buffer or the stored block, so use it before the field is written,
// the record posted or deleted, or the set closed. Numbers give an empty view, since their stored
// bytes are no text.
std::string_view Field::asUtf8() const
{
    if (const CellValue* cell = m_set->bufferCell(m_index))
        return cell->kind == CellValue::Kind::Text ? std::string_view(cell->text) : std::string_view();
    const std::uint8_t* data = m_set->currentData();
    if (!data || m_set->storedNull(data, m_index) || m_storage == StorageKind::Float ||
        m_storage == StorageKind::Int)
        return {};
    return m_set->storedBytes(data, m_index);
}

// Text that is no number reads as 0, the same as null.
double Field::AsFloat() const
{
    // Must come first: outside an edit it also proves that currentData() below is not null.
    if (IsNull())
        return 0;
    switch (m_storage) {
    case StorageKind::Float: {
        if (const CellValue* cell = m_set->bufferCell(m_index))
            return cell->f;
        double v;
        // Copied rather than cast, because a number stored behind a text can start at any byte and
        // need not be aligned.
        std::memcpy(&v, m_set->storedBytes(m_set->currentData(), m_index).data(), sizeof v);
        return v;
    }
    case StorageKind::Int:
        return double(AsInteger());
    default: {
        double v = 0;
        return parseNumber(asUtf8(), v) ? v : 0.0;
    }
    }
}

// A Float field loses its fraction toward zero: 2.9 gives 2, -2.9 gives -2. Text has to be a whole
// number, so "12.5" gives 0 here but 12.5 from AsFloat.
std::int64_t Field::AsInteger() const
{
    if (IsNull())
        return 0;
    switch (m_storage) {
    case StorageKind::Int: {
        if (const CellValue* cell = m_set->bufferCell(m_index))
            return cell->i;
        std::int64_t v;
        std::memcpy(&v, m_set->storedBytes(m_set->currentData(), m_index).data(), sizeof v);
        return v;
    }
    case StorageKind::Float:
        return std::int64_t(AsFloat());
    default: {
        std::int64_t v = 0;
        return parseInteger(AsString(), v) ? v : 0;
    }
    }
}

QString Field::AsString() const
{
    if (IsNull())
        return {};
    switch (m_storage) {
    case StorageKind::Float:
        return formatGeneral(AsFloat());
    case StorageKind::Int:
        if (m_def.type == FieldType::Boolean)
            return AsInteger() ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(AsInteger());
    case StorageKind::Bytes: {
        const std::string_view b = asUtf8();
        return QString::fromLatin1(b.data(), qsizetype(b.size()));
    }
    case StorageKind::Text: {
        const std::string_view t = asUtf8();
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    }
    }
    return {};
}

// The setters call this before they touch the buffer. m_buffer is empty outside Edit and Insert,
// so writableCell, which checks no index, relies on it.
void Field::checkWritable() const
{
    if (!m_set->Active())
        m_set->failClosed();
    if (m_readOnly)
        throw Failure(QStringLiteral("Field '%1' cannot be modified").arg(DisplayLabel()));
    if (m_set->State() != DataSetState::Edit && m_set->State() != DataSetState::Insert)
        throw Failure(m_set->Name() + QStringLiteral(": Dataset not in edit or insert mode"));
}

// Converts the text to the field's storage kind and passes it to the setter of that kind, which
// writes the cell. Blank text makes a number or Boolean field null, while a text field keeps an
// empty string that is not null. Text that does not convert throws before the cell is touched.
void Field::setAsString(QStringView text)
{
    checkWritable();
    switch (m_storage) {
    case StorageKind::Float: {
        if (text.trimmed().isEmpty())
            return Clear();
        double v = 0;
        if (!parseNumber(text, v))
            throw Failure(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        return setAsFloat(v);
    }
    case StorageKind::Int: {
        if (text.trimmed().isEmpty())
            return Clear();
        if (m_def.type == FieldType::Boolean) {
            if (text.compare(u"true", Qt::CaseInsensitive) == 0)
                return setAsInteger(1);
            if (text.compare(u"false", Qt::CaseInsensitive) == 0)
                return setAsInteger(0);
            throw Failure(QStringLiteral("'%1' is not a valid boolean value").arg(text));
        }
        std::int64_t v = 0;
        if (!parseInteger(text, v))
            throw Failure(QStringLiteral("'%1' is not a valid integer value").arg(text));
        return setAsInteger(v);
    }
    case StorageKind::Bytes:
        return setUtf8(text.toLatin1().toStdString());
    case StorageKind::Text:
        // The size counts code page 950 bytes, not characters: a size of 10 holds ten ASCII
        // letters or five Chinese characters.
        if (m_def.type == FieldType::String && m_def.size > 0)
            text = big5::cutToBytes(text, m_def.size);
        return setUtf8(text.toUtf8().toStdString());
    }
}

// Number fields go through setAsString for parsing. Text is stored as given here; the cut to the
// field's size is made in setAsString.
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

// A text field receives the number as formatGeneral writes it, and an integer field drops the
// fraction. Each detour ends in the setter of the field's own kind, so the setters cannot call
// each other in circles.
void Field::setAsFloat(double value)
{
    checkWritable();
    if (m_storage == StorageKind::Text || m_storage == StorageKind::Bytes)
        return setAsString(formatGeneral(value));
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
    cell.text.clear();
    m_set->cellWritten();
}

// ---------------------------------------------------------------- RecordSet: storage

RecordSet::RecordSet(QString name) : m_name(std::move(name)) {}

RecordSet::~RecordSet() = default;

// A stored record is one block: a table of end offsets (the top bit marks null), then the
// values back to back: 8 bytes for numbers, the UTF-8 bytes of text.
RecordSet::Blob RecordSet::encodeRow(const std::vector<CellValue>& cells,
                                     const std::vector<StorageKind>& kinds)
{
    // The cells Int 7, null and Text "ab" give the offsets 8, 8 with the null bit, and 10. With 12
    // bytes of table and 10 of values the block is 22 bytes long. A null adds no value bytes but
    // repeats the end before it, so the next field still finds its start.
    const std::size_t n = kinds.size();
    std::size_t payload = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const CellValue& c = cells[i];
        if (c.kind == CellValue::Kind::Null)
            continue;
        payload += (kinds[i] == StorageKind::Float || kinds[i] == StorageKind::Int) ? 8 : c.text.size();
    }
    if (payload > kOffsetMask)
        throw Failure(QStringLiteral("Record too large"));
    Blob blob(new std::uint8_t[n * 4 + payload]);
    std::uint8_t* out = blob.get() + n * 4;
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const CellValue& c = cells[i];
        std::uint32_t mark = 0;
        if (c.kind == CellValue::Kind::Null) {
            mark = kNullBit;
        } else if (kinds[i] == StorageKind::Float) {
            // A Loader may put an integer into a Float field or a double into an Int field. The
            // field's kind decides what is stored, since the block keeps no kind of its own.
            const double v = c.kind == CellValue::Kind::Int ? double(c.i) : c.f;
            std::memcpy(out + end, &v, 8);
            end += 8;
        } else if (kinds[i] == StorageKind::Int) {
            const std::int64_t v = c.kind == CellValue::Kind::Float ? std::int64_t(c.f) : c.i;
            std::memcpy(out + end, &v, 8);
            end += 8;
        } else {
            std::memcpy(out + end, c.text.data(), c.text.size());
            end += std::uint32_t(c.text.size());
        }
        const std::uint32_t word = end | mark;
        std::memcpy(blob.get() + i * 4, &word, 4);
    }
    return blob;
}

bool RecordSet::storedNull(const std::uint8_t* data, int field) const
{
    std::uint32_t word;
    std::memcpy(&word, data + std::size_t(field) * 4, 4);
    return word & kNullBit;
}

// A value begins where the previous field ends; that field may be null, so its null bit has to be
// masked off as well. A null field gives an empty view. The block must have been encoded with the
// current m_kinds, whose size locates the first value.
std::string_view RecordSet::storedBytes(const std::uint8_t* data, int field) const
{
    std::uint32_t end;
    std::memcpy(&end, data + std::size_t(field) * 4, 4);
    std::uint32_t begin = 0;
    if (field > 0) {
        std::memcpy(&begin, data + std::size_t(field - 1) * 4, 4);
        begin &= kOffsetMask;
    }
    end &= kOffsetMask;
    const auto* payload = reinterpret_cast<const char*>(data + m_kinds.size() * 4);
    return std::string_view(payload + begin, end - begin);
}

// Copies a stored block into cells for editing. Text is copied too, so edits leave the block alone
// and Cancel has nothing to restore. Cells of null fields stay as assign made them.
void RecordSet::decodeRow(const std::uint8_t* data, std::vector<CellValue>& out) const
{
    out.assign(m_kinds.size(), CellValue{});
    for (std::size_t i = 0; i < m_kinds.size(); ++i) {
        if (storedNull(data, int(i)))
            continue;
        const std::string_view b = storedBytes(data, int(i));
        CellValue& c = out[i];
        switch (m_kinds[i]) {
        case StorageKind::Float:
            c.kind = CellValue::Kind::Float;
            std::memcpy(&c.f, b.data(), 8);
            break;
        case StorageKind::Int:
            c.kind = CellValue::Kind::Int;
            std::memcpy(&c.i, b.data(), 8);
            break;
        default:
            c.kind = CellValue::Kind::Text;
            c.text.assign(b);
        }
    }
}

// Null tells the caller to read the stored block instead. This is how all Field getters see
// pending values during an edit and stored ones otherwise.
const CellValue* RecordSet::bufferCell(int field) const
{
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return &m_buffer[std::size_t(field)];
    return nullptr;
}

// Marks the record modified even when the value written equals the old one, so CheckBrowseMode
// will post it rather than cancel.
CellValue& RecordSet::writableCell(int field)
{
    m_modified = true;
    return m_buffer[std::size_t(field)];
}

void RecordSet::cellWritten()
{
    notifyRowChanged(m_state == DataSetState::Insert ? m_insertRow : m_pos);
}

// Null also during Insert: m_pos is then m_order.size(), one past the last stored row, and the new
// record exists only in m_buffer.
const std::uint8_t* RecordSet::currentData() const
{
    if (m_pos < 0 || m_pos >= int(m_order.size()))
        return nullptr;
    return m_records[m_order[std::size_t(m_pos)]].get();
}

// ---------------------------------------------------------------- life cycle

void RecordSet::failClosed() const
{
    throw Failure(m_name + QStringLiteral(": Cannot perform this operation on a closed dataset"));
}

void RecordSet::CheckActive() const
{
    if (!Active())
        failClosed();
}

// m_fields and m_kinds run in parallel, and a field's index is its position in both. Earlier Field
// objects are destroyed, so references to them end here.
void RecordSet::createFields(const std::vector<FieldDef>& defs)
{
    m_fields.clear();
    m_kinds.clear();
    for (std::size_t i = 0; i < defs.size(); ++i) {
        m_fields.push_back(std::unique_ptr<Field>(new Field(this, int(i), defs[i])));
        m_kinds.push_back(storageKindOf(defs[i].type));
    }
}

// A pending edit is dropped, not posted, and references to Field objects become invalid. Field
// definitions, index definitions and the chosen sort survive for the next CreateDataSet or Load.
void RecordSet::Close()
{
    m_state = DataSetState::Inactive;
    m_fields.clear();
    m_kinds.clear();
    m_records.clear();
    m_order.clear();
    m_buffer.clear();
    m_modified = false;
    m_insertRow = -1;
    m_pos = -1;
    m_eof = true;
    invalidateLocate();
    invalidateRanks();
    notifyReset();
}

// Opens an empty set with the fields from m_fieldDefs. Records already held are lost, as Close
// runs first.
void RecordSet::CreateDataSet()
{
    Close();
    createFields(m_fieldDefs.list());
    m_state = DataSetState::Browse;
    notifyReset();
}

// Replaces both the field definitions and the records. The rows are moved out of the loader, their
// blocks uncopied, and the loader's row number becomes the slot.
void RecordSet::Load(Loader&& loader)
{
    Close();
    m_fieldDefs.clear();
    for (const FieldDef& def : loader.m_defs)
        m_fieldDefs.add(def);
    createFields(loader.m_defs);
    m_records = std::move(loader.m_rows);
    m_state = DataSetState::Browse;
    // Needs the fields created above, because sortKeys looks the sort names up in m_fields. It
    // also fills m_order, without which no record would be visible.
    applySort();
    m_pos = m_order.empty() ? -1 : 0;
    m_eof = m_order.empty();
    notifyReset();
}

Field& RecordSet::Fields(int i)
{
    if (i < 0 || i >= int(m_fields.size()))
        throw Failure(listIndexError(i));
    return *m_fields[std::size_t(i)];
}

Field* RecordSet::FindField(QStringView name)
{
    for (auto& f : m_fields)
        if (QStringView(f->FieldName()).compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field& RecordSet::FieldByName(QStringView name)
{
    if (Field* f = FindField(name))
        return *f;
    throw Failure(m_name + QStringLiteral(": Field '%1' not found").arg(name));
}

// ---------------------------------------------------------------- editing

void RecordSet::Append()
{
    CheckActive();
    CheckBrowseMode();
    // Comes after CheckBrowseMode, since the Post or Cancel that may run there clears m_buffer.
    m_buffer.assign(m_kinds.size(), CellValue{});
    // Observers hear of the row twice: here, before the set changes, and again once it stands in
    // Insert state. The row shows at the end whatever the sort; Post moves it to its sorted place.
    notifyRowAboutToBeInserted(int(m_order.size()));
    m_state = DataSetState::Insert;
    m_modified = false;
    m_insertRow = int(m_order.size());
    m_pos = m_insertRow;
    m_eof = false;
    notifyRowInserted(m_insertRow);
    notifyCurrent();
}

// Does nothing while an edit is already under way, so pending values are kept. On an empty set it
// starts a new record instead.
void RecordSet::Edit()
{
    CheckActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    if (m_order.empty())
        return Append();
    if (m_pos < 0)
        m_pos = 0;
    decodeRow(currentData(), m_buffer);
    m_state = DataSetState::Edit;
    m_modified = false;
}

// Ends a pending edit: a record that was written to is posted, an untouched one cancelled. Append
// followed directly by First therefore leaves no blank record behind. Once it returns, the set is
// in Browse unless a BeforePost handler or an observer started another edit.
void RecordSet::CheckBrowseMode()
{
    CheckActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    if (m_modified)
        Post();
    else
        Cancel();
}

void RecordSet::Post()
{
    CheckActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    // The handler runs while the fields can still be written, so it may fill in or correct values.
    // If it throws, the record stays in edit with its buffer intact; the same holds for a failure
    // in encodeRow below.
    if (BeforePost)
        BeforePost(*this);
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return; // the event cancelled the record itself

    Blob blob = encodeRow(m_buffer, m_kinds);
    const std::vector<SortKey> keys = sortKeys();

    if (m_state == DataSetState::Insert) {
        const auto slot = std::uint32_t(m_records.size());
        // Stays good after the move in the next line, which hands over the block without
        // relocating its bytes.
        const std::uint8_t* data = blob.get();
        m_records.push_back(std::move(blob));
        int row = m_insertRow;
        if (!keys.empty()) {
            // upper_bound places the record behind those with equal keys. That is where the stable
            // sort in applySort would put it too, as its slot is the highest.
            const auto it = std::upper_bound(
                m_order.begin(), m_order.end(), slot, [&](std::uint32_t a, std::uint32_t b) {
                    return rowLess(keys, m_records[a].get(), m_records[b].get());
                });
            row = int(it - m_order.begin());
        }
        m_order.insert(m_order.begin() + row, slot);
        // Adds the new record to the look-up index so that a run of Append, Post and Locate need
        // not rebuild it each time.
        if (m_locateValid) {
            const int f = m_locateField;
            if (!storedNull(data, f) && (m_kinds[std::size_t(f)] == StorageKind::Text))
                m_locateIndex.emplace(std::string(storedBytes(data, f)), slot);
            else
                invalidateLocate();
        }
        // At the very end no other record changes its row, so the rank table only grows by one
        // entry. An insertion further up shifts every row below it, and the table is rebuilt at
        // the next text Locate.
        if (m_ranksValid && row == int(m_order.size()) - 1) {
            m_rank.resize(m_records.size());
            m_rank[slot] = std::uint32_t(row);
        } else {
            invalidateRanks();
        }
        const int shownAt = m_insertRow;
        m_state = DataSetState::Browse;
        m_insertRow = -1;
        m_modified = false;
        m_pos = row;
        m_buffer.clear();
        // Observers already show the row at the end. If it stayed there, its values are all that
        // changed; if sorting moved it, row notices no longer fit and they reload.
        if (row == shownAt)
            notifyRowChanged(row);
        else
            notifyReset();
        notifyCurrent();
        return;
    }

    // Edit: replace the stored block, and move the record when a sort key changed.
    const std::uint32_t slot = m_order[std::size_t(m_pos)];
    Blob before = std::move(m_records[slot]);
    // The new block has to be in place before the search below, because rowLess reads it through
    // the slot. The old one lives on in before for the comparisons.
    m_records[slot] = std::move(blob);
    if (m_locateValid) {
        const int f = m_locateField;
        // The index maps values to slots, so it stays right as long as the indexed field keeps its
        // value, even if the record moves.
        if (storedNull(before.get(), f) != storedNull(m_records[slot].get(), f) ||
            storedBytes(before.get(), f) != storedBytes(m_records[slot].get(), f))
            invalidateLocate();
    }
    m_state = DataSetState::Browse;
    m_modified = false;
    m_buffer.clear();
    if (!keys.empty() && keyFieldsChanged(keys, before.get(), m_records[slot].get())) {
        // The slot is taken out first: with its changed key still at the old place m_order would
        // not be sorted, and the binary search needs it sorted. Row and iterator are used before
        // or by the insert, since inserting can invalidate the iterator.
        m_order.erase(m_order.begin() + m_pos);
        const auto it = std::upper_bound(m_order.begin(), m_order.end(), slot,
                                         [&](std::uint32_t a, std::uint32_t b) {
                                             return rowLess(keys, m_records[a].get(), m_records[b].get());
                                         });
        m_pos = int(it - m_order.begin());
        m_order.insert(it, slot);
        invalidateRanks();
        notifyReset();
        notifyCurrent();
    } else {
        notifyRowChanged(m_pos);
    }
}

// Stored blocks are not touched before Post, so dropping the buffer undoes an edit. For a new
// record the row itself disappears as well. In Browse the call has no effect.
void RecordSet::Cancel()
{
    CheckActive();
    if (m_state == DataSetState::Insert) {
        const int row = m_insertRow;
        notifyRowAboutToBeRemoved(row);
        m_state = DataSetState::Browse;
        m_insertRow = -1;
        m_buffer.clear();
        m_modified = false;
        // The new row stood one past the last stored one, so this goes to the last record, or to
        // -1 when there is none.
        m_pos = std::min(row, int(m_order.size()) - 1);
        m_eof = m_order.empty();
        notifyRowRemoved(row);
        notifyCurrent();
    } else if (m_state == DataSetState::Edit) {
        m_state = DataSetState::Browse;
        m_buffer.clear();
        m_modified = false;
        notifyRowChanged(m_pos);
    }
}

// On a new, unposted record this is the same as Cancel. Changes pending on a stored record are
// dropped first, so BeforePost does not run for them.
void RecordSet::Delete()
{
    CheckActive();
    if (m_state == DataSetState::Insert)
        return Cancel();
    if (m_state == DataSetState::Edit)
        Cancel();
    if (m_order.empty() || m_pos < 0)
        throw Failure(m_name + QStringLiteral(": Cannot perform this operation on an empty dataset"));
    const std::uint32_t slot = m_order[std::size_t(m_pos)];
    const int row = m_pos;
    notifyRowAboutToBeRemoved(row);
    m_order.erase(m_order.begin() + row);
    // The slot stays behind empty, so that the other slots keep their numbers and m_order remains
    // valid. applySort skips such slots.
    m_records[slot].reset();
    invalidateLocate();
    invalidateRanks();
    // The following record moves up into the same row. Of five records, deleting row 2 leaves the
    // cursor on row 2, while deleting row 4 moves it to row 3.
    m_pos = std::min(row, int(m_order.size()) - 1);
    m_eof = m_order.empty();
    notifyRowRemoved(row);
    notifyCurrent();
}

// ---------------------------------------------------------------- navigation

void RecordSet::First()
{
    CheckBrowseMode();
    m_pos = m_order.empty() ? -1 : 0;
    m_eof = m_order.empty();
    notifyCurrent();
}

// On the last record the cursor stays put and only m_eof is set. A loop that handles a record,
// calls Next and stops at the end therefore visits the last record exactly once.
void RecordSet::Next()
{
    CheckBrowseMode();
    if (m_pos + 1 < int(m_order.size())) {
        ++m_pos;
        m_eof = false;
    } else {
        m_eof = true;
    }
    notifyCurrent();
}

// Rows outside the range go to the nearest end. An empty set stays as it is, and observers are not
// told.
void RecordSet::MoveTo(int row)
{
    CheckBrowseMode();
    if (m_order.empty())
        return;
    m_pos = std::clamp(row, 0, int(m_order.size()) - 1);
    m_eof = false;
    notifyCurrent();
}

// Counts stored records; a new one counts only after Post.
int RecordSet::RecordCount() const
{
    CheckActive();
    return int(m_order.size());
}

void RecordSet::invalidateLocate()
{
    m_locateValid = false;
    m_locateIndex.clear();
}

// Goes to the first record, in display order, whose field equals value. Text is matched byte for
// byte, so case matters, and a null field matches nothing, not even an empty value. A pending edit
// is ended first, so a record just posted can be found.
bool RecordSet::Locate(QStringView fieldName, QStringView value)
{
    CheckBrowseMode();
    Field& field = FieldByName(fieldName);
    const int f = field.Index();
    const StorageKind kind = m_kinds[std::size_t(f)];

    if (kind != StorageKind::Text) {
        // Numbers compare by their text; a scan is fine for these rare look-ups.
        for (std::size_t row = 0; row < m_order.size(); ++row) {
            // The Field getters read the current record, so the scan moves the cursor itself. A
            // Float of 1.5 is found as "1.5" but not as "1.50", because AsString drops trailing
            // zeros.
            m_pos = int(row);
            if (!field.IsNull() && field.AsString() == value) {
                m_eof = false;
                notifyCurrent();
                return true;
            }
        }
        m_pos = m_order.empty() ? -1 : 0;
        return false;
    }

    // The hash index covers one field at a time, so look-ups that alternate between two fields
    // rebuild it at each change. It holds slots rather than rows, which is why sorting does not
    // spoil it.
    if (!m_locateValid || m_locateField != f) {
        m_locateIndex.clear();
        m_locateIndex.reserve(m_order.size());
        for (std::uint32_t slot : m_order) {
            const std::uint8_t* data = m_records[slot].get();
            if (!storedNull(data, f))
                m_locateIndex.emplace(std::string(storedBytes(data, f)), slot);
        }
        m_locateField = f;
        m_locateValid = true;
    }
    // Ranks turn a slot back into its row. With m_order 2, 0, 1, slot 2 has rank 0, slot 0 rank 1
    // and slot 1 rank 2. The table is sized by m_records because deleted slots keep their numbers.
    if (!m_ranksValid) {
        m_rank.assign(m_records.size(), 0);
        for (std::size_t row = 0; row < m_order.size(); ++row)
            m_rank[m_order[row]] = std::uint32_t(row);
        m_ranksValid = true;
    }
    const std::string key = value.toUtf8().toStdString();
    const auto [begin, end] = m_locateIndex.equal_range(key);
    if (begin == end)
        return false;
    // Several records can share the value, and the index gives them in no useful order. The
    // smallest rank is the topmost row: for slots 0 and 1 in the example above, row 1.
    std::uint32_t best = UINT32_MAX;
    for (auto it = begin; it != end; ++it)
        best = std::min(best, m_rank[it->second]);
    m_pos = int(best);
    m_eof = false;
    notifyCurrent();
    return true;
}

// ---------------------------------------------------------------- sorting

std::vector<RecordSet::SortKey> RecordSet::sortKeys() const
{
    // A field list set directly takes precedence over a named index, and only the index can sort
    // descending. Names that match no field are skipped, and without keys the records keep slot
    // order, the order they arrived in.
    std::vector<SortKey> keys;
    auto fieldIndex = [&](QStringView name) {
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (QStringView(m_fields[i]->FieldName()).compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    };
    if (!m_indexFieldNames.isEmpty()) {
        for (QStringView name : splitFieldList(m_indexFieldNames))
            if (const int i = fieldIndex(name); i >= 0)
                keys.push_back({i, false});
    } else if (!m_indexName.isEmpty()) {
        if (const IndexDef* def = m_indexDefs.find(m_indexName)) {
            const auto desc = splitFieldList(def->descFields);
            for (QStringView name : splitFieldList(def->fields)) {
                const int i = fieldIndex(name);
                if (i < 0)
                    continue;
                const bool d = std::any_of(desc.begin(), desc.end(), [&](QStringView n) {
                    return n.compare(name, Qt::CaseInsensitive) == 0;
                });
                keys.push_back({i, d});
            }
        }
    }
    return keys;
}

int RecordSet::compareField(int field, const std::uint8_t* a, const std::uint8_t* b) const
{
    const bool na = storedNull(a, field), nb = storedNull(b, field);
    // With a null and b not, this is 0 - 1 = -1; two nulls compare equal. rowLess turns the result
    // round for a descending key, so nulls come last there.
    if (na || nb)
        return int(nb) - int(na); // null sorts first
    const std::string_view va = storedBytes(a, field), vb = storedBytes(b, field);
    switch (m_kinds[std::size_t(field)]) {
    case StorageKind::Float: {
        double x, y;
        std::memcpy(&x, va.data(), 8);
        std::memcpy(&y, vb.data(), 8);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case StorageKind::Int: {
        std::int64_t x, y;
        std::memcpy(&x, va.data(), 8);
        std::memcpy(&y, vb.data(), 8);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default:
        // Compares bytes as unsigned values, which for UTF-8 gives code point order: capitals sort
        // before small letters, and no language's rules apply.
        return va.compare(vb);
    }
}

// The first key that differs decides. Equal records must give false both ways, as the sorting and
// searching algorithms require a strict order.
bool RecordSet::rowLess(const std::vector<SortKey>& keys, const std::uint8_t* a,
                        const std::uint8_t* b) const
{
    for (const SortKey& k : keys) {
        const int c = compareField(k.field, a, b);
        if (c != 0)
            return k.descending ? c > 0 : c < 0;
    }
    return false;
}

bool RecordSet::keyFieldsChanged(const std::vector<SortKey>& keys, const std::uint8_t* before,
                                 const std::uint8_t* after) const
{
    return std::any_of(keys.begin(), keys.end(),
                       [&](const SortKey& k) { return compareField(k.field, before, after) != 0; });
}

// Builds m_order afresh from the slots in use, so records with equal keys come out in slot order
// whatever sort was active before. Rows change under the cursor, so the caller has to set m_pos
// again.
void RecordSet::applySort()
{
    m_order.clear();
    m_order.reserve(m_records.size());
    for (std::uint32_t slot = 0; slot < m_records.size(); ++slot)
        if (m_records[slot])
            m_order.push_back(slot);
    const std::vector<SortKey> keys = sortKeys();
    if (!keys.empty())
        std::stable_sort(m_order.begin(), m_order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return rowLess(keys, m_records[a].get(), m_records[b].get());
        });
    invalidateRanks();
}

void RecordSet::setIndexFieldNames(const QString& fields)
{
    // An unknown name throws here, before the sort or a pending edit is touched. On a closed set
    // the names are taken unchecked, and sortKeys later skips those that do not fit.
    if (Active()) {
        for (QStringView name : splitFieldList(fields))
            FieldByName(name);
        // Must run before the new names are stored: Post would otherwise search m_order by the new
        // keys while it is still sorted by the old ones.
        CheckBrowseMode();
    }
    m_indexFieldNames = fields;
    m_indexName.clear();
    if (!Active())
        return;
    // Remembers the current record by its slot, which survives the sort, and looks up its new row
    // afterwards. UINT32_MAX stands for no current record.
    const std::uint32_t current = currentData() ? m_order[std::size_t(m_pos)] : UINT32_MAX;
    applySort();
    if (current != UINT32_MAX)
        m_pos = int(std::find(m_order.begin(), m_order.end(), current) - m_order.begin());
    notifyReset();
    notifyCurrent();
}

// Works like setIndexFieldNames, and each of the two clears the other's setting. An empty name
// goes back to the order of arrival.
void RecordSet::setIndexName(const QString& name)
{
    if (Active()) {
        if (!name.isEmpty() && !m_indexDefs.find(name))
            throw Failure(m_name + QStringLiteral(": Index '%1' not found").arg(name));
        CheckBrowseMode();
    }
    m_indexName = name;
    m_indexFieldNames.clear();
    if (!Active())
        return;
    const std::uint32_t current = currentData() ? m_order[std::size_t(m_pos)] : UINT32_MAX;
    applySort();
    if (current != UINT32_MAX)
        m_pos = int(std::find(m_order.begin(), m_order.end(), current) - m_order.begin());
    notifyReset();
    notifyCurrent();
}

// ---------------------------------------------------------------- rows for writers

RecordSet::RowView RecordSet::storedRow(int row) const
{
    // The view shows the stored record, without values pending in m_buffer. It points to the block
    // itself, so it ends when the record is posted again or deleted, or the set is closed. A new,
    // unposted row is not in m_order and cannot be asked for.
    RowView view;
    view.m_set = this;
    view.m_data = m_records[m_order.at(std::size_t(row))].get();
    return view;
}

bool RecordSet::RowView::isNull(int field) const
{
    return m_set->storedNull(m_data, field);
}

std::string_view RecordSet::RowView::bytes(int field) const
{
    return m_set->storedBytes(m_data, field);
}

// Only for a Float field that is not null: the kind is not checked, and a null has no 8 bytes to
// copy. asInt has the same rule for Int fields.
double RecordSet::RowView::asFloat(int field) const
{
    double v;
    std::memcpy(&v, bytes(field).data(), 8);
    return v;
}

std::int64_t RecordSet::RowView::asInt(int field) const
{
    std::int64_t v;
    std::memcpy(&v, bytes(field).data(), 8);
    return v;
}

// Reads a cell of any row without moving the cursor, and formats it as Field::AsString would. Null
// and positions out of range give empty text.
QString RecordSet::cellText(int row, int field) const
{
    if (field < 0 || field >= int(m_kinds.size()) || row < 0 || row >= rowCount())
        return {};
    // The edited row shows its pending values. This has to come before m_order is used below, as a
    // new record's row is one past its end.
    if (row == m_pos && (m_state == DataSetState::Edit || m_state == DataSetState::Insert))
        return m_fields[std::size_t(field)]->AsString();
    const std::uint8_t* data = m_records[m_order[std::size_t(row)]].get();
    if (storedNull(data, field))
        return {};
    const std::string_view b = storedBytes(data, field);
    const FieldType type = m_fields[std::size_t(field)]->DataType();
    switch (m_kinds[std::size_t(field)]) {
    case StorageKind::Float: {
        double v;
        std::memcpy(&v, b.data(), 8);
        return formatGeneral(v);
    }
    case StorageKind::Int: {
        std::int64_t v;
        std::memcpy(&v, b.data(), 8);
        if (type == FieldType::Boolean)
            return v ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(v);
    }
    case StorageKind::Bytes:
        return QString::fromLatin1(b.data(), qsizetype(b.size()));
    case StorageKind::Text:
        return QString::fromUtf8(b.data(), qsizetype(b.size()));
    }
    return {};
}

// ---------------------------------------------------------------- Loader

RecordSet::Loader::Loader(std::vector<FieldDef> defs) : m_defs(std::move(defs))
{
    for (const FieldDef& d : m_defs)
        m_kinds.push_back(storageKindOf(d.type));
    m_row.assign(m_defs.size(), CellValue{});
}

void RecordSet::Loader::setNull(int field)
{
    m_row[std::size_t(field)].kind = CellValue::Kind::Null;
}

// For Text and Bytes fields. encodeRow does not parse text, so a number field needs setFloat or
// setInt.
void RecordSet::Loader::setText(int field, std::string_view utf8OrBytes)
{
    CellValue& c = m_row[std::size_t(field)];
    c.kind = CellValue::Kind::Text;
    c.text.assign(utf8OrBytes);
}

void RecordSet::Loader::setFloat(int field, double value)
{
    CellValue& c = m_row[std::size_t(field)];
    c.kind = CellValue::Kind::Float;
    c.f = value;
}

void RecordSet::Loader::setInt(int field, std::int64_t value)
{
    CellValue& c = m_row[std::size_t(field)];
    c.kind = CellValue::Kind::Int;
    c.i = value;
}

// Packs the row and starts the next. Only the kinds are reset, so the strings keep their memory
// for reuse, and a field not set in the next row is null there.
void RecordSet::Loader::endRow()
{
    m_rows.push_back(RecordSet::encodeRow(m_row, m_kinds));
    for (CellValue& c : m_row)
        c.kind = CellValue::Kind::Null;
}

// ---------------------------------------------------------------- observers

void RecordSet::DisableControls()
{
    ++m_disableCount;
}

// Calls nest, and only the one matching the first DisableControls reports. Whatever happened
// meanwhile reaches observers as one reset and one current-row notice, or as nothing if there was
// no change. A surplus call is ignored.
void RecordSet::EnableControls()
{
    if (m_disableCount > 0 && --m_disableCount == 0 && m_pendingReset) {
        m_pendingReset = false;
        notifyReset();
        notifyCurrent();
    }
}

// The list does not own its observers: each has to be removed before it is destroyed. One added
// twice is notified twice, and a single removeObserver drops both entries.
void RecordSet::addObserver(RecordSetObserver* observer)
{
    m_observers.push_back(observer);
}

void RecordSet::removeObserver(RecordSetObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// While notices are disabled, this and the other notify methods only record that something
// happened. Row numbers are not kept, which is why EnableControls has to send a full reset.
void RecordSet::notifyReset()
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        o->recordSetReset();
}

void RecordSet::notifyRowChanged(int row)
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        o->rowChanged(row);
}

void RecordSet::notifyRowAboutToBeInserted(int row)
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        o->rowAboutToBeInserted(row);
}

void RecordSet::notifyRowAboutToBeRemoved(int row)
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        o->rowAboutToBeRemoved(row);
}

void RecordSet::notifyRowInserted(int row)
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        o->rowInserted(row);
}

void RecordSet::notifyRowRemoved(int row)
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        o->rowRemoved(row);
}

void RecordSet::notifyCurrent()
{
    // Even a mere move of the cursor counts as a change here, so it too leads to a reset once
    // notices are enabled again.
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        o->currentChanged(m_pos);
}

} // namespace platform
