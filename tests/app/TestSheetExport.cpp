// 匯出 and 列印 on the real window, against a real store database: the file asked for through the
// recorded dialogs, then read back by readers of their own, the workbook's XML through unzip and
// the PDF through pdftotext.

#include "ClerkHands.h"
#include "DraftFile.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MakeStoreDb.h"
#include "NumberFormat.h"
#include "SheetFields.h"
#include "SheetPrint.h"
#include "SheetRules.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

using namespace platform;

namespace {

enum Column { StoreId, AccMonth, VendorId, VendorName, Center, Purchase, Discount, Payable };

// What the clerk does before each export: P202405001 imported (A001 12500, A003 3300.5, A005 0,
// A007 8800) and 70 typed into A001's 折讓金額, its editor still open.
const QStringList kTitles = {u"店代號"_qs,   u"帳款月別"_qs, u"廠商代號"_qs, u"廠商名稱"_qs,
                             u"聯合廠編"_qs, u"進貨金額"_qs, u"折讓金額"_qs, u"應付金額"_qs};
const QStringList kA001 = {u"0001"_qs,   u"2024/05"_qs, u"A001"_qs, u"許記食品行"_qs,
                           u"C10001"_qs, u"12500"_qs,   u"70"_qs,   u"12430"_qs};
const QStringList kTotals = {u"合計"_qs, {}, {}, {}, {}, u"24600.5"_qs, u"70"_qs, u"24530.5"_qs};

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

// The workbook's first sheet as rows of texts (numbers as written), cells missing as empty
// texts; formulas by cell reference.
struct SheetXml {
    QList<QStringList> rows;
    QMap<QString, QString> formulas;
    QMap<QString, QString> numberStyle; // cell reference → style index of a number cell
};

SheetXml readWorkbook(const QString& path)
{
    QStringList strings;
    QXmlStreamReader shared(run(u"unzip"_qs, {u"-p"_qs, path, u"xl/sharedStrings.xml"_qs}));
    while (!shared.atEnd()) {
        if (shared.readNext() == QXmlStreamReader::StartElement && shared.name() == u"si")
            strings << QString();
        else if (shared.isStartElement() && shared.name() == u"t")
            strings.back() += shared.readElementText();
    }
    SheetXml sheet;
    QXmlStreamReader xml(run(u"unzip"_qs, {u"-p"_qs, path, u"xl/worksheets/sheet1.xml"_qs}));
    QString ref, type, style;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"row") {
            sheet.rows << QStringList();
        } else if (xml.name() == u"c") {
            ref = xml.attributes().value(u"r"_qs).toString();
            type = xml.attributes().value(u"t"_qs).toString();
            style = xml.attributes().value(u"s"_qs).toString();
            int column = 0;
            for (const QChar c : ref)
                if (c.isLetter())
                    column = column * 26 + (c.unicode() - u'A' + 1);
            while (sheet.rows.back().size() < column)
                sheet.rows.back() << QString();
        } else if (xml.name() == u"f") {
            sheet.formulas[ref] = xml.readElementText();
        } else if (xml.name() == u"v") {
            const QString value = xml.readElementText();
            sheet.rows.back().back() = type == u"s" ? strings.value(value.toInt()) : value;
            if (type.isEmpty())
                sheet.numberStyle[ref] = style;
        }
    }
    for (QStringList& row : sheet.rows)
        while (row.size() < kTitles.size())
            row << QString();
    return sheet;
}

QList<QStringList> readCsv(const QByteArray& bytes)
{
    QList<QStringList> rows;
    for (const QString& line : QString::fromUtf8(bytes.mid(3)).split(u"\r\n"_qs, Qt::SkipEmptyParts))
        rows << line.split(u',');
    return rows;
}

// The last line of a CSV file, without reading its records into texts.
QStringList lastCsvLine(const QString& path)
{
    QFile csv(path);
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = csv.readAll();
    const qsizetype start = bytes.lastIndexOf("\r\n", bytes.size() - 3) + 2;
    return QString::fromUtf8(bytes.mid(start, bytes.size() - 2 - start)).split(u',');
}

QString pdfText(const QString& path)
{
    return QString::fromUtf8(run(u"pdftotext"_qs, {u"-layout"_qs, path, u"-"_qs}));
}

// The vendor codes as the grid shows them, top to bottom.
QStringList gridVendors(const ClerkHands& clerk)
{
    QStringList vendors;
    for (int row = 0; row < clerk.grid()->model()->rowCount(); ++row)
        vendors << clerk.shown(row, VendorId);
    return vendors;
}

const QDateTime kPrintedAt(QDate(2024, 6, 1), QTime(9, 30, 5));

// A line of the text that holds part, its blanks made single.
QString lineWith(const QString& text, const QString& part)
{
    for (const QString& line : text.split(u'\n'))
        if (line.contains(part))
            return line.simplified();
    return QString();
}

using Amounts = QList<double>;

} // namespace

Q_DECLARE_METATYPE(Amounts)

class TestSheetExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void exportsTheSheetAsShown_data();
    void exportsTheSheetAsShown();
    void draftSheetExportsTheSameColumns();
    void printDialogOffersAFileItCanWrite();
    void printsThroughThePreview_data();
    void printsThroughThePreview();
    void longSheetsNumberTheirPages();
    void totalsAgreeToTheCent_data();
    void totalsAgreeToTheCent();
    void nothingToWrite_data();
    void nothingToWrite();
    void unwritablePathWritesNothing_data();
    void unwritablePathWritesNothing();
    void buttonsSitRightOfTheOthers();

private:
    // Opens 2024/05, imports P202405001 and types 70 into A001's 折讓金額 without leaving it.
    void prepareSheet(Desk& desk);
    // 列印 by Ctrl+P, then "另存 PDF" to path from the preview; the PDF's text.
    QString printToPdf(Desk& desk, const QString& path);

    DemoStoreDb m_store;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    std::unique_ptr<QTemporaryDir> m_outDir;
    std::unique_ptr<TDataModHttp> m_module; // never configured
};

void TestSheetExport::initTestCase()
{
    const QString failure = m_store.make();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestSheetExport::init()
{
    m_exeDir = executableDirFor(m_store.path(), u"masterkey"_qs);
    QVERIFY(m_exeDir);
    m_outDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_outDir->isValid());
    m_module = std::make_unique<TDataModHttp>(m_exeDir->path());
}

void TestSheetExport::prepareSheet(Desk& desk)
{
    auto& [dialogs, form, clerk] = desk;
    form.setClock([] { return kPrintedAt; });
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.typeInto(form.ED_PNO, u"P202405001"_qs);
    clerk.press(Qt::Key_I, Qt::ControlModifier);
    clerk.clickCell(clerk.rowOf(u"A001"_qs), Discount);
    clerk.type(u"70"_qs);
    QVERIFY(form.DBGrid1->openEditor());
}

QString TestSheetExport::printToPdf(Desk& desk, const QString& path)
{
    desk.dialogs.fileNames.push_back(path);
    QTimer::singleShot(0, this, [] {
        QTRY_VERIFY(qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget()));
        QWidget* preview = QApplication::activeModalWidget();
        preview->findChild<QAction*>(u"savePdf"_qs)->trigger();
        preview->close();
    });
    desk.clerk.press(Qt::Key_P, Qt::ControlModifier);
    return pdfText(path);
}

void TestSheetExport::exportsTheSheetAsShown_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("byKey");        // Ctrl+E rather than a click on 匯出
    QTest::addColumn<bool>("sortedByName"); // 廠商名稱's title clicked first: descending by name
    QTest::newRow("workbook, clicked") << u"sheet.xlsx"_qs << false << false;
    QTest::newRow("workbook by Ctrl+E, sorted by name") << u"sheet.xlsx"_qs << true << true;
    QTest::newRow("no suffix is a workbook") << u"sheet"_qs << false << true;
    QTest::newRow("CSV by Ctrl+E") << u"sheet.csv"_qs << true << false;
    QTest::newRow("CSV, sorted by name") << u"sheet.CSV"_qs << false << true;
}

void TestSheetExport::exportsTheSheetAsShown()
{
    QFETCH(QString, file);
    QFETCH(bool, byKey);
    QFETCH(bool, sortedByName);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    prepareSheet(desk);
    if (sortedByName) {
        clerk.clickTitle(VendorName); // writes the typed 70 first
        clerk.clickCell(clerk.rowOf(u"A003"_qs), Discount);
        clerk.type(u"0"_qs); // a typed discount that is nothing
    }
    const QString path = m_outDir->filePath(file);
    dialogs.fileNames.push_back(path);
    if (byKey)
        clerk.press(Qt::Key_E, Qt::ControlModifier);
    else
        clerk.click(form.SpeedButton5);

    const QString written = QFileInfo(path).suffix().isEmpty() ? path + u".xlsx"_qs : path;
    QCOMPARE(dialogs.shown, QStringList({u"SaveFile: 匯出帳款"_qs,
                                         u"Information: 帳款已匯出至 "_qs + QDir::toNativeSeparators(written)}));
    QCOMPARE(QFileInfo(dialogs.suggestedFiles.front()).fileName(), u"聯合付款202405.xlsx"_qs);
    QCOMPARE(QDir(m_outDir->path()).entryList(QDir::Files | QDir::Hidden), {QFileInfo(written).fileName()});
    QList<QStringList> rows;
    if (written.endsWith(u".csv"_qs, Qt::CaseInsensitive)) {
        QFile csv(written);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        rows = readCsv(bytes);
    } else {
        const SheetXml sheet = readWorkbook(written);
        rows = sheet.rows;
        // A title row naming the store and the month heads the workbook.
        QCOMPARE(rows.takeFirst().value(0), u"聯合付款　門市：0001　帳款年月：2024/05"_qs);
        const int last = int(rows.size()) + 1;
        QCOMPARE(sheet.formulas.value(u"F%1"_qs.arg(last)), u"SUM(F3:F%1)"_qs.arg(last - 1));
        QCOMPARE(sheet.formulas.value(u"H%1"_qs.arg(last)), u"SUM(H3:H%1)"_qs.arg(last - 1));
        // On paper: A4 landscape, one page wide, the header row on every page.
        const QByteArray xml = run(u"unzip"_qs, {u"-p"_qs, written, u"xl/worksheets/sheet1.xml"_qs});
        QVERIFY2(xml.contains("<pageSetUpPr fitToPage=\"1\"/>"), xml.left(2000).constData());
        const QByteArray page = xml.mid(xml.indexOf("<pageSetup "));
        const QByteArray pageSetup = page.left(page.indexOf("/>"));
        for (const char* attribute : {"paperSize=\"9\"", "orientation=\"landscape\"", "fitToHeight=\"0\""})
            QVERIFY2(pageSetup.contains(attribute), pageSetup.constData());
        const QByteArray book = run(u"unzip"_qs, {u"-p"_qs, written, u"xl/workbook.xml"_qs});
        QVERIFY2(book.contains("_xlnm.Print_Titles"), book.constData());
        // Amounts are number cells in a grouped two-decimal format.
        const int a001 = gridVendors(clerk).indexOf(u"A001"_qs) + 3;
        const QString style = sheet.numberStyle.value(u"H%1"_qs.arg(a001));
        QVERIFY(!style.isEmpty());
        const QByteArray styles = run(u"unzip"_qs, {u"-p"_qs, written, u"xl/styles.xml"_qs});
        QVERIFY2(styles.contains("formatCode=\"#,##0.00\""), styles.constData());
    }
    QCOMPARE(rows.size(), form.ClientDataSet1.RecordCount() + 2);
    QCOMPARE(rows.front(), kTitles);
    QCOMPARE(rows.back(), kTotals);
    QStringList vendors;
    for (qsizetype r = 1; r + 1 < rows.size(); ++r)
        vendors << rows[r][VendorId];
    QCOMPARE(vendors, gridVendors(clerk));
    QCOMPARE(rows[vendors.indexOf(u"A001"_qs) + 1], kA001);
    const QStringList a003 = rows[vendors.indexOf(u"A003"_qs) + 1];
    QCOMPARE(a003.mid(Purchase), QStringList({u"3300.5"_qs, sortedByName ? u"0"_qs : QString(), u"3300.5"_qs}));
    QCOMPARE(a003[VendorName], u"蓋世調味料行"_qs); // 蓋's second byte in code page 950 is "\"
    QVERIFY(vendors.contains(u"A012"_qs));          // an empty central code is still a vendor
    QCOMPARE(rows[vendors.indexOf(u"A012"_qs) + 1][Center], QString());
}

// A month reopened from its draft hides 店代號 in the grid; the file has the same columns as one of
// a sheet built from the store database.
void TestSheetExport::draftSheetExportsTheSameColumns()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.press(Qt::Key_S, Qt::ControlModifier);
    clerk.openMonth(u"202405"_qs);
    QVERIFY(!form.DBGrid1->Columns(StoreId).Visible());
    const QString path = m_outDir->filePath(u"draft.csv"_qs);
    dialogs.fileNames.push_back(path);
    clerk.click(form.SpeedButton5);
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = readCsv(csv.readAll());
    QCOMPARE(rows.front(), kTitles);
    QVERIFY(rows.contains(kA001.mid(0, 5) + QStringList{QString(), QString(), u"0"_qs}));
    QCOMPARE(rows.back(), QStringList({u"合計"_qs, {}, {}, {}, {}, u"0"_qs, u"0"_qs, u"0"_qs}));
    QCOMPARE(dialogs.shown.size(), 2);
}

// 列印, then the preview's print button: the print dialog's file to print to is in a folder
// that is there (the month's "/" made none). The dialog offers a file only on X11.
void TestSheetExport::printDialogOffersAFileItCanWrite()
{
    if (QGuiApplication::platformName() != u"xcb"_qs)
        QSKIP("the print dialog offers a file to print to on X11 only");
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    prepareSheet(desk);
    QString offered;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget()));
        QWidget* preview = QApplication::activeModalWidget();
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QPrintDialog*>(QApplication::activeModalWidget()));
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            if (auto* file = dialog->findChild<QLineEdit*>(u"filename"_qs))
                offered = file->text();
            dialog->reject();
        });
        for (QAction* action : preview->findChildren<QAction*>())
            if (action->text() == u"Print"_qs)
                action->trigger();
        preview->close();
    });
    clerk.click(form.SpeedButton6);
    QCOMPARE(QFileInfo(offered).fileName(), u"聯合付款202405.pdf"_qs);
    QVERIFY2(QFileInfo(offered).absoluteDir().exists(), qPrintable(offered));
}

void TestSheetExport::printsThroughThePreview_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("clicked") << false;
    QTest::newRow("Ctrl+P") << true;
}

void TestSheetExport::printsThroughThePreview()
{
    QFETCH(bool, byKey);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    prepareSheet(desk);
    const QString path = m_outDir->filePath(u"sheet.pdf"_qs);
    dialogs.fileNames.push_back(path);

    // The preview runs its own loop: what is done in it is done once it is up.
    int previewPages = -1;
    bool previewSeen = false;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget()));
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        previewSeen = true;
        previewPages = preview->findChild<QPrintPreviewWidget*>()->pageCount();
        auto* savePdf = preview->findChild<QAction*>(u"savePdf"_qs);
        QVERIFY(savePdf);
        savePdf->trigger();
        preview->reject();
    });
    if (byKey)
        clerk.press(Qt::Key_P, Qt::ControlModifier);
    else
        clerk.click(form.SpeedButton6);
    QVERIFY(previewSeen);

    QCOMPARE(dialogs.shown, QStringList({u"SaveFile: 另存 PDF"_qs,
                                         u"Information: 帳款已存為 PDF: "_qs + QDir::toNativeSeparators(path)}));
    QCOMPARE(QFileInfo(dialogs.suggestedFiles.front()).fileName(), u"聯合付款202405.pdf"_qs);
    QCOMPARE(QDir(m_outDir->path()).entryList(QDir::Files | QDir::Hidden), {u"sheet.pdf"_qs});
    const QString text = pdfText(path);
    QCOMPARE(previewPages, int(text.count(u'\f')));
    QVERIFY2(text.contains(u"門市：0001"_qs), qPrintable(text));
    QVERIFY(text.contains(u"帳款年月：2024/05"_qs));
    QVERIFY(text.contains(u"列印時間：2024/06/01 09:30:05"_qs));
    QVERIFY(text.contains(u"第 1 頁／共 %1 頁"_qs.arg(previewPages)));
    // A001's line: its name, and its amounts as the grid shows them; the totals' line.
    QCOMPARE(lineWith(text, u"A001"_qs), u"0001 2024/05 A001 許記食品行 C10001 12,500 70 12,430"_qs);
    QCOMPARE(lineWith(text, u"合計"_qs), u"合計 24,600.50 70 24,530.50"_qs);
    QVERIFY(lineWith(text, u"廠商代號"_qs).contains(u"廠商名稱 聯合廠編 進貨金額 折讓金額 應付金額"_qs));
}

// Forty records to a page and more: every page heads its columns and is numbered, the totals
// come once, after the last record.
void TestSheetExport::longSheetsNumberTheirPages()
{
    SheetTable table;
    table.columns = {{u"廠商名稱"_qs, false}, {u"應付金額"_qs, true}};
    table.totals = {std::nullopt, DecimalSum()};
    for (int i = 1; i <= 150; ++i) {
        table.rows.push_back({{u"廠商%1號"_qs.arg(i), {}}, {{}, i * 100.0}});
        table.totals[1]->add(i * 100.0);
    }
    const QString path = m_outDir->filePath(u"long.pdf"_qs);
    printSheetToPdf(table, {u"0001"_qs, u"2024/05"_qs, kPrintedAt}, path);
    const QStringList pages = pdfText(path).split(u'\f', Qt::SkipEmptyParts);
    QVERIFY2(pages.size() > 2, qPrintable(QString::number(pages.size())));
    for (qsizetype p = 0; p < pages.size(); ++p) {
        QVERIFY(pages[p].contains(u"第 %1 頁／共 %2 頁"_qs.arg(p + 1).arg(pages.size())));
        QVERIFY(pages[p].contains(u"廠商名稱"_qs));
        QCOMPARE(pages[p].contains(u"合計"_qs), p + 1 == pages.size());
    }
    // Every record once, in order, none lost where a page breaks.
    QStringList names;
    for (const QString& page : pages)
        for (const QString& line : page.split(u'\n'))
            if (line.trimmed().startsWith(u"廠商"_qs) && !line.contains(u"廠商名稱"_qs))
                names << line.simplified().section(u' ', 0, 0);
    QCOMPARE(names.size(), 150);
    for (int i = 1; i <= 150; ++i)
        QCOMPARE(names[i - 1], u"廠商%1號"_qs.arg(i));
    QVERIFY(pages.back().contains(u"1,132,500"_qs));
}

void TestSheetExport::totalsAgreeToTheCent_data()
{
    // The month's draft holds rows records, the amounts taken in turn from the lists; each
    // payable is purchase − discount, as a post computes it.
    QTest::addColumn<int>("rows");
    QTest::addColumn<Amounts>("purchases");
    QTest::addColumn<Amounts>("discounts");
    QTest::addColumn<QStringList>("exact"); // 進貨金額, 折讓金額, 應付金額 as the CSV file writes them
    QTest::addColumn<QStringList>("shown"); // as the status bar and the print show them
    // 99999999.98 − 99999999.99 is the double -0.00999999046325684, sent as that.
    QTest::newRow("a million of the widest, with cents")
        << 1000001 << Amounts{99999999.99, 99999999.98, 12345678.91, 0.07} << Amounts{0.01, 0, 0.03, 99999999.99, 5.5}
        << QStringList{u"53086519737499.99"_qs, u"20000001106000.01"_qs, u"33086518631499.980476837158"_qs}
        << QStringList{u"53,086,519,737,499.99"_qs, u"20,000,001,106,000.01"_qs, u"33,086,518,631,499.98"_qs};
    QTest::newRow("a million, negative amounts")
        << 999999 << Amounts{-99999999.99, 0.01, -0.05, 1234.56} << Amounts{-0.01, 99999999.99, -12.34, 0.1, 0}
        << QStringList{u"-24999691368734.56"_qs, u"19999997548000"_qs, u"-44999688916734.56"_qs}
        << QStringList{u"-24,999,691,368,734.56"_qs, u"19,999,997,548,000"_qs, u"-44,999,688,916,734.56"_qs};
    // The widest amounts the central columns keep to the cent (SheetAmounts.h).
    QTest::newRow("the widest amounts kept")
        << 2 << Amounts{9999999999999.99, 0.01} << Amounts{0}
        << QStringList{u"10000000000000"_qs, u"0"_qs, u"10000000000000"_qs}
        << QStringList{u"10,000,000,000,000"_qs, u"0"_qs, u"10,000,000,000,000"_qs};
    QTest::newRow("below a cent") << 3 << Amounts{0.004} << Amounts{0} << QStringList{u"0.012"_qs, u"0"_qs, u"0.012"_qs}
                                  << QStringList{u"0.01"_qs, u"0"_qs, u"0.01"_qs};
    QTest::newRow("below a cent, once") << 1 << Amounts{-4e-5} << Amounts{0.004}
                                        << QStringList{u"-0.00004"_qs, u"0.004"_qs, u"-0.00404"_qs}
                                        << QStringList{u"-0.00004"_qs, u"0.004"_qs, u"-0.00404"_qs};
}

// Opened from its draft, the month's totals read alike on the status bar, in the exported CSV
// file and on the printed sheet, exact to the cent however many records.
void TestSheetExport::totalsAgreeToTheCent()
{
    QFETCH(int, rows);
    QFETCH(Amounts, purchases);
    QFETCH(Amounts, discounts);
    QFETCH(QStringList, exact);
    QFETCH(QStringList, shown);
    {
        RecordSet::Loader loader(sheetFieldDefs());
        loader.reserve(std::size_t(rows));
        for (int i = 0; i < rows; ++i) {
            for (int f = 0; f < loader.fieldCount(); ++f)
                loader.setNull(f);
            const double purchase = purchases[i % purchases.size()];
            const double discount = discounts[i % discounts.size()];
            loader.setText(0, "0001");
            loader.setText(1, "2024/07");
            loader.setText(2, std::to_string(i));
            loader.setFloat(Purchase, purchase);
            loader.setFloat(Discount, discount);
            loader.setFloat(Payable, purchase - discount);
            loader.endRow();
        }
        RecordSet draft(u"draft"_qs);
        draft.Load(std::move(loader));
        SaveToFile(draft, sheet::draftFileFor(m_exeDir->path(), u"2024/07"_qs));
    }

    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    form.setClock([] { return kPrintedAt; });
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202407"_qs);
    QCOMPARE(form.StatusCount->text(), u"%1 筆"_qs.arg(rows));
    QCOMPARE(QStringList({form.StatusPurchase->text(), form.StatusDiscount->text(), form.StatusPayable->text()}),
             QStringList({u"進貨金額 "_qs + shown[0], u"折讓金額 "_qs + shown[1], u"應付金額 "_qs + shown[2]}));

    const QString csv = m_outDir->filePath(u"sheet.csv"_qs);
    dialogs.fileNames.push_back(csv);
    clerk.press(Qt::Key_E, Qt::ControlModifier);
    const QStringList totals = lastCsvLine(csv);
    QCOMPARE(totals.value(0), u"合計"_qs);
    QCOMPARE(totals.mid(Purchase, 3), exact);

    if (rows <= 100) { // a printed million are twenty-five thousand pages
        const QString text = printToPdf(desk, m_outDir->filePath(u"sheet.pdf"_qs));
        QCOMPARE(lineWith(text, u"合計"_qs), u"合計 "_qs + shown.join(u' '));
    }
    QCOMPARE(dialogs.shown.size(), rows <= 100 ? 4 : 2);
}

void TestSheetExport::nothingToWrite_data()
{
    QTest::addColumn<QString>("month"); // opened first, unless empty
    QTest::addColumn<bool>("print");
    QTest::addColumn<QString>("shown");
    QTest::newRow("export, no month open")
        << QString() << false << u"Message: 帳款檔未開啟，請先開啟帳款年月，再匯出!"_qs;
    QTest::newRow("print, no month open")
        << QString() << true << u"Message: 帳款檔未開啟，請先開啟帳款年月，再列印!"_qs;
    QTest::newRow("export, empty sheet") << u"202407"_qs << false << u"Message: 帳款檔沒有資料，無可匯出!"_qs;
    QTest::newRow("print, empty sheet") << u"202407"_qs << true << u"Message: 帳款檔沒有資料，無可列印!"_qs;
    QTest::newRow("export cancelled") << u"202405"_qs << false << u"SaveFile: 匯出帳款"_qs;
}

void TestSheetExport::nothingToWrite()
{
    QFETCH(QString, month);
    QFETCH(bool, print);
    QFETCH(QString, shown);
    // 2024/07's draft holds no record.
    RecordSet empty(u"draft"_qs);
    for (FieldDef& def : sheetFieldDefs())
        empty.fieldDefs().add(std::move(def));
    empty.CreateDataSet();
    SaveToFile(empty, sheet::draftFileFor(m_exeDir->path(), u"2024/07"_qs));

    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    QVERIFY(clerk.showWindow());
    if (!month.isEmpty())
        clerk.openMonth(month);
    else
        clerk.doubleClickEmptyGrid(); // a record typed into the first sheet is no month's sheet
    clerk.press(print ? Qt::Key_P : Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(dialogs.shown, QStringList{shown});
    QVERIFY(QApplication::topLevelWidgets().size() >= 1);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(QDir(m_outDir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestSheetExport::unwritablePathWritesNothing_data()
{
    QTest::addColumn<QString>("file"); // in the output folder
    QTest::addColumn<bool>("print");
    QTest::newRow("workbook over a folder") << u"taken.xlsx"_qs << false;
    QTest::newRow("CSV over a folder") << u"taken.csv"_qs << false;
    QTest::newRow("PDF over a folder") << u"taken.pdf"_qs << true;
    QTest::newRow("workbook in no folder") << u"none/sheet.xlsx"_qs << false;
    QTest::newRow("PDF in no folder") << u"none/sheet.pdf"_qs << true;
}

// A name the file cannot take: an error names it, and the folder holds what it held.
void TestSheetExport::unwritablePathWritesNothing()
{
    QFETCH(QString, file);
    QFETCH(bool, print);
    QDir out(m_outDir->path());
    QVERIFY(out.mkdir(u"taken.xlsx"_qs) && out.mkdir(u"taken.csv"_qs) && out.mkdir(u"taken.pdf"_qs));
    const QStringList before = out.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    Desk desk(m_exeDir->path(), *m_module);
    auto& [dialogs, form, clerk] = desk;
    prepareSheet(desk);
    const QString path = out.filePath(file);
    dialogs.fileNames.push_back(path);
    if (print) {
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget()));
            QWidget* preview = QApplication::activeModalWidget();
            preview->findChild<QAction*>(u"savePdf"_qs)->trigger();
            preview->close();
        });
        clerk.press(Qt::Key_P, Qt::ControlModifier);
    } else {
        clerk.press(Qt::Key_E, Qt::ControlModifier);
    }
    QCOMPARE(dialogs.shown.size(), 2);
    const QString error = dialogs.shown.back();
    QVERIFY2(error.startsWith(u"Error: 無法寫入 "_qs + QDir::toNativeSeparators(path) + u": "_qs), qPrintable(error));
    QCOMPARE(out.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // The clerk's 70 is in the sheet all the same.
    QCOMPARE(clerk.shown(clerk.rowOf(u"A001"_qs), Payable), u"12,430"_qs);
}

void TestSheetExport::buttonsSitRightOfTheOthers()
{
    Desk desk(m_exeDir->path(), *m_module);
    auto& form = desk.form;
    QVERIFY(desk.clerk.showWindow());
    QCOMPARE(form.SpeedButton5->toolTip(), u"匯出 (Ctrl+E)"_qs);
    QCOMPARE(form.SpeedButton6->toolTip(), u"列印 (Ctrl+P)"_qs);
    QCOMPARE(form.SpeedButton1->geometry(), QRect(160, 5, 72, 24));
    QCOMPARE(form.SpeedButton3->geometry(), QRect(231, 5, 74, 24));
    // The payment number widened to its left, its right edge where it was.
    QCOMPARE(form.ED_PNO->geometry(), QRect(589, 8, 100, 23));
    QCOMPARE(form.SpeedButton4->geometry(), QRect(689, 6, 73, 25));
    QWidget* previous = form.SpeedButton4;
    for (QWidget* button : {form.SpeedButton5, form.SpeedButton6}) {
        QCOMPARE(button->parentWidget(), form.Panel1);
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QVERIFY(button->x() >= previous->geometry().right());
        QVERIFY(button->geometry().right() < form.Panel1->width());
        previous = button;
    }
}

QTEST_MAIN(TestSheetExport)
#include "TestSheetExport.moc"
