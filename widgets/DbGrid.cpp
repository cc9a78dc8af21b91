#include "DbGrid.h"

#include "Dialogs.h"
#include "Failure.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

namespace platform {

namespace {

// Enter and Tab inside a cell editor: the text is written to the record first, then the grid
// moves, as it does with the editor closed. Text the field refuses keeps the editor open.
class GridDelegate final : public QStyledItemDelegate {
public:
    explicit GridDelegate(DbGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        m_editor = editor;
        return editor;
    }
    QWidget* openEditor() const { return m_editor; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // A message box taking the focus (a refused text's message among them) leaves the cell
        // editor open with its text; only a move of the focus within the window ends it.
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
            return false;
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            auto* editor = qobject_cast<QWidget*>(object);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            const bool backtab =
                key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
            const bool tab = key->key() == Qt::Key_Tab && !backtab;
            if (editor && (enter || tab || backtab)) {
                if (!m_grid->commitEdit())
                    return true;
                if (enter)
                    m_grid->pressEnter();
                else if (tab)
                    m_grid->moveToNextEditable();
                else
                    m_grid->moveToPreviousEditable();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    DbGrid* m_grid;
    mutable QPointer<QWidget> m_editor;
};

// The row marker column is of a fixed width, which makes its size hint moot; left to
// QHeaderView, the hint would measure the marker texts of 200 rows at every layout of the grid
// (after each sort or load).
class RowMarkerHeader final : public QHeaderView {
public:
    explicit RowMarkerHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent)
    {
        setSectionsClickable(true);
        setHighlightSections(true);
    }
    QSize sizeHint() const override { return {width(), defaultSectionSize()}; }
};

} // namespace

// ---------------------------------------------------------------- GridColumn

void GridColumn::setTitle(const QString& title)
{
    if (m_field)
        m_field->setDisplayLabel(title);
    m_grid->columnChanged(m_index);
}

void GridColumn::setReadOnly(bool readOnly)
{
    if (m_field)
        m_field->setReadOnly(readOnly);
    m_grid->columnChanged(m_index);
}

void GridColumn::setColor(const QColor& color)
{
    m_color = color;
    m_grid->columnChanged(m_index);
}

void GridColumn::setVisible(bool visible)
{
    m_visible = visible;
    m_grid->columnChanged(m_index);
}

// ---------------------------------------------------------------- RecordSetModel

RecordSetModel::RecordSetModel(DbGrid* grid) : m_grid(grid) {}

RecordSetModel::~RecordSetModel()
{
    if (m_set)
        m_set->removeObserver(this);
}

void RecordSetModel::setDataSet(RecordSet* set)
{
    beginResetModel();
    if (m_set)
        m_set->removeObserver(this);
    m_set = set;
    if (m_set)
        m_set->addObserver(this);
    m_rows = m_set && m_set->Active() ? m_set->shownRowCount() : 0;
    m_grid->rebuildColumnsIfNeeded();
    endResetModel();
    m_grid->applyColumnVisibility();
}

int RecordSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int RecordSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_grid->ColumnCount();
}

QVariant RecordSetModel::data(const QModelIndex& index, int role) const
{
    if (!m_set || !index.isValid() || index.column() >= m_grid->ColumnCount())
        return {};
    const GridColumn& column = *m_grid->m_columns[std::size_t(index.column())];
    switch (role) {
    // The cell editor takes the plain text, which a display format (grouping) may not give.
    // A cell shows the start of a long value (one read from a draft may be of megabytes); its
    // editor still takes the whole.
    case Qt::DisplayRole:
        return column.field()
                   ? shortened(m_set->cellDisplayText(index.row(), column.field()->Index()), DbGrid::kCellChars)
                   : QString();
    case Qt::EditRole: return column.field() ? m_set->cellText(index.row(), column.field()->Index()) : QString();
    case Qt::BackgroundRole: return column.Color().isValid() ? QVariant(column.Color()) : QVariant();
    case Qt::TextAlignmentRole:
        if (column.field() && column.field()->storage() != StorageKind::Text)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default: return {};
    }
}

bool RecordSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!m_set || role != Qt::EditRole || !index.isValid())
        return false;
    Field* field = m_grid->m_columns[std::size_t(index.column())]->field();
    if (!field || field->ReadOnly())
        return false;
    const QString text = value.toString();
    return runHandler([&] {
        if (index.row() != m_set->RecNo())
            m_set->MoveTo(index.row());
        if (field->AsString() == text && m_set->State() == DataSetState::Browse)
            return; // an editor left unchanged does not start an edit
        m_set->Edit();
        field->setAsString(text);
    });
}

QVariant RecordSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical) {
        if (m_set && section == m_set->RecNo())
            return m_set->State() == DataSetState::Insert ? u"*"_qs
                   : m_set->State() == DataSetState::Edit ? u"I"_qs
                                                          : u"▶"_qs;
        return QString();
    }
    if (section < 0 || section >= m_grid->ColumnCount())
        return {};
    return m_grid->m_columns[std::size_t(section)]->Title();
}

Qt::ItemFlags RecordSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() < m_grid->ColumnCount()) {
        const GridColumn& column = *m_grid->m_columns[std::size_t(index.column())];
        if (column.field() && !column.ReadOnly())
            f |= Qt::ItemIsEditable;
    }
    return f;
}

void RecordSetModel::columnsChanged(int first, int last)
{
    emit headerDataChanged(Qt::Horizontal, first, last);
    if (m_rows > 0)
        emit dataChanged(index(0, first), index(m_rows - 1, last));
}

void RecordSetModel::recordSetReset()
{
    beginResetModel();
    m_rows = m_set && m_set->Active() ? m_set->shownRowCount() : 0;
    m_grid->rebuildColumnsIfNeeded();
    endResetModel();
    m_grid->applyColumnVisibility();
}

void RecordSetModel::rowChanged(int row)
{
    if (row < 0 || row >= m_rows)
        return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

// While rows come and go the view may move its current cell; that move must not reach back
// into the set, which is in the middle of the change.
void RecordSetModel::rowAboutToBeInserted(int row)
{
    m_grid->m_following = true;
    beginInsertRows({}, row, row);
}

void RecordSetModel::rowInserted(int)
{
    ++m_rows;
    endInsertRows();
    m_grid->m_following = false;
}

void RecordSetModel::rowAboutToBeRemoved(int row)
{
    m_grid->m_following = true;
    beginRemoveRows({}, row, row);
}

void RecordSetModel::rowRemoved(int)
{
    --m_rows;
    endRemoveRows();
    m_grid->m_following = false;
}

void RecordSetModel::currentChanged(int row)
{
    // The row marker moved: the rows on screen (where the marker may have left) and the new
    // row are announced, as the header reads every other row when it comes into view.
    // Announcing all rows would cost the header a pass over each of them at every move.
    const QHeaderView* header = m_grid->verticalHeader();
    if (m_rows > 0 && header->isVisible()) {
        const int first = header->logicalIndexAt(0);
        const int last = header->logicalIndexAt(header->viewport()->height() - 1);
        if (first >= 0)
            emit headerDataChanged(Qt::Vertical, first, last >= 0 ? last : m_rows - 1);
    }
    if (row >= 0 && row < m_rows)
        emit headerDataChanged(Qt::Vertical, row, row);
    m_grid->followCurrent(row);
}

// ---------------------------------------------------------------- DbGrid

DbGrid::DbGrid(QWidget* parent) : QTableView(parent), m_model(std::make_unique<RecordSetModel>(this))
{
    setVerticalHeader(new RowMarkerHeader(this));
    setModel(m_model.get());
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(14);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (onTitleClick && section >= 0 && section < ColumnCount())
            runHandler([&] { onTitleClick(*m_columns[std::size_t(section)]); });
    });
}

DbGrid::~DbGrid()
{
    m_model->setDataSet(nullptr);
}

void DbGrid::setDataSet(RecordSet* set)
{
    m_model->setDataSet(set);
}

GridColumn& DbGrid::Columns(int index)
{
    if (index < 0 || index >= ColumnCount())
        throw Failure(u"List index out of bounds (%1)"_qs.arg(index));
    return *m_columns[std::size_t(index)];
}

void DbGrid::rebuildColumnsIfNeeded()
{
    RecordSet* set = m_model->dataSet();
    std::vector<Field*> fields;
    if (set && set->Active())
        for (int i = 0; i < set->FieldCount(); ++i)
            fields.push_back(&set->Fields(i));
    if (fields.empty())
        fields.push_back(nullptr); // a closed or fieldless set shows one empty column
    if (fields == m_columnFields && !m_columns.empty())
        return;
    m_columnFields = fields;
    m_widthsPending = true;
    m_columns.clear();
    for (std::size_t i = 0; i < fields.size(); ++i)
        m_columns.push_back(std::unique_ptr<GridColumn>(new GridColumn(this, int(i), fields[i])));
}

void DbGrid::applyColumnVisibility()
{
    for (const auto& c : m_columns)
        setColumnHidden(c->Index(), !c->Visible());
    if (!m_widthsPending)
        return;
    m_widthsPending = false;
    // New columns are as wide as their field's text can be (in code page 950 bytes, about one
    // digit's width each), within reason; numbers as wide as a grouped amount of ten digits.
    // The user may resize them afterwards.
    const int digit = fontMetrics().horizontalAdvance(u'0');
    const int number = fontMetrics().horizontalAdvance(u"99,999,999.99"_qs);
    for (const auto& c : m_columns) {
        int width = digit * 10;
        if (const Field* f = c->field())
            width = f->storage() == StorageKind::Text && f->Size() > 0 ? digit * std::clamp(f->Size(), 9, 16) : number;
        setColumnWidth(c->Index(), width + 10);
    }
}

void DbGrid::columnChanged(int index)
{
    if (index < 0 || index >= ColumnCount())
        return;
    setColumnHidden(index, !m_columns[std::size_t(index)]->Visible());
    m_model->columnsChanged(index, index);
}

void DbGrid::followCurrent(int row)
{
    if (m_following || row < 0 || row >= m_model->rowCount())
        return;
    m_following = true;
    int column = currentIndex().isValid() ? currentIndex().column() : firstEditableColumn(0);
    if (column < 0)
        column = 0;
    setCurrentIndex(m_model->index(row, column));
    m_following = false;
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    RecordSet* set = DataSet();
    if (m_following || !set || !set->Active() || !current.isValid() || current.row() == set->RecNo())
        return;
    m_following = true;
    runHandler([&] { set->MoveTo(current.row()); });
    m_following = false;
    // Posting may have moved the record in a sorted set: follow the set.
    if (set->Active() && set->RecNo() != current.row())
        followCurrent(set->RecNo());
}

int DbGrid::firstEditableColumn(int from) const
{
    for (int c = from; c < ColumnCount(); ++c) {
        const GridColumn& column = *m_columns[std::size_t(c)];
        if (column.Visible() && column.field() && !column.ReadOnly())
            return c;
    }
    return -1;
}

void DbGrid::moveToNextEditable()
{
    RecordSet* set = DataSet();
    if (!set || !set->Active())
        return;
    runHandler([&] {
        const QModelIndex at = currentIndex();
        int row = at.isValid() ? at.row() : std::max(set->RecNo(), 0);
        const int from = at.isValid() ? at.column() + 1 : 0;
        int column = firstEditableColumn(from);
        if (column < 0) {
            column = firstEditableColumn(0);
            if (column < 0)
                return;
            if (row + 1 < set->shownRowCount()) {
                set->MoveTo(row + 1);
                row = set->RecNo();
            } else {
                set->Append();
                row = set->RecNo();
            }
        }
        m_following = true;
        setCurrentIndex(m_model->index(row, column));
        m_following = false;
    });
}

int DbGrid::lastEditableColumn(int before) const
{
    for (int c = std::min(before, ColumnCount()) - 1; c >= 0; --c) {
        const GridColumn& column = *m_columns[std::size_t(c)];
        if (column.Visible() && column.field() && !column.ReadOnly())
            return c;
    }
    return -1;
}

bool DbGrid::moveToPreviousEditable()
{
    RecordSet* set = DataSet();
    if (!set || !set->Active())
        return false;
    bool moved = false;
    runHandler([&] {
        const QModelIndex at = currentIndex();
        if (!at.isValid())
            return;
        int row = at.row();
        int column = lastEditableColumn(at.column());
        if (column < 0) {
            column = lastEditableColumn(ColumnCount());
            if (column < 0 || row == 0)
                return;
            set->MoveTo(row - 1);
            row = set->RecNo();
        }
        m_following = true;
        setCurrentIndex(m_model->index(row, column));
        m_following = false;
        moved = true;
    });
    return moved;
}

QWidget* DbGrid::openEditor() const
{
    auto* delegate = static_cast<GridDelegate*>(itemDelegate());
    QWidget* editor = delegate->openEditor();
    return state() == QAbstractItemView::EditingState ? editor : nullptr;
}

bool DbGrid::commitEdit()
{
    QWidget* editor = openEditor();
    if (!editor)
        return true;
    const QModelIndex at = currentIndex();
    const QMetaProperty text = editor->metaObject()->userProperty();
    if (at.isValid() && text.isValid() && (m_model->flags(at) & Qt::ItemIsEditable) &&
        !m_model->setData(at, text.read(editor), Qt::EditRole)) {
        // The field refused the text (its message has been shown): the editor stays, with it.
        editor->setFocus(Qt::OtherFocusReason);
        return false;
    }
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

bool DbGrid::startFirstRecord()
{
    RecordSet* set = DataSet();
    if (!set || !set->Active() || m_model->rowCount() > 0 || firstEditableColumn(0) < 0)
        return false;
    if (!runHandler([&] { set->Append(); }))
        return false;
    m_following = true;
    setCurrentIndex(m_model->index(0, firstEditableColumn(0)));
    m_following = false;
    return true;
}

void DbGrid::pressEnter()
{
    if (onKeyPress)
        onKeyPress(QChar(13));
}

bool DbGrid::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab move between the editable cells, as Enter does; Shift+Tab leaves the
    // grid from its first editable cell, and Ctrl+Tab always leaves it.
    RecordSet* set = DataSet();
    if (set && set->Active() && m_model->rowCount() > 0 && state() != QAbstractItemView::EditingState) {
        if (next) {
            moveToNextEditable();
            return true;
        }
        if (moveToPreviousEditable())
            return true;
    }
    return QTableView::focusNextPrevChild(next);
}

void DbGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // An empty sheet takes a record typed by hand: a double-click starts it.
    if (startFirstRecord()) {
        edit(currentIndex());
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void DbGrid::keyPressEvent(QKeyEvent* event)
{
    if (state() != QAbstractItemView::EditingState && m_model->rowCount() == 0) {
        // An empty sheet takes a record typed by hand: typing, Enter or Down starts it.
        const bool typing = !event->text().isEmpty() && event->text().at(0).isPrint() &&
                            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if ((typing || enter || event->key() == Qt::Key_Down) && startFirstRecord()) {
            if (typing)
                QTableView::keyPressEvent(event); // opens the cell editor with the key typed
            return;
        }
    }
    if (state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            pressEnter();
            return;
        }
        if (event->key() == Qt::Key_Tab) {
            moveToNextEditable();
            return;
        }
        if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
            deleteCurrentRecord();
            return;
        }
        // Keys that would change the text of a read-only column are ignored without a message.
        const QModelIndex at = currentIndex();
        if (at.isValid() && !(m_model->flags(at) & Qt::ItemIsEditable) && !event->text().isEmpty() &&
            event->text().at(0).isPrint())
            return;
    }
    QTableView::keyPressEvent(event);
}

void DbGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
}

void DbGrid::deleteCurrentRecord()
{
    RecordSet* set = DataSet();
    if (!set || !set->Active() || set->shownRowCount() == 0)
        return;
    if (confirm(u"Delete record?"_qs) != DialogAnswer::Yes)
        return;
    runHandler([&] { set->Delete(); });
}

void DbGrid::dropUnchangedAppend()
{
    RecordSet* set = DataSet();
    if (set && set->Active() && set->State() == DataSetState::Insert && !set->Modified())
        runHandler([&] { set->Cancel(); });
}

void DbGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    // Leaving the grid drops an appended record that was never changed; moving into a cell
    // editor is not leaving it.
    QTimer::singleShot(0, this, [this] {
        QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == this || isAncestorOf(focus)))
            return;
        dropUnchangedAppend();
    });
}

} // namespace platform
