#pragma once

#include "DecimalSum.h"
#include "Failure.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <optional>
#include <vector>

namespace platform {
class DbGrid;
class RecordSet;
} // namespace platform

// The payment sheet as the grid shows it, taken once for a workbook, a CSV file or a print: the
// grid's columns with their titles (without a sort marker), whether the grid shows them or not,
// but for those of the fields left out, the stored records in the grid's order, and the total of every amount column
// (an empty amount counts as 0). Amounts are taken as they are sent, rounded to 15 significant digits (one that is not
// finite as 0), and totalled exactly.
struct SheetTable {
    // What the first column says in the totals row, on paper and in a file.
    static const QString kTotalsTitle;
    struct Column {
        QString title;
        bool amount = false;
    };
    struct Cell {
        QString text;                 // a text column's value
        std::optional<double> number; // an amount column's value; none when the field is empty
    };
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::vector<std::optional<platform::DecimalSum>> totals; // per column; none for a text column
};

// A grid title marked with the order it sorts the sheet in: "▲" ascending, "▼" descending; and
// the title without such a marker, as a workbook or a print heads the column.
QString sortMarked(const QString& title, bool descending);
QString withoutSortMarker(const QString& title);

// What heads the printed sheet.
struct SheetHeading {
    QString store;
    QString month;
    QDateTime printedAt;
};

// Takes the sheet for the command named by verb ("匯出", "列印"), without the columns of the fields
// named in leftOut. The sheet must be open for a month (month not empty) and hold a stored
// record; otherwise a Notice says so and nothing is written. A record being typed or edited is
// posted first (or dropped when unchanged), as every other button does, so that what the clerk
// typed is in the table.
SheetTable takeSheet(platform::RecordSet& sheet, platform::DbGrid& grid, const QString& month, const QString& verb,
                     const QStringList& leftOut = {});

// The store the sheet belongs to: the code its records carry.
QString sheetStore(const platform::RecordSet& sheet);

// Writes a workbook: one worksheet with a title row naming the store and the month (when heading
// is given), a header row, a row per record (amounts as number cells in "#,##0.00"), and a
// totals row whose amounts are SUM formulas carrying their values (the nearest double: the
// spreadsheet's own precision). It prints on A4 landscape, one page wide, its header row
// repeated on every page.
// Writes CSV: UTF-8 with a byte order mark, CR LF line ends, amounts as plain numbers (no
// grouping, "." before the decimals) so that a spreadsheet reads them as numbers; the totals
// exact, in all their digits.
// Both replace path only once the whole file is written: a failure (a Failure naming the file)
// leaves whatever was there before.
void writeSheetXlsx(const SheetTable& table, const QString& path, const SheetHeading& heading = {});
void writeSheetCsv(const SheetTable& table, const QString& path);

// 匯出: asks where to save (a name made of the month offered in the user's documents folder),
// then writes a CSV file when the chosen name ends in ".csv", a workbook otherwise (".xlsx"
// added when the name has no suffix). A cancelled question writes nothing. Tells where the
// file went. The workbook's title row is heading's.
void exportSheet(const SheetTable& table, const SheetHeading& heading);

// A file written beside path under a name of its own (partName, ending in suffix) and moved
// over path by commit() once complete, so that a failure leaves whatever path held; removed
// unless committed. Its failures name path.
class PartFile {
public:
    PartFile(const QString& path, const QString& suffix);
    QString partName() const { return m_part.fileName(); }
    void commit();
    platform::Failure failure(const QString& reason) const;

private:
    QString m_path;
    QTemporaryFile m_part;
};

// The path offered for the month's file: 聯合付款202405.xlsx in documentsDir().
QString offeredPath(const QString& month, const QString& suffix);

// The folder where the files written are offered: the user's documents, or home when there
// is none.
QString documentsDir();
