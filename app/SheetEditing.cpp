/*
 * Gives the sheet's grid the habits of a spreadsheet: undo and redo, pasting a block of cells, and
 * a sum of the selection. The changed values of an edited record are gathered in m_open just
 * before it is posted, and the end of the outermost Step makes them one entry of m_undo. Undo and
 * redo replay an entry onto the records and pass it between the two stacks. Paste keeps a Step
 * open over all its lines so that they are undone together, and takes itself back with the same
 * replay when a line is refused.
 */
#include "SheetEditing.h"

#include "DbGrid.h"
#include "DecimalSum.h"
#include "Dialogs.h"
#include "ExclusiveChange.h"
#include "Failure.h"
#include "SheetStatus.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QShortcut>
#include <cmath>

using namespace platform;

namespace sheet {
namespace {

// The values a clerk changes in a month's sheet; 應付金額 follows them.
constexpr const char16_t* kUndoable[] = {u"CENTER_PROVIDERID", u"OSURPLUS", u"DISCOUNT_AMT"};

// The steps kept: older ones are forgotten first.
constexpr std::size_t kStepsKept = 200;

// A pasted amount as a spreadsheet copies it: grouping commas and blanks are dropped; empty
// text is an empty cell.
bool pastedNumber(QString text, double& value)
{
    text.remove(u',');
    text.remove(u' ');
    if (text.isEmpty()) {
        value = 0;
        return true;
    }
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

SheetEditing::SheetEditing(RecordSet& sheet, DbGrid& grid, SheetStatus& status, std::function<void()> commitTypedCell)
    : m_sheet(sheet), m_grid(grid), m_status(status), m_commitTypedCell(std::move(commitTypedCell))
{
    const auto bind = [this](const QList<QKeySequence>& keys, void (SheetEditing::*action)()) {
        auto* shortcut = new QShortcut(&m_grid);
        shortcut->setKeys(keys);
        // Active only while the grid itself has the focus, so a cell's editor keeps its own undo
        // and paste keys.
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action] { runHandler([&] { (this->*action)(); }); });
    };
    bind({QKeySequence(Qt::CTRL | Qt::Key_Z)}, &SheetEditing::undo);
    bind({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, &SheetEditing::redo);
    bind({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}, &SheetEditing::paste);
    m_grid.setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Mouse events of an item view arrive at its viewport, not at the view.
    m_grid.viewport()->installEventFilter(this);
    // Tied to the selection model the grid has now. A view given another model gets a new
    // selection model, which this connection would not follow, so the grid must have its model
    // before this object is made.
    connect(m_grid.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { showSelectionSum(); });
}

bool SheetEditing::manyCellsSelected() const
{
    const QItemSelection selection = m_grid.selectionModel()->selection();
    // A block one cell wide and three high is still a single range, so counting ranges is not
    // enough.
    return selection.size() > 1 ||
           (selection.size() == 1 && (selection.front().width() > 1 || selection.front().height() > 1));
}

// A plain click inside a selection of several cells selects the cell clicked alone, as in a
// spreadsheet (the view would keep the selection, for dragging it).
bool SheetEditing::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !(mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) &&
            manyCellsSelected())
            m_grid.selectionModel()->clearSelection();
    }
    // The press is not consumed: the view handles it next, with the old selection gone, and
    // selects the cell clicked.
    return QObject::eventFilter(watched, event);
}

// Steps nest, and only the outermost one closes the entry. In a paste of three lines the depth is
// 1 throughout and rises to 2 while beforePost records a line, so all three lines end up in one
// entry.
SheetEditing::Step::Step(SheetEditing& editing) : m_editing(editing)
{
    ++m_editing.m_depth;
}

SheetEditing::Step::~Step()
{
    // A step in which nothing changed leaves no entry, and the redo stack stays usable.
    if (--m_editing.m_depth > 0 || m_editing.m_open.empty())
        return;
    m_editing.m_undo.push_back(std::move(m_editing.m_open));
    m_editing.m_open.clear();
    if (m_editing.m_undo.size() > kStepsKept)
        m_editing.m_undo.erase(m_editing.m_undo.begin());
    // The steps undone earlier were to be replayed onto values that this new change has just
    // replaced.
    m_editing.m_redo.clear();
}

// The value as last posted, while bufferValue gives the one being typed. Both must choose the same
// alternative for a field (none for null, a number for Float storage, otherwise text), or
// beforePost would see a difference where there is none.
SheetEditing::Value SheetEditing::storedValue(int row, int field) const
{
    const RecordSet::RowView record = m_sheet.storedRow(row);
    if (record.isNull(field))
        return {};
    if (const_cast<RecordSet&>(m_sheet).Fields(field).storage() == StorageKind::Float)
        return record.asFloat(field);
    const std::string_view bytes = record.bytes(field);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

SheetEditing::Value SheetEditing::bufferValue(int field) const
{
    const Field& f = const_cast<RecordSet&>(m_sheet).Fields(field);
    if (f.IsNull())
        return {};
    if (f.storage() == StorageKind::Float)
        return f.AsFloat();
    return f.AsString();
}

// Has to run before the post reaches the stored row, since the old values are read from there.
// Only edits are recorded, not inserted records. Posts made by replay are skipped: they would add
// entries of their own and empty the redo stack in the middle of a redo.
void SheetEditing::beforePost()
{
    if (m_replaying || m_sheet.State() != DataSetState::Edit)
        return;
    const std::optional<RecordSet::Bookmark> record = m_sheet.CurrentBookmark();
    if (!record)
        return;
    // A record typed by hand gets an entry of its own; within a paste this step is nested and only
    // adds to the open one.
    const Step step(*this);
    for (const char16_t* name : kUndoable) {
        const Field* field = m_sheet.FindField(name);
        if (!field)
            continue;
        Value before = storedValue(m_sheet.RecNo(), field->Index());
        Value after = bufferValue(field->Index());
        if (before != after)
            m_open.push_back({*record, field->Index(), std::move(before), std::move(after)});
    }
}

void SheetEditing::clear()
{
    m_undo.clear();
    m_redo.clear();
    m_open.clear();
}

void SheetEditing::undo()
{
    move(m_undo, m_redo, true);
}

void SheetEditing::redo()
{
    move(m_redo, m_undo, false);
}

// Replays the last step of from and keeps it in to. A record being typed is posted first: it is
// a step of its own, the one undone first.
void SheetEditing::move(std::vector<Changes>& from, std::vector<Changes>& to, bool backwards)
{
    // Comes before the test for an empty stack because the post may change it. When undoing, the
    // typed record becomes the entry taken below; when redoing, its entry empties the redo stack,
    // so nothing is redone.
    m_commitTypedCell();
    m_sheet.CheckBrowseMode();
    if (from.empty())
        return;
    Changes changes = std::move(from.back());
    from.pop_back();
    replay(changes, backwards);
    to.push_back(std::move(changes));
}

// Writes each change's value back (its before when undoing, in reverse order), posting the
// record so that its payable follows; a record deleted since is passed over. The record of the
// step's first change is the current one afterwards.
void SheetEditing::replay(Changes& changes, bool backwards)
{
    m_replaying = true;
    // Cleared even when a post throws; otherwise later edits would no longer be recorded.
    const auto done = qScopeGuard([this] { m_replaying = false; });
    // Stays empty when every record of the step has been deleted; the jump at the end is then left
    // out.
    std::optional<RecordSet::Bookmark> last;
    {
        ExclusiveChange change(m_sheet);
        const auto write = [&](const Change& c) {
            try {
                m_sheet.GotoBookmark(c.record);
            } catch (const Failure&) {
                // Only the search for the record is forgiven. A failure of Edit or Post below goes
                // on to the caller.
                return; // deleted since
            }
            m_sheet.Edit();
            Field& field = m_sheet.Fields(c.field);
            const Value& value = backwards ? c.before : c.after;
            // An empty cell is restored as null, not as 0 or an empty text.
            if (std::holds_alternative<std::monostate>(value))
                field.Clear();
            else if (const double* number = std::get_if<double>(&value))
                field.setAsFloat(*number);
            else
                field.setAsString(std::get<QString>(value));
            m_sheet.Post();
            last = c.record;
        };
        if (backwards)
            for (auto c = changes.rbegin(); c != changes.rend(); ++c)
                write(*c);
        else
            for (const Change& c : changes)
                write(c);
    }
    if (last)
        m_sheet.GotoBookmark(last.value());
}

// Pastes tab-separated lines downwards from the current cell. Layout and values are checked first,
// then the lines are written as one undo step; lines beyond the last record are left out and the
// clerk is told how many.
void SheetEditing::paste()
{
    m_commitTypedCell();
    QString text = QApplication::clipboard()->text();
    text.replace(u"\r\n"_qs, u"\n"_qs);
    QStringList lines = text.split(u'\n');
    // Copied text commonly ends in a line break: "100\t5\r\n200\t7\r\n" is two lines, not three.
    // An empty line in the middle stays and counts as one empty cell.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    const QModelIndex at = m_grid.currentIndex();
    if (lines.isEmpty() || !at.isValid() || !m_sheet.Active())
        return;
    // Posts a record still being edited, so that it is a step apart from the paste and survives a
    // paste that is taken back.
    m_sheet.CheckBrowseMode();
    std::vector<QStringList> cells;
    qsizetype width = 0;
    for (const QString& line : lines) {
        cells.push_back(line.split(u'\t'));
        // The widest line decides how many columns are needed. A shorter line leaves the remaining
        // fields of its record as they are.
        width = std::max(width, cells.back().size());
    }
    // The columns pasted into: the current one and the visible ones after it.
    std::vector<GridColumn*> columns;
    for (int c = at.column(); c < m_grid.ColumnCount() && qsizetype(columns.size()) < width; ++c) {
        GridColumn& column = m_grid.Columns(c);
        // A hidden column uses up no pasted cell, whereas a visible one that cannot be written
        // refuses the whole paste.
        if (!column.Visible())
            continue;
        if (!column.field() || column.ReadOnly())
            throw Warning(
                u"「%1」欄不能修改，未貼上任何資料。請從可輸入的欄位 (例如進貨金額或折讓金額) 開始貼上。"_qs.arg(
                    column.Title()));
        columns.push_back(&column);
    }
    if (qsizetype(columns.size()) < width)
        throw Warning(u"複製的資料有 %1 欄，從「%2」起只有 %3 欄可以貼上，未貼上任何資料。"_qs.arg(
            QString::number(width), m_grid.Columns(at.column()).Title(), QString::number(columns.size())));
    // Every value is checked before any is written: a paste is whole or nothing.
    for (std::size_t line = 0; line < cells.size(); ++line) {
        for (qsizetype i = 0; i < cells[line].size(); ++i) {
            // Only whether the text parses matters here; the number is read again when it is
            // written.
            double number = 0;
            if (columns[std::size_t(i)]->field()->storage() == StorageKind::Float &&
                !pastedNumber(cells[line][i], number))
                throw Warning(u"第 %1 行「%2」欄的「%3」不是金額，未貼上任何資料。"_qs.arg(
                    QString::number(line + 1), columns[std::size_t(i)]->Title(), shortened(cells[line][i], 40)));
        }
    }
    const std::vector<RecordSet::Bookmark> records = m_sheet.Bookmarks();
    const std::size_t first = std::size_t(at.row());
    // With 5 records, the current row 3 and 4 lines, 2 rows are written. The inner min keeps the
    // unsigned subtraction from wrapping when the row lies past the last record.
    const std::size_t rows = std::min(cells.size(), records.size() - std::min(first, records.size()));
    {
        // The order of these three locals matters. They are destroyed in reverse, so on a refusal
        // takeBack empties m_open before the step closes, and the step then leaves no undo entry.
        const Step step(*this);
        ExclusiveChange change(m_sheet);
        // A record the sheet refuses to post (an amount beyond its bounds) takes back the lines
        // written before it: the paste is whole or nothing here too.
        auto takeBack = qScopeGuard([this] {
            // The refused record's edit is dropped first; then the values recorded so far in
            // m_open are put back.
            m_sheet.Cancel();
            replay(m_open, true);
            m_open.clear();
        });
        for (std::size_t line = 0; line < rows; ++line) {
            m_sheet.GotoBookmark(records[first + line]);
            m_sheet.Edit();
            for (qsizetype i = 0; i < cells[line].size(); ++i) {
                Field& field = *columns[std::size_t(i)]->field();
                double number = 0;
                // A blank amount cell makes the field null, not the 0 that pastedNumber gives for
                // empty text.
                if (field.storage() != StorageKind::Float)
                    field.setAsString(cells[line][i]);
                else if (cells[line][i].trimmed().isEmpty())
                    field.Clear();
                else if (pastedNumber(cells[line][i], number))
                    field.setAsFloat(number);
            }
            m_sheet.Post();
        }
        // Past this point the lines stay, and the step's end turns them into one undo entry.
        takeBack.dismiss();
    }
    if (rows > 0)
        m_sheet.GotoBookmark(records[first]);
    m_status.setNote(u"貼上 %1 列 %2 欄"_qs.arg(QString::number(rows), QString::number(width)));
    if (rows < cells.size())
        showInformation(
            u"複製的資料有 %1 列，從目前這一筆到帳款的最後一筆只有 %2 筆：已貼上 %2 列，其餘 %3 列未貼上。"_qs.arg(
                QString::number(cells.size()), QString::number(rows), QString::number(cells.size() - rows)));
}

// The cells selected, as a spreadsheet's status bar tells them: their count, and the sum of
// those holding amounts.
void SheetEditing::showSelectionSum()
{
    const QItemSelection selection = m_grid.selectionModel()->selection();
    qint64 cellCount = 0;
    qint64 amounts = 0;
    DecimalSum sum;
    const bool active = m_sheet.Active();
    const int stored = active ? m_sheet.RecordCount() : 0;
    // While a record is typed, its row is summed from what the cell shows, not from what was last
    // posted.
    const bool typing = active && (m_sheet.State() == DataSetState::Edit || m_sheet.State() == DataSetState::Insert);
    for (const QItemSelectionRange& range : selection) {
        for (int column = range.left(); column <= range.right(); ++column) {
            if (m_grid.isColumnHidden(column))
                continue;
            // Text cells count here too, while amounts counts only the cells that add to the sum.
            cellCount += range.height();
            const Field* field = column < m_grid.ColumnCount() ? m_grid.Columns(column).field() : nullptr;
            if (!field || field->storage() != StorageKind::Float)
                continue;
            for (int row = range.top(); row <= range.bottom(); ++row) {
                const bool fromBuffer = typing && row == m_sheet.RecNo();
                // Rows from stored onwards have no stored record to read, so their text is taken
                // as well.
                if (fromBuffer || row >= stored) {
                    const QString text = m_sheet.cellText(row, field->Index());
                    if (!text.isEmpty()) {
                        sum.add(text.toDouble());
                        ++amounts;
                    }
                } else if (const RecordSet::RowView record = m_sheet.storedRow(row); !record.isNull(field->Index())) {
                    sum.add(record.asFloat(field->Index()));
                    ++amounts;
                }
            }
        }
    }
    // A single cell is no selection worth telling, so the earlier text is removed.
    if (cellCount < 2) {
        m_status.setSelectionSum(QString());
        return;
    }
    // Three rows of a text column and an amount column with one amount empty are 6 cells but 2
    // amounts, so the sum is shown with 2. Without amounts the cell count is shown instead.
    m_status.setSelectionSum(amounts > 0 ? u"加總 %1 (%2 格)"_qs.arg(sum.amountText(), QString::number(amounts))
                                         : u"選取 %1 格"_qs.arg(cellCount));
}

} // namespace sheet
