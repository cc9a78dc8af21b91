#pragma once

#include "Field.h"
#include "RecordStore.h"

#include <memory>
#include <string_view>
#include <vector>

// The order a record set shows its stored records in: sorted by the keys of its sort settings,
// kept as records are posted and deleted; the hash Locate looks values up in, and each record's
// row for it. Private to the record set.
namespace platform {

struct SortKey {
    int field;
    bool descending;
};

// The names of a ";"-separated field list, trimmed, empty ones left out.
std::vector<QStringView> splitFieldList(const QString& list);

// The keys of the sort settings: the fields of indexFieldNames, ascending, when it is set,
// otherwise those of the index named indexName. Names of no field are passed over.
std::vector<SortKey> sortKeysOf(const std::vector<std::unique_ptr<Field>>& fields, const QString& indexFieldNames,
                                const QString& indexName, const IndexDefs& indexDefs);

// Locate's hash of one text field's non-null values: open addressing over slots, the values
// themselves read from the records.
class LocateIndex {
public:
    void reset(std::size_t expected); // empty, with room for that many slots
    void clear();
    bool add(std::uint32_t slot, std::size_t hash); // false when full: build it afresh
    // Calls f(slot) for each slot whose value may have that hash.
    template <typename F>
    void forEachCandidate(std::size_t hash, F&& f) const;

private:
    std::size_t bucket(std::size_t hash) const;

    // Per bucket: bits of the value's hash above, slot + 1 below; 0 for an empty bucket.
    std::vector<std::uint64_t> m_table;
    std::size_t m_count = 0;
};

// The slots of a store's records in their rows. Null values sort first ascending, last
// descending; records equal in every key keep the order of their slots.
class RecordOrder {
public:
    // Both outlive the order; kinds holds each field's storage.
    RecordOrder(const RecordStore& records, const std::vector<StorageKind>& kinds);

    std::size_t size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    std::uint32_t operator[](std::size_t row) const { return m_slots[row]; }
    const std::vector<std::uint32_t>& inOrder() const { return m_slots; }

    void setKeys(std::vector<SortKey> keys) { m_keys = std::move(keys); }

    // Every stored record, sorted by the keys.
    void sortAll();
    // A record just stored takes its place: where the keys put it, at row when there are none.
    // Returns its row.
    int insert(std::uint32_t slot, int row);
    // Before the record at row is replaced by the block after: true when the record must then
    // move (a key changed).
    bool replacing(int row, const std::uint8_t* after);
    // The record at row, whose keys changed, moved to where they put it; returns its new row.
    int reposition(int row);
    void erase(int row);
    // The row of a stored record, looked for first at hint and the row after; -1 when absent.
    int rowOf(std::uint32_t slot, int hint) const;
    // The first row whose text field holds exactly the bytes key; -1 when none does. A look-up
    // on one field in a loop uses a hash of that field's values.
    int locate(int field, std::string_view key);
    // Records are walked in the current order, which is seldom the order they lie in memory:
    // the records some rows ahead of row are fetched while it is worked on.
    void prefetchAhead(std::size_t row) const;
    void clear(); // empty, memory given back

private:
    std::string_view bytes(const std::uint8_t* data, int field) const;
    int compareField(int field, const std::uint8_t* a, const std::uint8_t* b) const;
    bool rowLess(const std::uint8_t* a, const std::uint8_t* b) const;
    bool slotLess(std::uint32_t a, std::uint32_t b) const;
    bool keyFieldsChanged(const std::uint8_t* before, const std::uint8_t* after) const;
    bool sortByTextKey(const SortKey& key);
    void buildLocateIndex(int field);
    void invalidateLocate();

    const RecordStore& m_records;
    const std::vector<StorageKind>& m_kinds;
    std::vector<SortKey> m_keys;
    std::vector<std::uint32_t> m_slots; // slots in the current order

    // Locate: a hash of one field's values to slots, and each slot's row in the current order.
    int m_locateField = -1;
    bool m_locateValid = false;
    LocateIndex m_locateIndex;
    std::vector<std::uint32_t> m_rank;
    bool m_ranksValid = false;
};

} // namespace platform
