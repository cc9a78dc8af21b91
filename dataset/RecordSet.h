#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

    bool IsNull() const;
    QString AsString() const;
    double AsFloat() const; // 0 for null; text fields read as a number from text
    std::int64_t AsInteger() const;

    void setAsString(QStringView text); // empty text stores null (float and integer fields)
    void setAsFloat(double value);
    void setAsInteger(std::int64_t value);
    void Clear(); // store null

    // Fast access for loaders, writers and benchmarks: the stored UTF-8 text or raw bytes.
    std::string_view asUtf8() const;
    void setUtf8(std::string_view utf8);

private:
    friend class RecordSet;
    Field(RecordSet* set, int index, FieldDef def);
    void checkWritable() const;

    RecordSet* m_set;
    int m_index;
    FieldDef m_def;
    StorageKind m_storage;
    QString m_label;
    bool m_readOnly;
};

// A value of the edit buffer.
struct CellValue {
    enum class Kind : std::uint8_t { Null, Float, Int, Text } kind = Kind::Null;
    double f = 0;
    std::int64_t i = 0;
    std::string text; // UTF-8 text or raw bytes
};

// Receives what a bound grid needs to follow the set. Positions are rows in the current order;
// a record being inserted is shown as a row too.
class RecordSetObserver {
public:
    virtual ~RecordSetObserver() = default;
    virtual void recordSetReset() = 0; // fields, activity or order changed: re-read everything
    virtual void rowChanged(int row) = 0;
    // Announced before the set changes and confirmed after, like a Qt model's rows.
    virtual void rowAboutToBeInserted(int row) = 0;
    virtual void rowInserted(int row) = 0;
    virtual void rowAboutToBeRemoved(int row) = 0;
    virtual void rowRemoved(int row) = 0;
    virtual void currentChanged(int row) = 0;
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

// An in-memory table: the client data set the window's handlers work with.
class RecordSet {
    // Stored records, each one block of bytes reached through its slot (a deleted record leaves
    // its slot empty). Blocks are placed in chunks of memory rather than allocated one by one. A
    // block replaced by a larger one is left behind; once such blocks hold as many bytes as the
    // live ones, the live ones are copied together into fresh chunks.
    class RecordStore {
    public:
        explicit RecordStore(std::size_t fieldCount = 0) : m_fieldCount(fieldCount) {}
        std::uint32_t slotCount() const { return std::uint32_t(m_refs.size()); }
        const std::uint8_t* get(std::uint32_t slot) const
        {
            const std::uint32_t ref = m_refs[slot];
            return ref == kNone ? nullptr : m_chunks[ref >> 16].get() + (ref & 0xFFFF);
        }
        // Asks for a slot's block to be fetched from memory ahead of its use.
        void prefetch(std::uint32_t slot) const { __builtin_prefetch(get(slot)); }
        void prefetchRef(std::uint32_t slot) const { __builtin_prefetch(&m_refs[slot]); }
        std::uint32_t add(const std::vector<std::uint8_t>& block); // the new slot
        // The slot's block becomes a copy of block, in place when it fits. Blocks obtained
        // before may move.
        void replace(std::uint32_t slot, const std::vector<std::uint8_t>& block);
        void remove(std::uint32_t slot);
        void reserve(std::size_t count) { m_refs.reserve(count); }
        void shrink(); // the slot table no larger than it needs to be
        void clear();
        std::size_t blockSize(const std::uint8_t* block) const;

    private:
        static constexpr std::uint32_t kNone = UINT32_MAX;
        std::uint32_t place(const std::uint8_t* block, std::size_t size); // the new block's ref
        void compact();

        std::size_t m_fieldCount;
        std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
        std::size_t m_chunkUsed = 0, m_chunkSize = 0; // of the last chunk
        std::vector<std::uint32_t> m_refs;          // chunk << 16 | offset, or kNone
        std::size_t m_live = 0, m_dead = 0;         // bytes of live blocks, of blocks left behind
    };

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

public:
    explicit RecordSet(QString name);
    ~RecordSet();
    RecordSet(const RecordSet&) = delete;
    RecordSet& operator=(const RecordSet&) = delete;

    const QString& Name() const { return m_name; }

    // --- definitions and life cycle
    FieldDefs& fieldDefs() { return m_fieldDefs; }
    void CreateDataSet();
    void Close();
    bool Active() const { return m_state != DataSetState::Inactive; }
    DataSetState State() const { return m_state; }

    // --- fields
    int FieldCount() const { return int(m_fields.size()); }
    Field& Fields(int i);
    Field& FieldByName(QStringView name); // ignoring case; fails when absent
    Field* FindField(QStringView name);

    // --- records
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return m_modified; }
    // Posts a record being edited or inserted when it was changed, drops it when it was not.
    void CheckBrowseMode();

    std::function<void(RecordSet&)> BeforePost;

    // --- navigation, in the current order
    void First();
    void Next();
    bool Eof() const { return m_eof; }
    int RecordCount() const; // stored records; a record being inserted is not counted
    int RecNo() const { return m_pos; } // current row, -1 when there is none
    void MoveTo(int row);               // posts first, like every move
    // Posts first, then finds the first record in the current order whose field equals the
    // value exactly. A look-up on one field in a loop uses a hash of that field's values.
    bool Locate(QStringView fieldName, QStringView value);

    // A stored record, whatever row it moves to: a walk over a list of bookmarks taken before
    // it visits every record once, even when a post moves records in a sorted set.
    using Bookmark = std::uint32_t;
    // Posts first; the stored records in the current order.
    std::vector<Bookmark> Bookmarks();
    // Posts first, then makes the bookmarked record the current one; fails when it was deleted.
    void GotoBookmark(Bookmark bookmark);

    // Grows with every stored change (a post, a deletion, a load or a new set): equal counts
    // taken at two moments mean the stored records did not change in between.
    std::uint64_t ChangeCount() const { return m_changeCount; }

    // --- sort order: one slot shared by the ascending field list and the index name
    const QString& IndexFieldNames() const { return m_indexFieldNames; }
    void setIndexFieldNames(const QString& fields);
    const QString& IndexName() const { return m_indexName; }
    void setIndexName(const QString& name);
    IndexDefs& indexDefs() { return m_indexDefs; }

    // --- bound controls
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }
    void addObserver(RecordSetObserver* observer);
    void removeObserver(RecordSetObserver* observer);

    // --- whole-set transfer for data packets and drafts
    // Rows in storage are read through RowView, in the current order.
    class RowView {
    public:
        bool isNull(int field) const;
        std::string_view bytes(int field) const; // text as UTF-8, blobs raw
        double asFloat(int field) const;
        std::int64_t asInt(int field) const;

    private:
        friend class RecordSet;
        const RecordSet* m_set;
        const std::uint8_t* m_data;
    };
    int storedCount() const { return int(m_order.size()); }
    // Rows a bound grid shows: the stored records plus a record being inserted.
    int rowCount() const { return int(m_order.size()) + (m_state == DataSetState::Insert ? 1 : 0); }
    // A cell as its field's AsString would read it, for any shown row.
    QString cellText(int row, int field) const;
    RowView storedRow(int row) const; // row in the current order, 0 <= row < storedCount()

    // Builds a whole set apart from the record set; Load() then replaces the set's fields and
    // records in one step. A loader that is dropped leaves the record set untouched.
    class Loader {
    public:
        explicit Loader(std::vector<FieldDef> defs);
        int fieldCount() const { return int(m_defs.size()); }
        const std::vector<FieldDef>& defs() const { return m_defs; }
        StorageKind storage(int field) const { return m_kinds[std::size_t(field)]; }
        void setNull(int field);
        void setText(int field, std::string_view utf8OrBytes);
        void setFloat(int field, double value);
        void setInt(int field, std::int64_t value);
        void endRow();
        int rowCount() const { return int(m_rows.slotCount()); }
        void reserve(std::size_t rows) { m_rows.reserve(rows); }

    private:
        friend class RecordSet;
        std::vector<FieldDef> m_defs;
        std::vector<StorageKind> m_kinds;
        std::vector<CellValue> m_row;
        std::vector<std::uint8_t> m_block;
        RecordStore m_rows;
    };
    // Closes the set (a pending change is discarded), then takes the loader's definitions and
    // records, creates the fields afresh and opens the set; the sort settings stay in force.
    void Load(Loader&& loader);

    // The closed-set failure: "<name>: Cannot perform this operation on a closed dataset".
    [[noreturn]] void failClosed() const;
    void CheckActive() const;

private:
    friend class Field;

    // A record's block of values; a field whose loaded flag is 0 takes its value from base (null
    // without a base) instead of its cell.
    static void encodeRow(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds,
                          std::vector<std::uint8_t>& block, const std::uint8_t* loaded = nullptr,
                          const std::uint8_t* base = nullptr);
    void resetBuffer(const std::uint8_t* base);
    void loadCell(int field) const;
    void createFields(const std::vector<FieldDef>& defs);
    const CellValue* bufferCell(int field) const;
    CellValue& writableCell(int field);
    void cellWritten();
    bool storedNull(const std::uint8_t* data, int field) const;
    std::string_view storedBytes(const std::uint8_t* data, int field) const;
    const std::uint8_t* currentData() const;

    void applySort();
    struct SortKey {
        int field;
        bool descending;
    };
    const std::vector<SortKey>& sortKeys() const; // of the sort settings in force
    std::vector<SortKey> parseSortKeys() const;
    bool sortByTextKey(const SortKey& key);
    bool rowLess(const std::vector<SortKey>& keys, const std::uint8_t* a, const std::uint8_t* b) const;
    int compareField(int field, const std::uint8_t* a, const std::uint8_t* b) const;
    bool keyFieldsChanged(const std::vector<SortKey>& keys, const std::uint8_t* before,
                          const std::uint8_t* after) const;

    template <typename... Args>
    void notify(void (RecordSetObserver::*event)(Args...), Args... args);
    void notifyReset();
    void notifyRowChanged(int row);
    void notifyRowAboutToBeInserted(int row);
    void notifyRowInserted(int row);
    void notifyRowAboutToBeRemoved(int row);
    void notifyRowRemoved(int row);
    void notifyCurrent();

    void prefetchAhead(std::size_t row) const;
    void invalidateLocate();
    void invalidateRanks() { m_ranksValid = false; }
    void invalidateSortKeys() { m_sortKeysValid = false; }
    void buildLocateIndex(int field);

    QString m_name;
    FieldDefs m_fieldDefs;
    Field* searchField(QStringView name);

    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_namesUnique = false; // no two field names the same ignoring case
    std::size_t m_nextLookup = 0; // where a search starts: the field after the one found last
    struct NameLookup {
        const QChar* data = nullptr;
        qsizetype size = -1;
        std::size_t field = 0;
    };
    std::array<NameLookup, 8> m_lookups; // names found lately, by where they were written
    std::size_t m_nextLookupSlot = 0;
    std::vector<StorageKind> m_kinds;
    DataSetState m_state = DataSetState::Inactive;

    RecordStore m_records;
    std::vector<std::uint32_t> m_order; // slots in the current order
    std::vector<std::uint8_t> m_block;  // a record being encoded
    int m_pos = -1;
    bool m_eof = true;

    // The record being edited or inserted: the stored block it started from (empty for a new
    // record) and its values, each taken into its cell when first read or written.
    std::vector<std::uint8_t> m_bufferBase;
    mutable std::vector<CellValue> m_buffer;
    mutable std::vector<std::uint8_t> m_loaded;
    bool m_modified = false;
    int m_insertRow = -1; // row shown for the record being inserted

    QString m_indexFieldNames;
    QString m_indexName;
    IndexDefs m_indexDefs;
    mutable std::vector<SortKey> m_sortKeys; // derived from the three above and the fields
    mutable bool m_sortKeysValid = false;
    mutable unsigned m_sortKeysRevision = 0;

    // Locate: a hash of one field's values to slots, and each slot's row in the current order.
    int m_locateField = -1;
    bool m_locateValid = false;
    LocateIndex m_locateIndex;
    std::vector<std::uint32_t> m_rank;
    bool m_ranksValid = false;

    std::uint64_t m_changeCount = 0;
    int m_disableCount = 0;
    bool m_pendingReset = false;
    std::vector<RecordSetObserver*> m_observers;
};

} // namespace platform
