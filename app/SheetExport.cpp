/*
 * Turns the records behind the grid into a finished table and writes that table out as an xlsx
 * workbook or a CSV file. takeSheet copies columns, cells and exact totals once, so the writers
 * work from plain data and no longer touch the record set or the grid. exportSheet asks for a path
 * and its suffix picks the writer. The workbook goes through PartFile and the CSV through
 * QSaveFile, so in both cases the target changes only at the final commit. Errors from
 * libxlsxwriter and the file system become a Failure naming the path the user chose, not the
 * temporary one.
 */
#include "SheetExport.h"

#include "DbGrid.h"
#include "Dialogs.h"
#include "Failure.h"
#include "NumberFormat.h"
#include "RecordSet.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <xlsxwriter.h>

using namespace platform;

const QString SheetTable::kTotalsTitle = u"合計"_qs;

// Strips an existing marker first, so turning the order round does not pile markers up: "▲廠商" with
// descending true becomes "▼廠商".
QString sortMarked(const QString& title, bool descending)
{
    return (descending ? u'▼' : u'▲') + withoutSortMarker(title);
}

QString withoutSortMarker(const QString& title)
{
    return title.startsWith(u'▲') || title.startsWith(u'▼') ? title.mid(1) : title;
}

namespace {

Failure writeFailure(const QString& path, const QString& reason)
{
    return Failure(u"無法寫入 "_qs + QDir::toNativeSeparators(path) + u": "_qs + reason);
}

// ---------------------------------------------------------------- workbook

class Workbook {
public:
    // Owns the libxlsxwriter handle, which is null when the library could not create the book;
    // get() has to be tested before use.
    explicit Workbook(const QString& path) : m_book(workbook_new(QFile::encodeName(path).constData())) {}
    ~Workbook()
    {
        if (m_book)
            workbook_close(m_book); // only after a failure: what it writes is removed
    }
    // Two copies would close the same handle twice.
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return m_book; }
    // libxlsxwriter assembles and writes the file in workbook_close, so most disk errors first
    // appear here. It frees the book even when it fails, hence the pointer is cleared before the
    // result is looked at and the destructor does not close it again.
    lxw_error close()
    {
        const lxw_error result = workbook_close(m_book);
        m_book = nullptr;
        return result;
    }

private:
    lxw_workbook* m_book;
};

void check(lxw_error error, const QString& path)
{
    if (error != LXW_NO_ERROR)
        throw writeFailure(path, QString::fromUtf8(lxw_strerror(error)));
}

// With a null format an empty text leaves no cell at all, since the library ignores a blank
// without a format.
void writeText(lxw_worksheet* sheet, int row, int column, const QString& text, lxw_format* format, const QString& path)
{
    // An empty string cell is no cell to a spreadsheet; a blank keeps the row's look.
    if (text.isEmpty())
        check(worksheet_write_blank(sheet, lxw_row_t(row), lxw_col_t(column), format), path);
    else
        check(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), text.toUtf8().constData(), format),
              path);
}

// The column's width in character units: the widest of its texts, a Chinese character counted
// twice.
double columnWidth(const SheetTable& table, std::size_t column)
{
    // Code units from 0x1100 up count 2, the rest 1: "合計AB" is 2 + 2 + 1 + 1 = 6.
    const auto width = [](const QString& text) {
        double w = 0;
        for (const QChar c : text)
            w += c.unicode() < 0x1100 ? 1 : 2;
        return w;
    };
    double widest = width(table.columns[column].title);
    for (const auto& row : table.rows) {
        const SheetTable::Cell& cell = row[column];
        widest = std::max(widest, cell.number ? width(formatAmount(*cell.number)) + 1 : width(cell.text));
    }
    if (table.totals[column])
        widest = std::max(widest, width(table.totals[column]->amountText()) + 1);
    // Two units of margin, with a ceiling of 60 so that one long text cannot stretch the column
    // without limit: 10 gives 12, 70 gives 60.
    return std::min(widest + 2, 60.0);
}

// The book is written to file; path serves only the messages. Any throw on the way unwinds through
// Workbook, which releases the handle.
void writeWorkbook(const SheetTable& table, const QString& file, const QString& path, const SheetHeading& heading)
{
    Workbook book(file);
    if (!book.get())
        throw writeFailure(path, u"無法建立活頁簿"_qs);
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), "聯合付款");
    lxw_format* header = workbook_add_format(book.get());
    format_set_bold(header);
    format_set_bottom(header, LXW_BORDER_THIN);
    lxw_format* amount = workbook_add_format(book.get());
    format_set_num_format(amount, "#,##0.00");
    lxw_format* totalText = workbook_add_format(book.get());
    format_set_bold(totalText);
    format_set_top(totalText, LXW_BORDER_THIN);
    lxw_format* totalAmount = workbook_add_format(book.get());
    format_set_bold(totalAmount);
    format_set_top(totalAmount, LXW_BORDER_THIN);
    format_set_num_format(totalAmount, "#,##0.00");

    const int columns = int(table.columns.size());
    // The title row, when there is one, then the header row, then the records.
    const int headerRow = heading.month.isEmpty() ? 0 : 1;
    if (headerRow) {
        lxw_format* title = workbook_add_format(book.get());
        format_set_bold(title);
        format_set_font_size(title, 14);
        // The title sits in the first cell alone and is not counted in columnWidth, so a long one
        // does not widen the first column.
        writeText(sheet, 0, 0, u"聯合付款　門市：%1　帳款年月：%2"_qs.arg(heading.store, heading.month), title, path);
    }
    // Rows count from 0. With a title and 3 records the header is row 1, the records are rows 2 to
    // 4 and the totals row 5; without a title they are 0, 1 to 3 and 4.
    const int firstRecordRow = headerRow + 1;
    const int lastRecordRow = headerRow + int(table.rows.size());
    for (int c = 0; c < columns; ++c) {
        writeText(sheet, headerRow, c, table.columns[std::size_t(c)].title, header, path);
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), columnWidth(table, std::size_t(c)), nullptr),
              path);
    }
    for (int r = 0; r < int(table.rows.size()); ++r) {
        for (int c = 0; c < columns; ++c) {
            const SheetTable::Cell& cell = table.rows[std::size_t(r)][std::size_t(c)];
            const int row = firstRecordRow + r;
            // An empty amount gets no cell, which SUM passes over, in line with the total taken in
            // takeSheet.
            if (cell.number)
                check(worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(c), *cell.number, amount), path);
            else if (!table.columns[std::size_t(c)].amount)
                writeText(sheet, row, c, cell.text, nullptr, path);
        }
    }
    const int totalsRow = lastRecordRow + 1;
    for (int c = 0; c < columns; ++c) {
        if (const std::optional<DecimalSum>& total = table.totals[std::size_t(c)]) {
            char range[64];
            // Zero-based positions become a spreadsheet range: column 2, rows 2 to 4 gives C3:C5,
            // and the formula =SUM(C3:C5).
            lxw_rowcol_to_range(range, lxw_row_t(firstRecordRow), lxw_col_t(c), lxw_row_t(lastRecordRow), lxw_col_t(c));
            const std::string formula = std::string("=SUM(") + range + ')';
            // The total is stored beside the formula as its result, for programs that show the
            // file without recalculating.
            check(worksheet_write_formula_num(sheet, lxw_row_t(totalsRow), lxw_col_t(c), formula.c_str(), totalAmount,
                                              total->value()),
                  path);
        } else {
            // Text columns after the first get a formatted blank, so the line above the totals
            // runs across the whole row.
            writeText(sheet, totalsRow, c, c == 0 ? SheetTable::kTotalsTitle : QString(), totalText, path);
        }
    }
    worksheet_freeze_panes(sheet, lxw_row_t(firstRecordRow), 0);
    // On paper: A4 across, as many pages down as it takes but one across, the header row on each.
    worksheet_set_paper(sheet, 9);
    worksheet_set_landscape(sheet);
    worksheet_fit_to_pages(sheet, 1, 0);
    check(worksheet_repeat_rows(sheet, lxw_row_t(headerRow), lxw_row_t(headerRow)), path);
    // Closed here and not left to the destructor, which drops the result: a failed write must
    // throw before the caller commits the part file.
    check(book.close(), path);
}

// ---------------------------------------------------------------- CSV

QString csvField(const QString& text)
{
    // Only a field holding a comma, a quote or a line break needs quoting. Inner quotes are
    // doubled: 5"A,B becomes "5""A,B".
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(u"\""_qs, u"\"\""_qs);
    return u'"' + quoted + u'"';
}

QByteArray csvLine(const std::vector<QString>& fields)
{
    QString line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += u',';
        line += csvField(fields[i]);
    }
    return (line + u"\r\n"_qs).toUtf8();
}

// An empty amount stays an empty field, distinct from a stored 0.
QString csvNumber(const std::optional<double>& number)
{
    return number ? formatGeneral(*number) : QString();
}

} // namespace

// The part lies in the target's own folder because rename cannot move a file across file systems.
// QTemporaryFile replaces the XXXXXX with characters that make the name unique.
PartFile::PartFile(const QString& path, const QString& suffix)
    : m_path(path), m_part(QFileInfo(path).absoluteDir().filePath(u".part-XXXXXX"_qs + suffix))
{
    if (!m_part.open())
        throw failure(m_part.errorString());
    // QTemporaryFile creates its file for the owner alone, and the rename keeps the permissions,
    // so the finished file would otherwise be unreadable to other users.
    m_part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                          QFileDevice::ReadOther);
    // Only the name is needed from here on: the writer opens the file by itself. The object still
    // removes it on destruction.
    m_part.close();
}

void PartFile::commit()
{
    // rename() replaces path in one step, where QFile::rename() would refuse an existing file.
    if (std::rename(QFile::encodeName(partName()).constData(), QFile::encodeName(m_path).constData()) != 0)
        throw failure(QString::fromLocal8Bit(std::strerror(errno)));
    // After the rename the part's name no longer belongs to this object, so there is nothing left
    // for it to remove.
    m_part.setAutoRemove(false);
}

Failure PartFile::failure(const QString& reason) const
{
    return writeFailure(m_path, reason);
}

SheetTable takeSheet(RecordSet& sheet, DbGrid& grid, const QString& month, const QString& verb,
                     const QStringList& leftOut)
{
    if (month.isEmpty() || !sheet.Active())
        throw Notice(u"帳款檔未開啟，請先開啟帳款年月，再"_qs + verb + u'!');
    // Comes before the count, so that a first record still being typed is posted and counted.
    sheet.CheckBrowseMode();
    if (sheet.RecordCount() == 0)
        throw Notice(u"帳款檔沒有資料，無可"_qs + verb + u'!');

    SheetTable table;
    // Runs parallel to table.columns and table.totals: entry c is the field index behind table
    // column c, which differs from the grid's column number once a column is skipped.
    std::vector<int> fields;
    for (int i = 0; i < grid.ColumnCount(); ++i) {
        GridColumn& column = grid.Columns(i);
        if (!column.field() || leftOut.contains(column.field()->FieldName()))
            continue;
        const bool amount = column.field()->DataType() == FieldType::Float;
        table.columns.push_back({withoutSortMarker(column.Title()), amount});
        table.totals.push_back(amount ? std::optional<DecimalSum>(DecimalSum()) : std::nullopt);
        fields.push_back(column.field()->Index());
    }
    table.rows.reserve(std::size_t(sheet.RecordCount()));
    for (int row = 0; row < sheet.RecordCount(); ++row) {
        const RecordSet::RowView record = sheet.storedRow(row);
        std::vector<SheetTable::Cell> cells(fields.size());
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (!table.columns[c].amount) {
                cells[c].text = sheet.cellText(row, fields[c]);
            } else if (!record.isNull(fields[c])) {
                // The rounded number is both stored and added, so the total agrees with the cells
                // as written. A null field leaves the cell without a number and adds nothing.
                cells[c].number = numberFromGeneralText(record.asFloat(fields[c]));
                table.totals[c]->add(*cells[c].number);
            }
        }
        table.rows.push_back(std::move(cells));
    }
    return table;
}

// The first stored record speaks for the whole sheet; the code is its field 0. A closed or empty
// set gives an empty string.
QString sheetStore(const RecordSet& sheet)
{
    if (!sheet.Active() || sheet.RecordCount() == 0)
        return QString();
    return sheet.cellText(0, 0);
}

// If writing throws, part is destroyed uncommitted and its file goes with it.
void writeSheetXlsx(const SheetTable& table, const QString& path, const SheetHeading& heading)
{
    PartFile part(path, u".xlsx"_qs);
    writeWorkbook(table, part.partName(), path, heading);
    part.commit();
}

// The single writes are not tested, because QSaveFile remembers a failed one and commit() then
// returns false and leaves the old file in place.
void writeSheetCsv(const SheetTable& table, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw writeFailure(path, file.errorString());
    file.write("\xEF\xBB\xBF");
    std::vector<QString> fields;
    for (const SheetTable::Column& column : table.columns)
        fields.push_back(column.title);
    file.write(csvLine(fields));
    for (const auto& row : table.rows) {
        fields.clear();
        for (std::size_t c = 0; c < row.size(); ++c)
            fields.push_back(table.columns[c].amount ? csvNumber(row[c].number) : row[c].text);
        file.write(csvLine(fields));
    }
    fields.clear();
    // Totals come from the decimal sum's own text and not from a double, which could lose digits
    // of a large sum.
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        fields.push_back(table.totals[c] ? QString::fromStdString(table.totals[c]->text())
                         : c == 0        ? SheetTable::kTotalsTitle
                                         : QString());
    file.write(csvLine(fields));
    if (!file.commit())
        throw writeFailure(path, file.errorString());
}

QString documentsDir()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// The slash is taken out because it would be read as a folder separator: "2024/05" gives 202405.
QString offeredPath(const QString& month, const QString& suffix)
{
    return QDir(documentsDir()).filePath(u"聯合付款"_qs + QString(month).remove(u'/').trimmed() + suffix);
}

void exportSheet(const SheetTable& table, const SheetHeading& heading)
{
    QString path = askSaveFileName(u"匯出帳款"_qs, offeredPath(heading.month, u".xlsx"_qs),
                                   u"Excel 活頁簿 (*.xlsx);;CSV 檔，UTF-8 (*.csv)"_qs);
    if (path.isEmpty())
        throw Abort();
    // Lower case makes ".CSV" count as CSV. The suffix typed decides, not the filter chosen in the
    // dialog; it is read before ".xlsx" is added, so an empty one falls to the workbook branch.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty())
        path += u".xlsx"_qs;
    if (suffix == u"csv"_qs)
        writeSheetCsv(table, path);
    else
        writeSheetXlsx(table, path, heading);
    showInformation(u"帳款已匯出至 "_qs + QDir::toNativeSeparators(path));
}
