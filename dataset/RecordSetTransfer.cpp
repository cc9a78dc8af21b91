// A record set's records read and written whole, for data packets, drafts and the grid: rows in
// storage read in the current order, and whole sets built apart by a Loader and taken in one
// step.

#include "RecordSet.h"

#include "RecordBlock.h"
#include "RecordOrder.h"
#include "RecordStore.h"

namespace platform {

// ---------------------------------------------------------------- rows for writers

int RecordSet::shownRowCount() const
{
    // A record being inserted is counted on top of those in m_order: 5 ordered records make 6 rows
    // in Insert and 5 in any other state.
    return int(m_order->size()) + (m_state == DataSetState::Insert ? 1 : 0);
}

// The view keeps a pointer to the stored block, not a copy, so it must not be used after the store
// changes: replace() may overwrite the block and compact() frees its chunk. A row outside the
// order makes at() throw.
RecordSet::RowView RecordSet::storedRow(int row) const
{
    RowView view;
    view.m_data = m_records->get(m_order->inOrder().at(std::size_t(row)));
    view.m_fieldCount = m_kinds.size();
    m_order->prefetchAhead(std::size_t(row));
    return view;
}

std::size_t RecordSet::storedBytes() const
{
    return m_records->liveBytes();
}

bool RecordSet::RowView::isNull(int field) const
{
    return block::isNull(m_data, field);
}

std::string_view RecordSet::RowView::bytes(int field) const
{
    return block::bytes(m_data, m_fieldCount, field);
}

double RecordSet::RowView::asFloat(int field) const
{
    return block::asFloat(bytes(field));
}

std::int64_t RecordSet::RowView::asInt(int field) const
{
    return block::asInt(bytes(field));
}

std::string_view RecordSet::RowView::block() const
{
    return std::string_view(reinterpret_cast<const char*>(m_data), block::size(m_data, m_fieldCount));
}

QString RecordSet::cellText(int row, int field) const
{
    if (field < 0 || field >= int(m_kinds.size()) || row < 0 || row >= shownRowCount())
        return {};
    // While the current row is edited or inserted, its values are taken from the fields, not from
    // a stored block.
    if (row == m_pos && (m_state == DataSetState::Edit || m_state == DataSetState::Insert))
        return m_fields[std::size_t(field)]->AsString();
    return m_fields[std::size_t(field)]->textOf(m_records->get((*m_order)[std::size_t(row)]));
}

QString RecordSet::cellDisplayText(int row, int field) const
{
    if (field < 0 || field >= int(m_kinds.size()) || row < 0 || row >= shownRowCount())
        return {};
    const Field& f = *m_fields[std::size_t(field)];
    if (row == m_pos && (m_state == DataSetState::Edit || m_state == DataSetState::Insert))
        return f.displayTextOf(nullptr);
    return f.displayTextOf(m_records->get((*m_order)[std::size_t(row)]));
}

// ---------------------------------------------------------------- Loader

RecordSet::Loader::Loader(std::vector<FieldDef> defs)
    : m_defs(std::move(defs)), m_rows(std::make_unique<RecordStore>(m_defs.size()))
{
    // Kinds run parallel to m_defs, since encoding and checking a block both go by field position.
    for (const FieldDef& d : m_defs)
        m_kinds.push_back(storageKindOf(d.type));
    m_row.assign(m_defs.size(), CellValue{});
}

RecordSet::Loader::Loader(Loader&&) noexcept = default;
RecordSet::Loader& RecordSet::Loader::operator=(Loader&&) noexcept = default;
RecordSet::Loader::~Loader() = default;

int RecordSet::Loader::rowCount() const
{
    return int(m_rows->slotCount());
}

void RecordSet::Loader::reserve(std::size_t rows)
{
    m_rows->reserve(rows);
}

// Needed only to take back a value set earlier in the same row, as endRow() leaves the cells null.
void RecordSet::Loader::setNull(int field)
{
    m_row[std::size_t(field)].kind = CellValue::Kind::Null;
}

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

void RecordSet::Loader::endRow()
{
    // The payload is measured first because the block is encoded straight into the store, in room
    // of exactly that size.
    const std::size_t payload = block::cellsPayload(m_row, m_kinds);
    block::encodeTo(m_rows->add(block::sizeFor(m_kinds.size(), payload)), payload, m_row, m_kinds);
    // Only the kind is reset, so a field not set in the next row is stored as null, while the text
    // buffers keep their capacity for reuse.
    for (CellValue& c : m_row)
        c.kind = CellValue::Kind::Null;
}

std::size_t RecordSet::Loader::addBlock(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // A size of 0 means the bytes were not accepted: no row is added and the caller gets the 0.
    // Otherwise just the first size bytes are copied.
    const std::size_t size = block::checkedSize(data, bytes.size(), m_kinds);
    if (size > 0)
        m_rows->add(data, size);
    return size;
}

// The definitions are copied but the rows are moved, so the loader has given up its records
// afterwards. Sorting has to follow the move, and the position is set from the sorted order: -1
// with m_eof true for an empty set, otherwise 0. Listeners are notified last, when fields, rows
// and position agree.
void RecordSet::Load(Loader&& loader)
{
    Close();
    m_fieldDefs.clear();
    for (const FieldDef& def : loader.m_defs)
        m_fieldDefs.add(def);
    createFields(loader.m_defs);
    *m_records = std::move(*loader.m_rows);
    m_state = DataSetState::Browse;
    applySort();
    m_pos = m_order->empty() ? -1 : 0;
    m_eof = m_order->empty();
    notifyReset();
}

} // namespace platform
