// The record set's state machine: opening and closing, the fields by name, appending, editing,
// posting and deleting records, moving through them, the sort settings and the observers that
// follow the set.

#include "RecordSet.h"

#include "Failure.h"
#include "RecordBlock.h"
#include "RecordOrder.h"
#include "RecordStore.h"
#include "SameName.h"

#include <QSet>
#include <algorithm>

namespace platform {

// Keeps each record as an encoded block under a slot number in m_records, while m_order maps rows
// to slots and m_pos is the current row. Append and Edit open an edit buffer, field access fills
// its cells, and Post encodes them into a block for the store and the order; Cancel drops the edit
// without touching either. Moves and look-ups pass through CheckBrowseMode first, so a changed
// record is stored before the position changes. Observers hear of changes through notify, which
// holds them back while controls are disabled. m_order refers to the store and m_kinds, so both
// are refilled in place.
RecordSet::RecordSet(QString name)
    : m_name(std::move(name)), m_records(std::make_unique<RecordStore>()),
      m_order(std::make_unique<RecordOrder>(*m_records, m_kinds))
{}

// Defined here because the header only forward-declares RecordStore and RecordOrder, and
// unique_ptr needs the complete types to delete them.
RecordSet::~RecordSet() = default;

// ---------------------------------------------------------------- the edit buffer

// The edit buffer for a new record (no base) or for editing the stored block base; its cells
// keep their storage.
void RecordSet::resetBuffer(const std::uint8_t* base)
{
    if (m_buffer.size() != m_kinds.size())
        m_buffer.assign(m_kinds.size(), CellValue{});
    // Cells may still hold a previous record's values; a zero flag is what marks them as not
    // belonging to this one.
    m_loaded.assign(m_kinds.size(), 0);
    // The base is copied, so the edit does not depend on a pointer into the store, whose blocks
    // can move.
    if (base)
        m_bufferBase.assign(base, base + m_records->blockSize(base));
    else
        m_bufferBase.clear();
}

// Called by bufferCell on the first read of a cell. It is const because reading a field must not
// count as a change; the buffer and its flags are mutable for this.
void RecordSet::loadCell(int field) const
{
    CellValue& c = m_buffer[std::size_t(field)];
    m_loaded[std::size_t(field)] = 1;
    if (m_bufferBase.empty() || block::isNull(m_bufferBase.data(), field)) {
        // Only the kind changes, so old text or numbers stay in the cell: readers must look at
        // kind first.
        c.kind = CellValue::Kind::Null;
        return;
    }
    const std::string_view b = block::bytes(m_bufferBase.data(), m_kinds.size(), field);
    switch (m_kinds[std::size_t(field)]) {
    case StorageKind::Float:
        c.kind = CellValue::Kind::Float;
        c.f = block::asFloat(b);
        break;
    case StorageKind::Int:
        c.kind = CellValue::Kind::Int;
        c.i = block::asInt(b);
        break;
    default: c.kind = CellValue::Kind::Text; c.text.assign(b);
    }
}

void RecordSet::cellWritten()
{
    notifyRowChanged(m_state == DataSetState::Insert ? m_insertRow : m_pos);
}

const std::uint8_t* RecordSet::currentData() const
{
    // While a record is being inserted m_pos equals the order's size, so this gives null: the new
    // record has no stored block yet.
    if (m_pos < 0 || m_pos >= int(m_order->size()))
        return nullptr;
    return m_records->get((*m_order)[std::size_t(m_pos)]);
}

// ---------------------------------------------------------------- life cycle

void RecordSet::failClosed() const
{
    throw Failure(m_name + u": Cannot perform this operation on a closed dataset"_qs);
}

void RecordSet::CheckActive() const
{
    if (!Active())
        failClosed();
}

// Rebuilds everything that depends on the field list. The store is assigned through the pointer,
// not reallocated, because m_order holds a reference to it.
void RecordSet::createFields(const std::vector<FieldDef>& defs)
{
    m_fields.clear();
    m_kinds.clear();
    *m_records = RecordStore(defs.size());
    invalidateSortKeys();
    for (std::size_t i = 0; i < defs.size(); ++i) {
        m_fields.push_back(std::unique_ptr<Field>(new Field(this, int(i), defs[i])));
        m_kinds.push_back(storageKindOf(defs[i].type));
    }
    // Each name folded code point by code point with simple case folding, which is how
    // sameName compares them: two names are the same exactly when their folded forms are.
    QSet<QString> folded;
    folded.reserve(qsizetype(defs.size()));
    m_namesUnique = true;
    for (std::size_t i = 0; i < defs.size() && m_namesUnique; ++i) {
        QString key;
        key.reserve(defs[i].name.size());
        for (const char32_t c : QStringView(defs[i].name).toUcs4())
            key += QChar::fromUcs4(QChar::toCaseFolded(c));
        const qsizetype before = folded.size();
        folded.insert(key);
        // A key already present does not grow the set: "Name" and "NAME" fold alike, so the second
        // leaves the size at 1 and the loop ends.
        m_namesUnique = folded.size() > before;
    }
    m_nextLookup = 0;
    // An old entry could point at the second of two equal names in the new list, where the first
    // must count.
    m_lookups.fill(NameLookup());
}

// Discards a pending edit without posting it. The name, field definitions, sort settings,
// observers and disable count survive, so the set can be opened again.
void RecordSet::Close()
{
    ++m_changeCount;
    m_state = DataSetState::Inactive;
    m_fields.clear();
    m_kinds.clear();
    m_records->clear();
    m_order->clear();
    m_buffer.clear();
    m_loaded.clear();
    release(m_bufferBase);
    release(m_block);
    m_modified = false;
    m_insertRow = -1;
    m_pos = -1;
    m_eof = true;
    invalidateSortKeys();
    notifyReset();
}

void RecordSet::CreateDataSet()
{
    Close();
    // Must follow Close, which empties the fields and kinds; the state turns to Browse only once
    // the fields exist.
    createFields(m_fieldDefs.list());
    m_state = DataSetState::Browse;
    notifyReset();
}

// ---------------------------------------------------------------- fields by name

Field& RecordSet::Fields(int i)
{
    if (i < 0 || i >= int(m_fields.size()))
        throw Failure(u"List index out of bounds (%1)"_qs.arg(i));
    return *m_fields[std::size_t(i)];
}

Field* RecordSet::FindField(QStringView name)
{
    // Callers mostly pass the same few names, written once in the program: a name at the
    // address of one found before is that field again, once it is seen to be the same name.
    for (const NameLookup& seen : m_lookups)
        if (seen.data == name.data() && seen.size == name.size() && seen.field < m_fields.size() &&
            sameName(m_fields[seen.field]->FieldName(), name))
            return m_fields[seen.field].get();
    Field* found = searchField(name);
    if (found) {
        // The slots are filled in turn, so a ninth name replaces the oldest entry. Names not found
        // are not remembered.
        m_lookups[m_nextLookupSlot] = {name.data(), name.size(), std::size_t(found->Index())};
        m_nextLookupSlot = (m_nextLookupSlot + 1) % m_lookups.size();
    }
    return found;
}

Field* RecordSet::searchField(QStringView name)
{
    // Callers look fields up in the same order again and again, so with unique names the search
    // starts after the field found last; otherwise the first field of the name counts.
    const std::size_t n = m_fields.size();
    // After a hit on the last field m_nextLookup equals n, and the search starts at 0 again. With
    // four fields and field 1 found last, the order is 2, 3, 0, 1.
    std::size_t i = m_namesUnique && m_nextLookup < n ? m_nextLookup : 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (sameName(m_fields[i]->FieldName(), name)) {
            m_nextLookup = i + 1;
            return m_fields[i].get();
        }
        if (++i == n)
            i = 0;
    }
    return nullptr;
}

Field& RecordSet::FieldByName(QStringView name)
{
    if (Field* f = FindField(name))
        return *f;
    throw Failure(m_name + u": Field '%1' not found"_qs.arg(name));
}

// ---------------------------------------------------------------- editing

void RecordSet::Append()
{
    CheckActive();
    // Stores or drops the record in hand first, since there is only one edit buffer.
    CheckBrowseMode();
    resetBuffer(nullptr);
    // Announced while the state is still Browse. With 5 stored records the new row is 5, and
    // RecordCount stays 5 until Post.
    notifyRowAboutToBeInserted(int(m_order->size()));
    m_state = DataSetState::Insert;
    m_modified = false;
    m_insertRow = int(m_order->size());
    m_pos = m_insertRow;
    m_eof = false;
    notifyRowInserted(m_insertRow);
    notifyCurrent();
}

void RecordSet::Edit()
{
    CheckActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    // With nothing to edit, an empty set starts a new record instead.
    if (m_order->empty())
        return Append();
    if (m_pos < 0)
        m_pos = 0;
    resetBuffer(currentData());
    m_state = DataSetState::Edit;
    m_modified = false;
}

// An exception from BeforePost passes through here, so the calling move does not happen and the
// record stays in edit with its values.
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
    // Runs before encoding, so values the handler writes into the fields are stored with the
    // record.
    if (BeforePost)
        BeforePost(*this);
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return; // the event cancelled the record itself

    // The flags and the base go along because a cell not loaded may hold a value left from another
    // record.
    block::encode(m_buffer, m_kinds, m_block, m_loaded.data(), m_bufferBase.empty() ? nullptr : m_bufferBase.data());
    ++m_changeCount;
    // The keys must be current before the order places the record.
    refreshSortKeys();

    if (m_state == DataSetState::Insert) {
        const int row = m_order->insert(m_records->add(m_block), m_insertRow);
        const int shownAt = m_insertRow;
        m_state = DataSetState::Browse;
        m_insertRow = -1;
        m_modified = false;
        m_pos = row;
        // Observers already show a row from Append. If it stays there, one row changed; if it was
        // shown at 5 but sorted into 2, they must re-read everything.
        if (row == shownAt)
            notifyRowChanged(row);
        else
            notifyReset();
        notifyCurrent();
        return;
    }

    // Edit: replace the stored block, and move the record when a sort key changed.
    const bool move = m_order->replacing(m_pos, m_block.data());
    m_records->replace((*m_order)[std::size_t(m_pos)], m_block); // blocks read before may have moved
    m_state = DataSetState::Browse;
    m_modified = false;
    if (move) {
        m_pos = m_order->reposition(m_pos);
        notifyReset();
        notifyCurrent();
    } else {
        notifyRowChanged(m_pos);
    }
}

void RecordSet::Cancel()
{
    CheckActive();
    if (m_state == DataSetState::Insert) {
        const int row = m_insertRow;
        notifyRowAboutToBeRemoved(row);
        m_state = DataSetState::Browse;
        m_insertRow = -1;
        m_modified = false;
        // The insert row lies one past the stored records, so this lands on the last one: with 5
        // records min(5, 4) gives 4, and with none -1.
        m_pos = std::min(row, int(m_order->size()) - 1);
        m_eof = m_order->empty();
        notifyRowRemoved(row);
        notifyCurrent();
    } else if (m_state == DataSetState::Edit) {
        // The stored block was never changed, so leaving the state is enough; observers re-read
        // the row to show the old values.
        m_state = DataSetState::Browse;
        m_modified = false;
        notifyRowChanged(m_pos);
    }
}

// A record being inserted is only cancelled, as nothing of it is stored. One being edited loses
// its changes first, then is deleted.
void RecordSet::Delete()
{
    CheckActive();
    if (m_state == DataSetState::Insert)
        return Cancel();
    if (m_state == DataSetState::Edit)
        Cancel();
    if (m_order->empty() || m_pos < 0)
        throw Failure(m_name + u": Cannot perform this operation on an empty dataset"_qs);
    // The slot must be read before the row is erased, after which m_pos refers to another record.
    const std::uint32_t slot = (*m_order)[std::size_t(m_pos)];
    const int row = m_pos;
    ++m_changeCount;
    notifyRowAboutToBeRemoved(row);
    m_order->erase(row);
    m_records->remove(slot);
    // The following record moves up into this row; deleting the last steps back. Of 3 records,
    // deleting row 1 stays at 1, deleting row 2 gives 1.
    m_pos = std::min(row, int(m_order->size()) - 1);
    m_eof = m_order->empty();
    notifyRowRemoved(row);
    notifyCurrent();
}

// ---------------------------------------------------------------- navigation

void RecordSet::First()
{
    CheckBrowseMode();
    m_pos = m_order->empty() ? -1 : 0;
    m_eof = m_order->empty();
    notifyCurrent();
}

void RecordSet::Next()
{
    // Posting can move the record in a sorted set, and the step then goes on from its new row. Use
    // Bookmarks for a walk that edits sort keys.
    CheckBrowseMode();
    if (m_pos + 1 < int(m_order->size())) {
        ++m_pos;
        m_eof = false;
        m_order->prefetchAhead(std::size_t(m_pos));
    } else {
        // Eof is set only by a step past the end, and m_pos stays on the last record, so a loop
        // until Eof handles that record too.
        m_eof = true;
    }
    notifyCurrent();
}

void RecordSet::MoveTo(int row)
{
    CheckBrowseMode();
    if (m_order->empty())
        return;
    // Rows out of range are clamped: with 10 records, 99 becomes 9 and -3 becomes 0.
    m_pos = std::clamp(row, 0, int(m_order->size()) - 1);
    m_eof = false;
    notifyCurrent();
}

std::vector<RecordSet::Bookmark> RecordSet::Bookmarks()
{
    CheckBrowseMode();
    return m_order->inOrder();
}

void RecordSet::GotoBookmark(Bookmark bookmark)
{
    CheckBrowseMode();
    // The range is tested before the slot is read; a deleted record's slot gives null.
    if (bookmark >= m_records->slotCount() || !m_records->get(bookmark))
        throw Failure(m_name + u": Record not found"_qs);
    const int row = m_order->rowOf(bookmark, m_pos);
    if (row < 0)
        throw Failure(m_name + u": Record not found"_qs);
    m_pos = row;
    m_eof = false;
    notifyCurrent();
}

// Editing is allowed because Post replaces the block in the same slot, so the bookmark stays
// valid.
std::optional<RecordSet::Bookmark> RecordSet::CurrentBookmark() const
{
    if (m_state == DataSetState::Inactive || m_state == DataSetState::Insert || m_pos < 0 ||
        m_pos >= int(m_order->size()))
        return std::nullopt;
    return (*m_order)[std::size_t(m_pos)];
}

int RecordSet::RecordCount() const
{
    CheckActive();
    return int(m_order->size());
}

bool RecordSet::Locate(QStringView fieldName, QStringView value)
{
    CheckBrowseMode();
    Field& field = FieldByName(fieldName);
    const int f = field.Index();

    if (m_kinds[std::size_t(f)] != StorageKind::Text) {
        // Numbers compare by their text; a scan is fine for these rare look-ups.
        for (std::size_t row = 0; row < m_order->size(); ++row) {
            // The field reads the current record, so each row is made current for the test;
            // observers are told only of a match.
            m_pos = int(row);
            if (!field.IsNull() && field.AsString() == value) {
                m_eof = false;
                notifyCurrent();
                return true;
            }
        }
        m_pos = m_order->empty() ? -1 : 0;
        return false;
    }

    std::string key;
    // Text is stored as UTF-8, so the value is converted once and compared as bytes.
    block::assignUtf8(key, value);
    const int row = m_order->locate(f, key);
    if (row < 0)
        return false;
    m_pos = row;
    m_eof = false;
    notifyCurrent();
    return true;
}

// ---------------------------------------------------------------- sort settings

// The order's keys follow the settings, the fields and the index definitions as they are now.
void RecordSet::refreshSortKeys()
{
    // The revision catches changes made directly through indexDefs(), which do not call
    // invalidateSortKeys.
    if (m_sortKeysValid && m_sortKeysRevision == m_indexDefs.revision())
        return;
    m_order->setKeys(sortKeysOf(m_fields, m_indexFieldNames, m_indexName, m_indexDefs));
    m_sortKeysValid = true;
    m_sortKeysRevision = m_indexDefs.revision();
}

void RecordSet::applySort()
{
    refreshSortKeys();
    m_records->shrink();
    m_order->sortAll();
}

// After the sort settings changed: the records sorted again, the current one still current.
void RecordSet::sortKeepingCurrent()
{
    invalidateSortKeys();
    if (!Active())
        return;
    // The slot is remembered because rows change in the sort; UINT32_MAX stands for no current
    // record.
    const std::uint32_t current = currentData() ? (*m_order)[std::size_t(m_pos)] : UINT32_MAX;
    applySort();
    if (current != UINT32_MAX)
        m_pos = m_order->rowOf(current, m_pos);
    notifyReset();
    notifyCurrent();
}

void RecordSet::setIndexFieldNames(const QString& fields)
{
    if (Active()) {
        // Called only for the failure on an unknown name, before anything is posted or changed. A
        // closed set takes the names unchecked.
        for (QStringView name : splitFieldList(fields))
            FieldByName(name);
        CheckBrowseMode();
    }
    m_indexFieldNames = fields;
    m_indexName.clear();
    sortKeepingCurrent();
}

void RecordSet::setIndexName(const QString& name)
{
    if (Active()) {
        // An empty name is accepted and leaves both sort settings empty.
        if (!name.isEmpty() && !m_indexDefs.find(name))
            throw Failure(m_name + u": Index '%1' not found"_qs.arg(name));
        CheckBrowseMode();
    }
    m_indexName = name;
    m_indexFieldNames.clear();
    sortKeepingCurrent();
}

// ---------------------------------------------------------------- observers

void RecordSet::DisableControls()
{
    ++m_disableCount;
}

void RecordSet::EnableControls()
{
    // Calls nest: after two DisableControls the first EnableControls only lowers the count to 1. A
    // surplus call does nothing.
    if (m_disableCount > 0 && --m_disableCount == 0 && m_pendingReset) {
        // Cleared before notifying, so a change held back again during these calls is not lost.
        m_pendingReset = false;
        notifyReset();
        notifyCurrent();
    }
}

void RecordSet::addObserver(RecordSetObserver* observer)
{
    // The pointer is not owned: an observer must be removed before it is destroyed. One added
    // twice hears each event twice, and removeObserver drops both entries.
    m_observers.push_back(observer);
}

void RecordSet::removeObserver(RecordSetObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// While bound controls are disabled every change collapses into one reset at EnableControls.
template <typename... Args>
void RecordSet::notify(void (RecordSetObserver::*event)(Args...), Args... args)
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    // Observers run inside the call that made the change, so Post, Cancel and Delete settle state
    // and position before the confirming event.
    for (auto* o : m_observers)
        (o->*event)(args...);
}

void RecordSet::notifyReset()
{
    notify(&RecordSetObserver::recordSetReset);
}

void RecordSet::notifyRowChanged(int row)
{
    notify(&RecordSetObserver::rowChanged, row);
}

void RecordSet::notifyRowAboutToBeInserted(int row)
{
    notify(&RecordSetObserver::rowAboutToBeInserted, row);
}

void RecordSet::notifyRowAboutToBeRemoved(int row)
{
    notify(&RecordSetObserver::rowAboutToBeRemoved, row);
}

void RecordSet::notifyRowInserted(int row)
{
    notify(&RecordSetObserver::rowInserted, row);
}

void RecordSet::notifyRowRemoved(int row)
{
    notify(&RecordSetObserver::rowRemoved, row);
}

void RecordSet::notifyCurrent()
{
    // Sent even when the row number is the same, since after a deletion another record may be
    // there; -1 means no current row.
    notify(&RecordSetObserver::currentChanged, m_pos);
}

} // namespace platform
