// The record set's order: sorting (a radix sort when one text key decides), keeping the order as
// records are posted and deleted, and Locate's hash.

#include "RecordOrder.h"

#include "RecordBlock.h"
#include "SameName.h"

#include <QList>
#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

namespace {

std::size_t hashOf(std::string_view bytes)
{
    return std::hash<std::string_view>{}(bytes);
}

} // namespace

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

std::vector<SortKey> sortKeysOf(const std::vector<std::unique_ptr<Field>>& fields, const QString& indexFieldNames,
                                const QString& indexName, const IndexDefs& indexDefs)
{
    std::vector<SortKey> keys;
    auto fieldIndex = [&](QStringView name) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (QStringView(fields[i]->FieldName()).compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    };
    if (!indexFieldNames.isEmpty()) {
        for (QStringView name : splitFieldList(indexFieldNames))
            if (const int i = fieldIndex(name); i >= 0)
                keys.push_back({i, false});
    } else if (!indexName.isEmpty()) {
        if (const IndexDef* def = indexDefs.find(indexName)) {
            const auto desc = splitFieldList(def->descFields);
            for (QStringView name : splitFieldList(def->fields)) {
                const int i = fieldIndex(name);
                if (i < 0)
                    continue;
                const bool d = std::any_of(desc.begin(), desc.end(),
                                           [&](QStringView n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
                keys.push_back({i, d});
            }
        }
    }
    return keys;
}

// ---------------------------------------------------------------- LocateIndex

void LocateIndex::reset(std::size_t expected)
{
    m_table.assign(std::max<std::size_t>(16, expected + expected / 2), 0);
    m_count = 0;
}

void LocateIndex::clear()
{
    release(m_table);
    m_count = 0;
}

std::size_t LocateIndex::bucket(std::size_t hash) const
{
    return std::size_t((unsigned __int128)(hash)*m_table.size() >> 64);
}

bool LocateIndex::add(std::uint32_t slot, std::size_t hash)
{
    if ((m_count + 1) * 5 > m_table.size() * 4)
        return false;
    std::size_t i = bucket(hash);
    while (m_table[i] != 0)
        if (++i == m_table.size())
            i = 0;
    m_table[i] = std::uint64_t(hash) << 32 | (std::uint64_t(slot) + 1);
    ++m_count;
    return true;
}

template <typename F>
void LocateIndex::forEachCandidate(std::size_t hash, F&& f) const
{
    if (m_table.empty())
        return;
    const auto tag = std::uint32_t(hash);
    for (std::size_t i = bucket(hash); m_table[i] != 0;) {
        const std::uint64_t entry = m_table[i];
        if (std::uint32_t(entry >> 32) == tag)
            f(std::uint32_t(entry) - 1);
        if (++i == m_table.size())
            i = 0;
    }
}

// ---------------------------------------------------------------- RecordOrder

RecordOrder::RecordOrder(const RecordStore& records, const std::vector<StorageKind>& kinds)
    : m_records(records), m_kinds(kinds)
{}

std::string_view RecordOrder::bytes(const std::uint8_t* data, int field) const
{
    return block::bytes(data, m_kinds.size(), field);
}

int RecordOrder::compareField(int field, const std::uint8_t* a, const std::uint8_t* b) const
{
    const bool na = block::isNull(a, field), nb = block::isNull(b, field);
    if (na || nb)
        return int(nb) - int(na); // null sorts first
    const std::string_view va = bytes(a, field), vb = bytes(b, field);
    switch (m_kinds[std::size_t(field)]) {
    case StorageKind::Float: {
        const double x = block::asFloat(va), y = block::asFloat(vb);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case StorageKind::Int: {
        const std::int64_t x = block::asInt(va), y = block::asInt(vb);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default: return va.compare(vb);
    }
}

bool RecordOrder::rowLess(const std::uint8_t* a, const std::uint8_t* b) const
{
    for (const SortKey& k : m_keys) {
        const int c = compareField(k.field, a, b);
        if (c != 0)
            return k.descending ? c > 0 : c < 0;
    }
    return false;
}

bool RecordOrder::slotLess(std::uint32_t a, std::uint32_t b) const
{
    return rowLess(m_records.get(a), m_records.get(b));
}

bool RecordOrder::keyFieldsChanged(const std::uint8_t* before, const std::uint8_t* after) const
{
    return std::any_of(m_keys.begin(), m_keys.end(),
                       [&](const SortKey& k) { return compareField(k.field, before, after) != 0; });
}

// Sorts by one text or byte field: its values taken out of the records once, each with its
// first 8 bytes as a number, so that most comparisons compare two numbers. Null values come
// first ascending and last descending, equal ones stay in slot order: the order rowLess gives.
bool RecordOrder::sortByTextKey(const SortKey& key)
{
    // 16 bytes, so that each pass of the radix sort moves as little as it can; the value's
    // bytes past the first 8 are read from its record when two prefixes tie.
    struct Entry {
        std::uint64_t prefix; // the first 8 bytes, big-endian, zeros after a shorter value
        std::uint32_t size;
        std::uint32_t slot;
    };
    const auto valueOf = [&](const Entry& e) { return bytes(m_records.get(e.slot), key.field); };
    std::vector<Entry> values;
    std::vector<std::uint32_t> nulls;
    values.reserve(m_slots.size());
    for (std::uint32_t slot : m_slots) {
        const std::uint8_t* data = m_records.get(slot);
        if (block::isNull(data, key.field)) {
            nulls.push_back(slot);
            continue;
        }
        const std::string_view v = bytes(data, key.field);
        if (v.size() > UINT32_MAX)
            return false;
        std::uint64_t prefix = 0;
        for (std::size_t i = 0; i < 8; ++i)
            prefix = prefix << 8 | (i < v.size() ? std::uint8_t(v[i]) : 0);
        values.push_back({prefix, std::uint32_t(v.size()), slot});
    }
    // Values already in order, as a draft's are (it keeps the order it was saved in), stay
    // where they are: equal ones are in slot order already.
    const auto before = [&](const Entry& a, const Entry& b) {
        if (a.prefix != b.prefix)
            return key.descending ? a.prefix > b.prefix : a.prefix < b.prefix;
        if (a.size <= 8 && b.size <= 8)
            return key.descending ? b.size < a.size : a.size < b.size; // zeros after the shorter
        const std::string_view x = valueOf(a), y = valueOf(b);
        return key.descending ? y < x : x < y;
    };
    if (!std::is_sorted(values.begin(), values.end(), before)) {
        // By the first 8 bytes: a stable radix sort, a byte at a time from the last, passing over
        // bytes all values share.
        const std::size_t n = values.size();
        const auto radixKey = [&](const Entry& e) { return key.descending ? ~e.prefix : e.prefix; };
        std::vector<std::array<std::uint32_t, 256>> counts(8);
        for (const Entry& e : values)
            for (std::size_t b = 0; b < 8; ++b)
                ++counts[b][(radixKey(e) >> (8 * b)) & 0xFF];
        std::vector<Entry> spare(n);
        for (std::size_t b = 0; b < 8; ++b) {
            std::array<std::uint32_t, 256>& count = counts[b];
            if (std::any_of(count.begin(), count.end(), [&](std::uint32_t c) { return c == n; }))
                continue;
            std::uint32_t at = 0;
            for (std::uint32_t& c : count) {
                const std::uint32_t here = c;
                c = at;
                at += here;
            }
            for (const Entry& e : values)
                spare[count[(radixKey(e) >> (8 * b)) & 0xFF]++] = e;
            values.swap(spare);
        }
        // Values alike in their first 8 bytes: by all their bytes, keeping their order where equal.
        const auto less = [&](const Entry& a, const Entry& b) { return valueOf(a) < valueOf(b); };
        for (std::size_t first = 0; first < n;) {
            std::size_t last = first + 1;
            bool longer = values[first].size > 8;
            while (last < n && values[last].prefix == values[first].prefix) {
                longer = longer || values[last].size > 8 || values[last].size != values[first].size;
                ++last;
            }
            if (longer) {
                if (key.descending)
                    std::stable_sort(values.begin() + first, values.begin() + last,
                                     [&](const Entry& a, const Entry& b) { return less(b, a); });
                else
                    std::stable_sort(values.begin() + first, values.begin() + last, less);
            }
            first = last;
        }
    }
    auto out = m_slots.begin();
    if (!key.descending)
        out = std::copy(nulls.begin(), nulls.end(), out);
    for (const Entry& e : values)
        *out++ = e.slot;
    if (key.descending)
        std::copy(nulls.begin(), nulls.end(), out);
    return true;
}

void RecordOrder::sortAll()
{
    std::vector<std::uint32_t> live;
    live.reserve(m_records.slotCount());
    for (std::uint32_t slot = 0; slot < m_records.slotCount(); ++slot)
        if (m_records.get(slot))
            live.push_back(slot);
    m_slots = std::move(live);
    const bool byText = m_keys.size() == 1 && (m_kinds[std::size_t(m_keys[0].field)] == StorageKind::Text ||
                                               m_kinds[std::size_t(m_keys[0].field)] == StorageKind::Bytes);
    if (!m_keys.empty() && !(byText && sortByTextKey(m_keys[0])))
        std::stable_sort(m_slots.begin(), m_slots.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return slotLess(a, b); });
    m_ranksValid = false;
}

int RecordOrder::insert(std::uint32_t slot, int row)
{
    if (!m_keys.empty())
        row = int(std::upper_bound(m_slots.begin(), m_slots.end(), slot,
                                   [&](std::uint32_t a, std::uint32_t b) { return slotLess(a, b); }) -
                  m_slots.begin());
    m_slots.insert(m_slots.begin() + row, slot);
    if (m_locateValid) {
        // Null values are not in the hash; any other value goes in.
        const std::uint8_t* data = m_records.get(slot);
        const int f = m_locateField;
        if (!block::isNull(data, f) && !m_locateIndex.add(slot, hashOf(bytes(data, f))))
            invalidateLocate();
    }
    if (m_ranksValid && row == int(m_slots.size()) - 1) {
        m_rank.resize(m_records.slotCount());
        m_rank[slot] = std::uint32_t(row);
    } else {
        m_ranksValid = false;
    }
    return row;
}

bool RecordOrder::replacing(int row, const std::uint8_t* after)
{
    const std::uint8_t* before = m_records.get(m_slots[std::size_t(row)]);
    if (m_locateValid) {
        const int f = m_locateField;
        if (block::isNull(before, f) != block::isNull(after, f) || !sameBytes(bytes(before, f), bytes(after, f)))
            invalidateLocate();
    }
    return !m_keys.empty() && keyFieldsChanged(before, after);
}

int RecordOrder::reposition(int row)
{
    const std::uint32_t slot = m_slots[std::size_t(row)];
    m_slots.erase(m_slots.begin() + row);
    const auto it = std::upper_bound(m_slots.begin(), m_slots.end(), slot,
                                     [&](std::uint32_t a, std::uint32_t b) { return slotLess(a, b); });
    const int to = int(it - m_slots.begin());
    m_slots.insert(it, slot);
    m_ranksValid = false;
    return to;
}

void RecordOrder::erase(int row)
{
    m_slots.erase(m_slots.begin() + row);
    invalidateLocate();
    m_ranksValid = false;
}

int RecordOrder::rowOf(std::uint32_t slot, int hint) const
{
    // The record is most often where it was or one row on; ranks are kept while no post moves
    // a record, and otherwise a search of the order is cheaper than building them again.
    const int n = int(m_slots.size());
    if (hint >= 0 && hint < n && m_slots[std::size_t(hint)] == slot)
        return hint;
    if (hint + 1 >= 0 && hint + 1 < n && m_slots[std::size_t(hint + 1)] == slot)
        return hint + 1;
    if (m_ranksValid && slot < m_rank.size() && m_rank[slot] < m_slots.size() && m_slots[m_rank[slot]] == slot)
        return int(m_rank[slot]);
    const auto it = std::find(m_slots.begin(), m_slots.end(), slot);
    return it == m_slots.end() ? -1 : int(it - m_slots.begin());
}

void RecordOrder::invalidateLocate()
{
    m_locateValid = false;
    m_locateIndex.clear();
}

void RecordOrder::buildLocateIndex(int field)
{
    // Every stored record, taken in the order they lie in memory.
    m_locateIndex.reset(m_slots.size());
    for (std::uint32_t slot = 0; slot < m_records.slotCount(); ++slot) {
        const std::uint8_t* data = m_records.get(slot);
        if (data && !block::isNull(data, field))
            m_locateIndex.add(slot, hashOf(bytes(data, field)));
    }
    m_locateField = field;
    m_locateValid = true;
}

int RecordOrder::locate(int field, std::string_view key)
{
    if (!m_locateValid || m_locateField != field)
        buildLocateIndex(field);
    if (!m_ranksValid) {
        m_rank.assign(m_records.slotCount(), 0);
        for (std::size_t row = 0; row < m_slots.size(); ++row)
            m_rank[m_slots[row]] = std::uint32_t(row);
        m_ranksValid = true;
    }
    std::uint32_t best = UINT32_MAX;
    m_locateIndex.forEachCandidate(hashOf(key), [&](std::uint32_t slot) {
        // The record and its rank are fetched from memory together rather than one by one.
        __builtin_prefetch(&m_rank[slot]);
        if (sameBytes(bytes(m_records.get(slot), field), key) && m_rank[slot] < best)
            best = m_rank[slot];
    });
    return best == UINT32_MAX ? -1 : int(best);
}

void RecordOrder::prefetchAhead(std::size_t row) const
{
    constexpr std::size_t kAhead = 8;
    if (row + 2 * kAhead < m_slots.size())
        m_records.prefetchRef(m_slots[row + 2 * kAhead]);
    if (row + kAhead < m_slots.size())
        m_records.prefetch(m_slots[row + kAhead]);
}

void RecordOrder::clear()
{
    release(m_slots);
    invalidateLocate();
    m_ranksValid = false;
    release(m_rank);
}

} // namespace platform
