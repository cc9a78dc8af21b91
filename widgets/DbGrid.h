#pragma once

#include "RecordSet.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class DbGrid;

// A default column: made by the grid for one field of its record set, made afresh whenever the
// fields are. Its title is the field's display label and its read-only flag the field's; colour
// and visibility belong to the column. A closed set shows one empty column without a field.
class GridColumn {
public:
    Field* field() const { return m_field; }
    int Index() const { return m_index; }
    QString FieldName() const { return m_field ? m_field->FieldName() : QString(); }

    QString Title() const { return m_field ? m_field->DisplayLabel() : QString(); }
    void setTitle(const QString& title);
    bool ReadOnly() const { return m_field && m_field->ReadOnly(); }
    void setReadOnly(bool readOnly);
    QColor Color() const { return m_color; }
    void setColor(const QColor& color);
    bool Visible() const { return m_visible; }
    void setVisible(bool visible);

private:
    friend class DbGrid;
    GridColumn(DbGrid* grid, int index, Field* field) : m_grid(grid), m_index(index), m_field(field) {}

    DbGrid* m_grid;
    int m_index;
    Field* m_field;
    QColor m_color;
    bool m_visible = true;
};

// Presents a record set to a QTableView: one row per shown record (a record being inserted
// included), one column per grid column.
class RecordSetModel final : public QAbstractTableModel, public RecordSetObserver {
    Q_OBJECT
public:
    explicit RecordSetModel(DbGrid* grid);
    ~RecordSetModel() override;

    void setDataSet(RecordSet* set);
    RecordSet* dataSet() const { return m_set; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void columnsChanged(int first, int last);

    // RecordSetObserver
    void recordSetReset() override;
    void rowChanged(int row) override;
    void rowAboutToBeInserted(int row) override;
    void rowInserted(int row) override;
    void rowAboutToBeRemoved(int row) override;
    void rowRemoved(int row) override;
    void currentChanged(int row) override;

private:
    DbGrid* m_grid;
    RecordSet* m_set = nullptr;
    int m_rows = 0;
};

// The data grid: in-place editing, titles, Enter and Tab moving to the next editable column,
// appending after the last record, Ctrl+Delete with a confirmation.
class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);
    ~DbGrid() override;

    // The most of a value a cell shows; its editor takes the whole value.
    static constexpr qsizetype kCellChars = 1000;

    void setDataSet(RecordSet* set);
    RecordSet* DataSet() const { return m_model->dataSet(); }

    int ColumnCount() const { return int(m_columns.size()); }
    GridColumn& Columns(int index); // fails with "List index out of bounds (%d)"

    // The window's events: a title clicked, a key typed (the handler sees the character).
    std::function<void(GridColumn&)> onTitleClick;
    std::function<void(QChar)> onKeyPress;

    // What Tab does: the next visible column that is not read-only; after the last, the first
    // of the next record; after the last record a new record is appended.
    void moveToNextEditable();
    // Shift+Tab: the previous visible editable column, or the last of the record before; false
    // when there is none (the first editable cell of the first record).
    bool moveToPreviousEditable();
    // Enter as the grid handles it: the cell's text is already written; the key event runs.
    void pressEnter();

    // The cell editor while a cell is being edited, otherwise nullptr.
    QWidget* openEditor() const;
    // Writes the text of an open cell editor into its field and closes the editor, as Enter
    // does before it moves. Every operation that reads, saves, sorts or walks the records runs
    // this first. When the field refuses the text, its message is shown, the editor stays open
    // with the text, and false is returned. True when no editor was open.
    bool commitEdit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class GridColumn;
    friend class RecordSetModel;
    void rebuildColumnsIfNeeded();
    void columnChanged(int index);
    void applyColumnVisibility();
    void followCurrent(int row);
    int firstEditableColumn(int from) const;
    int lastEditableColumn(int before) const;
    // An empty, open set gets its first record, with the first editable cell current.
    bool startFirstRecord();
    void deleteCurrentRecord();
    void dropUnchangedAppend();

    std::unique_ptr<RecordSetModel> m_model;
    std::vector<std::unique_ptr<GridColumn>> m_columns;
    std::vector<Field*> m_columnFields;
    bool m_following = false;
    bool m_widthsPending = false;
};

} // namespace platform
