/*
 * Drives the dialog that lists the kept versions of a month's draft, and checks what it shows and
 * which path it hands back. Before each test, and each data row, init() builds a new folder of
 * versions and reads them into m_versions. A test hands its clicks to a DialogClerk before it
 * calls DraftVersionsDialog::choose(), because they have to happen while choose() is still
 * running. The values the clerk's callback copied out, and the path returned, are compared once
 * choose() is back.
 */
#include "DraftFile.h"
#include "DraftVersionsDialog.h"
#include "RecordSet.h"

#include "DraftVersionsClerk.h"
#include "FileTimes.h"
#include "SheetRecord.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace platform;

namespace {

// A sheet of rows of 進貨金額, 折讓金額 and 應付金額.
void fillSheet(RecordSet& rs, const QList<std::array<double, 3>>& rows)
{
    // init() passes the same set for each sheet, so the fields and rows of the previous one are
    // dropped before it is built anew.
    rs.Close();
    rs.fieldDefs().clear();
    defineSheetFields(rs);
    rs.CreateDataSet();
    // The payable is stored as given, not computed here; the rows passed in already hold purchase
    // less discount, as 12345678 - 345678 = 12000000.
    for (const auto& [purchase, discount, payable] : rows) {
        rs.Append();
        rs.FieldByName(u"STORE_ID").setAsString(u"0001"_qs);
        rs.FieldByName(u"OSURPLUS").setAsFloat(purchase);
        rs.FieldByName(u"DISCOUNT_AMT").setAsFloat(discount);
        rs.FieldByName(u"TAMT").setAsFloat(payable);
        rs.Post();
    }
}

// Takes the local time zone, as the dialog's list does: localMs(20, 9, 5, 1) is listed as
// 2024/05/20 09:05:01.
std::int64_t localMs(int day, int hour, int minute, int second)
{
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

} // namespace

class TestDraftVersionsDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void listsVersionsNewestFirst();
    void clerkChooses_data();
    void clerkChooses();

private:
    // A month's draft saved four times, each save keeping the draft it replaced; and a version
    // file that is no draft, the newest of all.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Newest first, in the order of the table's rows, so a row number is also an index here: 0 the
    // unreadable file, then the drafts of 31, 28 and 20 May.
    std::vector<DraftVersion> m_versions;
};

void TestDraftVersionsDialog::init()
{
    // Replacing the pointer deletes the previous test's folder, so versions do not pile up from
    // one data row to the next and the count of 4 below holds.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString path = m_dir->filePath(u"202405.cds"_qs);
    // The last, empty sheet stays the current draft and is listed nowhere; the three before it
    // become versions as the next save replaces them.
    const QList<QList<std::array<double, 3>>> sheets = {
        {{1000, 100, 900}, {2500.5, 0, 2500.5}},
        {{1000, 100, 900}, {2500.5, 0, 2500.5}, {12345678, 345678, 12000000}},
        {{70, 0, 70}},
        {},
    };
    const std::int64_t times[] = {localMs(20, 9, 5, 1), localMs(28, 17, 45, 30), localMs(31, 23, 59, 59)};
    SaveOptions options;
    options.keepVersions = 10;
    RecordSet rs(u"ClientDataSet1"_qs);
    for (int i = 0; i < sheets.size(); ++i) {
        fillSheet(rs, sheets[i]);
        SaveToFile(rs, path, options);
        // Set before the next save turns this file into a version, which then shows this time.
        // Nothing replaces the fourth save, so it needs none.
        if (i < 3)
            QVERIFY(setModified(path, times[i]));
    }
    const QString unreadable = draftHistoryDir(path) + u"/20240601-080000-000.cds"_qs;
    QFile junk(unreadable);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a draft");
    junk.close();
    m_versions = draftVersions(path);
    QCOMPARE(int(m_versions.size()), 4);
    QCOMPARE(m_versions[0].path, unreadable);
}

void TestDraftVersionsDialog::listsVersionsNewestFirst()
{
    QStringList rows;
    QStringList headers;
    QString title;
    QString tip;
    bool restoreEnabled = true;
    // A QVERIFY that fails in here leaves only this callback, not the test; acted() and leftOpen()
    // are therefore checked after choose().
    DialogClerk clerk([&](DraftVersionsDialog& dialog) {
        title = dialog.windowTitle();
        QTableWidget* table = tableOf(dialog);
        QVERIFY(table);
        for (int column = 0; column < table->columnCount(); ++column)
            headers << table->horizontalHeaderItem(column)->text();
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            // A cell without an item reads as empty, so that each row keeps its five parts: the
            // unreadable version gives its time, 無法讀取 and three empty ones.
            for (int column = 0; column < table->columnCount(); ++column)
                cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
            rows << cells.join(u'|');
        }
        tip = table->item(0, 1)->toolTip();
        restoreEnabled = buttonOf(dialog, u"還原"_qs)->isEnabled();
        QTest::mouseClick(buttonOf(dialog, u"取消"_qs), Qt::LeftButton);
    });
    QCOMPARE(DraftVersionsDialog::choose(nullptr, u"2024/05"_qs, m_versions), QString());
    QVERIFY(clerk.acted());
    QVERIFY(!clerk.leftOpen());
    QCOMPARE(title, u"還原暫存檔的舊版本"_qs);
    QCOMPARE(headers,
             (QStringList{u"時間"_qs, u"筆數"_qs, u"進貨金額合計"_qs, u"折讓金額合計"_qs, u"應付金額合計"_qs}));
    // Amounts are summed over each version's rows: for 28 May 1000 + 2500.5 + 12345678 =
    // 12349178.5, shown with two decimals, while the whole sum 100 + 0 + 345678 = 345,778 is shown
    // without.
    QCOMPARE(rows, (QStringList{
                       m_versions[0].time.toString(u"yyyy/MM/dd HH:mm:ss"_qs) + u"|無法讀取|||"_qs,
                       u"2024/05/31 23:59:59|1|70|0|70"_qs,
                       u"2024/05/28 17:45:30|3|12,349,178.50|345,778|12,003,400.50"_qs,
                       u"2024/05/20 09:05:01|2|3,500.50|100|3,400.50"_qs,
                   }));
    QVERIFY2(tip.startsWith(u"Cannot load file \""_qs), qPrintable(tip));
    QVERIFY(!restoreEnabled);
}

void TestDraftVersionsDialog::clerkChooses_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("chosen"); // the version restored, -1 for none
    QTest::newRow("a click, then 還原") << u"click"_qs << 2;
    QTest::newRow("a double click") << u"double-click"_qs << 3;
    QTest::newRow("a click, Down and Enter") << u"keys"_qs << 2;
    // Here and for Escape row 1 is selected first, so the empty result means that a selection was
    // given up, not that there was none.
    QTest::newRow("a click, then 取消") << u"cancel"_qs << -1;
    QTest::newRow("Escape") << u"Escape"_qs << -1;
    // Neither a click, a double click nor Enter takes a version that cannot be read.
    QTest::newRow("the unreadable version") << u"unreadable"_qs << -1;
}

void TestDraftVersionsDialog::clerkChooses()
{
    QFETCH(QString, how);
    QFETCH(int, chosen);
    DialogClerk clerk([&](DraftVersionsDialog& dialog) {
        QTableWidget* table = tableOf(dialog);
        QAbstractButton* restore = buttonOf(dialog, u"還原"_qs);
        QAbstractButton* cancel = buttonOf(dialog, u"取消"_qs);
        QVERIFY(table && restore && cancel);
        if (how == u"click"_qs) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 2));
            QVERIFY(restore->isEnabled());
            QTest::mouseClick(restore, Qt::LeftButton);
        } else if (how == u"double-click"_qs) {
            doubleClickRow(table, 3);
        } else if (how == u"keys"_qs) {
            // Down moves from row 1 to row 2, which Enter then takes; hence 2 is expected.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
            QTest::keyClick(table, Qt::Key_Down);
            QTest::keyClick(table, Qt::Key_Return);
        } else if (how == u"cancel"_qs) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
            QVERIFY(restore->isEnabled());
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else if (how == u"Escape"_qs) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
            QTest::keyClick(table, Qt::Key_Escape);
        } else {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 0));
            QVERIFY(!restore->isEnabled());
            // Double click and Enter must both leave the dialog open; the click on 取消 is then what
            // ends choose().
            doubleClickRow(table, 0);
            QTest::keyClick(table, Qt::Key_Return);
            QVERIFY(dialog.isVisible());
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    const QString path = DraftVersionsDialog::choose(nullptr, u"2024/05"_qs, m_versions);
    QVERIFY(clerk.acted());
    QVERIFY(!clerk.leftOpen());
    QCOMPARE(path, chosen < 0 ? QString() : m_versions[std::size_t(chosen)].path);
}

QTEST_MAIN(TestDraftVersionsDialog)
#include "TestDraftVersionsDialog.moc"
