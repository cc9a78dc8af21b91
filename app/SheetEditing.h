#pragma once

#include "RecordSet.h"

#include <QObject>
#include <functional>
#include <variant>
#include <vector>

namespace platform {
class DbGrid;
}

namespace sheet {

class SheetStatus;

// The editing comforts of the sheet's grid, as a spreadsheet has them:
// - Ctrl+Z and Ctrl+Y (or Ctrl+Shift+Z) undo and redo the clerk's changes to the values of
//   the month's records, 聯合廠編, 進貨金額 and 折讓金額 (a typed record, a payment import, a
//   paste; 應付金額 follows), until the sheet is saved or replaced;
// - Ctrl+V pastes values copied from a spreadsheet (lines of tab-separated cells) downward
//   and rightward from the current cell;
// - the status bar shows the count and the sum of the cells selected.
// The keys belong to the grid; in a cell being typed they are the editor's own.
class SheetEditing final : public QObject {
public:
    SheetEditing(platform::RecordSet& sheet, platform::DbGrid& grid, SheetStatus& status,
                 std::function<void()> commitTypedCell);

    // Everything posted while the step lives is undone and redone as one.
    class Step {
    public:
        explicit Step(SheetEditing& editing);
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        SheetEditing& m_editing;
    };
    Step step() { return Step(*this); }

    // The set's before-post: what the post changes of a stored record is remembered.
    void beforePost();
    // The sheet was saved or replaced: nothing before it can be undone.
    void clear();

    void undo();
    void redo();
    void paste();
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Value = std::variant<std::monostate, double, QString>;
    struct Change {
        platform::RecordSet::Bookmark record;
        int field;
        Value before;
        Value after;
    };
    using Changes = std::vector<Change>;

    Value storedValue(int row, int field) const;
    Value bufferValue(int field) const;
    void move(std::vector<Changes>& from, std::vector<Changes>& to, bool backwards);
    void replay(Changes& changes, bool backwards);
    void showSelectionSum();
    bool manyCellsSelected() const;

    platform::RecordSet& m_sheet;
    platform::DbGrid& m_grid;
    SheetStatus& m_status;
    std::function<void()> m_commitTypedCell;
    std::vector<Changes> m_undo;
    std::vector<Changes> m_redo;
    Changes m_open;
    int m_depth = 0;
    bool m_replaying = false;
};

} // namespace sheet
