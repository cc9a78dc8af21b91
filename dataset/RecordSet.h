#pragma once

#include "Field.h"
#include "FieldDefs.h"

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The record set: an in-memory table of fields and records with the state machine, navigation
// and sort settings of a client data set, its changes followed by bound grids, and its records
// read and written whole by data packets and drafts. How records are stored and ordered is the
// set's own (RecordBlock.h, RecordStore.h, RecordOrder.h).
namespace platform {

class RecordStore;
class RecordOrder;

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
    int RecordCount() const;            // stored records; a record being inserted is not counted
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
    // The current stored record's bookmark, posting nothing (also while it is being edited);
    // none while a record is being inserted or there is no current record.
    std::optional<Bookmark> CurrentBookmark() const;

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
        // The record's stored bytes as a whole (RecordBlock.h), which the draft file keeps.
        std::string_view block() const;

    private:
        friend class RecordSet;
        const std::uint8_t* m_data;
        std::size_t m_fieldCount;
    };
    // Rows a bound grid shows: the stored records (RecordCount) plus a record being inserted.
    int shownRowCount() const;
    // A cell as its field's AsString would read it, for any shown row.
    QString cellText(int row, int field) const;
    // The cell as a bound grid shows it: through the field's display format, if it has one.
    QString cellDisplayText(int row, int field) const;
    RowView storedRow(int row) const; // row in the current order, 0 <= row < RecordCount()
    std::size_t storedBytes() const;  // the stored records' RowView::block()s together

    // Builds a whole set apart from the record set; Load() then replaces the set's fields and
    // records in one step. A loader that is dropped leaves the record set untouched.
    class Loader {
    public:
        explicit Loader(std::vector<FieldDef> defs);
        Loader(Loader&&) noexcept;
        Loader& operator=(Loader&&) noexcept;
        ~Loader();
        int fieldCount() const { return int(m_defs.size()); }
        const std::vector<FieldDef>& defs() const { return m_defs; }
        StorageKind storage(int field) const { return m_kinds[std::size_t(field)]; }
        void setNull(int field);
        void setText(int field, std::string_view utf8OrBytes);
        void setFloat(int field, double value);
        void setInt(int field, std::int64_t value);
        void endRow();
        // A whole row given as a record's stored bytes (RecordBlock.h) at the start of bytes,
        // checked against the fields: the bytes it took, or 0 and nothing added when they are
        // no such record.
        std::size_t addBlock(std::string_view bytes);
        int rowCount() const;
        void reserve(std::size_t rows);

    private:
        friend class RecordSet;
        std::vector<FieldDef> m_defs;
        std::vector<StorageKind> m_kinds;
        std::vector<CellValue> m_row;
        std::unique_ptr<RecordStore> m_rows;
    };
    // Closes the set (a pending change is discarded), then takes the loader's definitions and
    // records, creates the fields afresh and opens the set; the sort settings stay in force.
    void Load(Loader&& loader);

    // The closed-set failure: "<name>: Cannot perform this operation on a closed dataset".
    [[noreturn]] void failClosed() const;
    void CheckActive() const;

private:
    friend class Field;

    void resetBuffer(const std::uint8_t* base);
    void loadCell(int field) const;
    void createFields(const std::vector<FieldDef>& defs);
    // The cell of a record being edited or inserted, taken from its stored value when first read;
    // null when the set is browsing.
    const CellValue* bufferCell(int field) const
    {
        if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
            return nullptr;
        if (!m_loaded[std::size_t(field)])
            loadCell(field);
        return &m_buffer[std::size_t(field)];
    }
    // Writers set the whole value, so the cell is not loaded first.
    CellValue& writableCell(int field)
    {
        m_modified = true;
        m_loaded[std::size_t(field)] = 1;
        return m_buffer[std::size_t(field)];
    }
    void cellWritten();
    const std::uint8_t* currentData() const;

    void refreshSortKeys();
    void applySort();
    void sortKeepingCurrent();
    void invalidateSortKeys() { m_sortKeysValid = false; }

    template <typename... Args>
    void notify(void (RecordSetObserver::*event)(Args...), Args... args);
    void notifyReset();
    void notifyRowChanged(int row);
    void notifyRowAboutToBeInserted(int row);
    void notifyRowInserted(int row);
    void notifyRowAboutToBeRemoved(int row);
    void notifyRowRemoved(int row);
    void notifyCurrent();

    QString m_name;
    FieldDefs m_fieldDefs;
    Field* searchField(QStringView name);

    std::vector<std::unique_ptr<Field>> m_fields;
    bool m_namesUnique = false;   // no two field names the same ignoring case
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

    // The stored records, and their order (which refers to both members above it).
    std::unique_ptr<RecordStore> m_records;
    std::unique_ptr<RecordOrder> m_order;
    std::vector<std::uint8_t> m_block; // a record being encoded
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
    // Whether the order's keys were derived from the three above as they are now.
    bool m_sortKeysValid = false;
    unsigned m_sortKeysRevision = 0;

    std::uint64_t m_changeCount = 0;
    int m_disableCount = 0;
    bool m_pendingReset = false;
    std::vector<RecordSetObserver*> m_observers;
};

} // namespace platform
