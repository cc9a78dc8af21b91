/*
 * Draws a sheet table as numbered pages on a QPrinter, and feeds that one drawing routine from two
 * sides: the print preview and the PDF file. Every painting first measures the texts with the
 * target printer's own metrics, which fixes the font, column widths and page count, and then walks
 * through the records once, carrying its position from page to page. Nothing is kept between
 * paintings, so a preview and a saved PDF each work out their own pages. Problems while painting
 * are thrown as Failure.
 */
#include "SheetPrint.h"

#include "Dialogs.h"
#include "Failure.h"
#include "NumberFormat.h"
#include "SheetRules.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <numeric>

using namespace platform;

namespace {

const QString kTitle = u"聯合付款登錄　帳款明細"_qs;

QFont printFont(double pointSize, bool bold = false)
{
    QFont font;
    font.setFamilies(sheet::sheetFontFamilies());
    // A fractional size is needed because layOut steps the font down in half points.
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

// An amount column prints only its number, formatted, and stays blank when there is none; the
// cell's text is ignored there.
QString cellText(const SheetTable& table, std::size_t row, std::size_t column)
{
    const SheetTable::Cell& cell = table.rows[row][column];
    if (!table.columns[column].amount)
        return cell.text;
    return cell.number ? formatAmount(*cell.number) : QString();
}

// The title of the totals row goes into the first column, and only when that column has no total
// of its own.
QString totalText(const SheetTable& table, std::size_t column)
{
    if (const std::optional<DecimalSum>& total = table.totals[column])
        return total->amountText();
    return column == 0 ? SheetTable::kTotalsTitle : QString();
}

// Where everything goes on a page, in the printer's device units.
struct PageLayout {
    QFont body;
    QFont bold;
    double rowHeight = 0;
    double padding = 0;
    // Full column widths with the padding on both sides included; layOut scales them so that
    // together they fill the page.
    std::vector<double> widths;
    double headingHeight = 0; // title and info line
    double footHeight = 0;
    int rowsPerPage = 1;
    int pages = 1;
};

// Measures all texts at 10 points and tries smaller fonts until the columns fit or 6 points is
// reached, then derives the row height and the page count from that font. paintSheet must draw
// with the same fonts and factors, or the rows no longer match the space counted here.
PageLayout layOut(const SheetTable& table, QPaintDevice* device, const QRectF& page)
{
    PageLayout layout;
    double pointSize = 10;
    for (;;) {
        layout.body = printFont(pointSize);
        layout.bold = printFont(pointSize, true);
        const QFontMetricsF body(layout.body, device);
        const QFontMetricsF bold(layout.bold, device);
        layout.padding = body.averageCharWidth() * 0.8;
        layout.widths.assign(table.columns.size(), 0.0);
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            // Titles and totals are drawn bold, so they are measured bold; the records are
            // measured in the body font.
            double widest = bold.horizontalAdvance(table.columns[c].title);
            widest = std::max(widest, bold.horizontalAdvance(totalText(table, c)));
            for (std::size_t r = 0; r < table.rows.size(); ++r)
                widest = std::max(widest, body.horizontalAdvance(cellText(table, r, c)));
            layout.widths[c] = widest + 2 * layout.padding;
        }
        const double total = std::accumulate(layout.widths.begin(), layout.widths.end(), 0.0);
        if (total <= page.width() || pointSize <= 6) {
            // What is left of the page's width goes to the columns in proportion; what does not
            // fit at the smallest font is cut.
            const double factor = page.width() / total;
            for (double& w : layout.widths)
                w *= factor;
            layout.rowHeight = body.height() * 1.4;
            break;
        }
        // Shrinks by the ratio of page to columns, rounded down to a half point: columns 1200 wide
        // on a page of 1000 give 10 * 1000 / 1200 = 8.33, so 8. As the total is too wide here, the
        // size drops by at least half a point each round, which ends the loop.
        pointSize = std::max(6.0, std::floor(pointSize * page.width() / total * 2) / 2);
    }
    const QFontMetricsF title(printFont(14, true), device);
    const QFontMetricsF info(printFont(10), device);
    // paintSheet works out the title's share again as 14 points bold times 1.5; change both
    // together.
    layout.headingHeight = title.height() * 1.5 + info.height() * 1.8;
    layout.footHeight = info.height() * 2;
    // The last row height taken off is for the column titles, repeated on each page.
    const double bodyHeight = page.height() - layout.headingHeight - layout.footHeight - layout.rowHeight;
    // At least one row, even on a tiny page: zero would divide by zero below.
    layout.rowsPerPage = std::max(1, int(bodyHeight / layout.rowHeight));
    // The totals take a row after the last record.
    const int lines = int(table.rows.size()) + 1;
    // Rounds up: 40 records and the totals are 41 lines, which at 20 rows a page make (41 + 19) /
    // 20 = 3 pages, the third with the totals alone.
    layout.pages = std::max(1, (lines + layout.rowsPerPage - 1) / layout.rowsPerPage);
    return layout;
}

// Draws one text per column from the left edge. The texts are cut by the metrics of the painter's
// current font, so the caller sets the font first.
void drawRow(QPainter& painter, const SheetTable& table, const PageLayout& layout, double y,
             const std::vector<QString>& texts)
{
    double x = 0;
    for (std::size_t c = 0; c < texts.size(); ++c) {
        const QRectF cell(x + layout.padding, y, layout.widths[c] - 2 * layout.padding, layout.rowHeight);
        const Qt::Alignment align = (table.columns[c].amount ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        const QString shown = painter.fontMetrics().elidedText(texts[c], Qt::ElideRight, int(cell.width()));
        painter.drawText(cell, int(align), shown);
        x += layout.widths[c];
    }
}

void setUpPrinter(QPrinter& printer, const SheetHeading& heading)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    // The print dialog offers the document's name as the file to print to: a "/" in it would name
    // a folder that is not there.
    printer.setDocName(u"聯合付款"_qs + QString(heading.month).remove(u'/'));
}

} // namespace

void paintSheet(QPrinter& printer, const SheetTable& table, const SheetHeading& heading)
{
    QPainter painter;
    if (!painter.begin(&printer))
        throw Failure(u"無法開始列印"_qs);
    // The painter's origin is already the corner inside the margins, so only the size of the page
    // rectangle is used, not its offset.
    const QRectF page(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
    const PageLayout layout = layOut(table, &printer, page);
    const QString info = u"門市：%1　　帳款年月：%2　　列印時間：%3"_qs.arg(
        heading.store, heading.month, heading.printedAt.toString(u"yyyy/MM/dd HH:mm:ss"_qs));
    std::vector<QString> titles;
    for (const SheetTable::Column& column : table.columns)
        titles.push_back(column.title);
    const QPen thin(Qt::black, std::max(1.0, printer.resolution() / 150.0));

    std::size_t next = 0;
    for (int p = 1; p <= layout.pages; ++p) {
        if (p > 1)
            printer.newPage();
        painter.setPen(thin);
        const QFont titleFont = printFont(14, true);
        painter.setFont(titleFont);
        const double titleHeight = QFontMetricsF(titleFont, &printer).height() * 1.5;
        painter.drawText(QRectF(0, 0, page.width(), titleHeight), Qt::AlignHCenter | Qt::AlignTop, kTitle);
        painter.setFont(printFont(10));
        painter.drawText(QRectF(0, titleHeight, page.width(), layout.headingHeight - titleHeight),
                         Qt::AlignLeft | Qt::AlignTop, info);

        double y = layout.headingHeight;
        painter.setFont(layout.bold);
        drawRow(painter, table, layout, y, titles);
        y += layout.rowHeight;
        painter.drawLine(QPointF(0, y), QPointF(page.width(), y));
        painter.setFont(layout.body);
        // An index equal to the number of records stands for the totals row, hence <=. It runs on
        // across pages and must cover the same lines that layOut counted, or the page total in the
        // foot would be wrong.
        for (int line = 0; line < layout.rowsPerPage && next <= table.rows.size(); ++line, ++next) {
            std::vector<QString> texts(table.columns.size());
            if (next == table.rows.size()) {
                painter.drawLine(QPointF(0, y), QPointF(page.width(), y));
                painter.setFont(layout.bold);
                for (std::size_t c = 0; c < texts.size(); ++c)
                    texts[c] = totalText(table, c);
            } else {
                for (std::size_t c = 0; c < texts.size(); ++c)
                    texts[c] = cellText(table, next, c);
            }
            drawRow(painter, table, layout, y, texts);
            y += layout.rowHeight;
        }
        painter.setFont(printFont(10));
        painter.drawText(QRectF(0, page.height() - layout.footHeight, page.width(), layout.footHeight),
                         Qt::AlignHCenter | Qt::AlignBottom, u"第 %1 頁／共 %2 頁"_qs.arg(p).arg(layout.pages));
    }
    // Ended explicitly because the destructor would drop the result, and a printout that failed at
    // the end would pass as done.
    if (!painter.end())
        throw Failure(u"列印未完成"_qs);
}

void printSheetToPdf(const SheetTable& table, const SheetHeading& heading, const QString& path)
{
    PartFile file(path, u".pdf"_qs);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file.partName());
    setUpPrinter(printer, heading);
    // paintSheet's Failure knows nothing of the file, so it is replaced by one made by the
    // PartFile. The throw also skips commit(), which must come only after the painter has ended.
    try {
        paintSheet(printer, table, heading);
    } catch (const Failure&) {
        throw file.failure(u"PDF 檔未完成"_qs);
    }
    file.commit();
}

void previewSheet(const SheetTable& table, const SheetHeading& heading, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, heading);
    QPrintPreviewDialog preview(&printer, parent);
    preview.setWindowTitle(u"預覽列印"_qs);
    // The preview asks for a painting again whenever its page setup changes, so the pages are laid
    // out anew for the printer it passes. The handlers hold table and heading by reference, which
    // works because exec() returns only when the dialog is closed.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&](QPrinter* target) { runHandler([&] { paintSheet(*target, table, heading); }); });
    auto* savePdf = new QAction(u"另存 PDF"_qs, &preview);
    savePdf->setObjectName(u"savePdf"_qs);
    QObject::connect(savePdf, &QAction::triggered, &preview, [&] {
        runHandler([&] {
            QString path =
                askSaveFileName(u"另存 PDF"_qs, offeredPath(heading.month, u".pdf"_qs), u"PDF 檔 (*.pdf)"_qs);
            if (path.isEmpty())
                return;
            // Only a name without a suffix gets one: "sheet" becomes "sheet.pdf", while
            // "sheet.txt" stays as typed.
            if (QFileInfo(path).suffix().isEmpty())
                path += u".pdf"_qs;
            // Prints afresh on a printer of its own, so the PDF is A4 landscape whatever page
            // setup was chosen in the preview.
            printSheetToPdf(table, heading, path);
            showInformation(u"帳款已存為 PDF: "_qs + QDir::toNativeSeparators(path));
        });
    });
    if (auto* tools = preview.findChild<QToolBar*>()) {
        tools->addSeparator();
        tools->addAction(savePdf);
    } else {
        preview.addAction(savePdf);
    }
    preview.exec();
}
