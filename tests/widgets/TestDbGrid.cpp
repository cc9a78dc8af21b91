/*
 * Checks a DbGrid over a RecordSet from both sides: changes to the set are read back through the
 * grid's item model, and edits, keys and clicks on the grid are read back from the set. Tests that
 * expect messages put a RecordingDialogs in place first, which also supplies the answers. The last
 * two tests open real message boxes; since these block the caller, a timer queued beforehand
 * inspects and accepts them. Each set is declared before its grid, so the grid is destroyed while
 * its data set still exists.
 */
#include "DbGrid.h"
#include "Failure.h"
#include "MessageDialogs.h"
#include "RecordingDialogs.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <stdexcept>

using namespace platform;

namespace {

// Leaves the set open and empty, with CODE as column 0 and AMT as column 1. It may be called again
// on a set a grid is already showing.
void makeSet(RecordSet& rs)
{
    // Without this a second call would define CODE and AMT twice.
    rs.fieldDefs().clear();
    rs.fieldDefs().add(u"CODE"_qs, FieldType::String, 10);
    rs.fieldDefs().add(u"AMT"_qs, FieldType::Float);
    rs.CreateDataSet();
}

} // namespace

// Qt Test runs the private slots in this order. A slot ending in _data supplies the rows for the
// slot it is named after, which then runs once for each row.
class TestDbGrid : public QObject {
    Q_OBJECT
private slots:
    void modelKeepsItsContract();
    void columnsFollowFields();
    void readOnlyAndRefusedText();
    void ctrlDeleteAsksFirst();
    void titleClickFailureShown();
    void rowMarkerFollowsCurrent();
    void longValuesShownShort_data();
    void longValuesShownShort();
    void longMessagesShownShort_data();
    void longMessagesShownShort();
    void boxesTakeTheWindowsFace();
};

// The tester listens to the model through every step below and fails the test when the signals and
// the rows do not agree, so the order of steps matters as much as the counts.
void TestDbGrid::modelKeepsItsContract()
{
    RecordSet rs(u"R"_qs);
    makeSet(rs);
    DbGrid grid;
    grid.setDataSet(&rs);
    QAbstractItemModelTester tester(grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The codes go in as 5, 4, 3, 2, 1, so sorting by CODE later really moves rows.
    for (int i = 0; i < 5; ++i) {
        rs.Append();
        rs.FieldByName(u"CODE").setAsString(QString::number(5 - i));
        rs.Post();
    }
    QCOMPARE(grid.model()->rowCount(), 5);
    rs.Append();
    QCOMPARE(grid.model()->rowCount(), 6); // the record being inserted is shown
    rs.Cancel();
    rs.setIndexFieldNames(u"CODE"_qs);
    QCOMPARE(grid.model()->index(0, 0).data().toString(), u"1"_qs);
    rs.First();
    rs.Delete();
    // The model has to catch up with a record added while controls were disabled: 5 records, less
    // the deleted one, plus this one, are 5 again.
    rs.DisableControls();
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(u"9");
    rs.Post();
    rs.EnableControls();
    QCOMPARE(grid.model()->rowCount(), 5);
    rs.Close();
    QCOMPARE(grid.model()->rowCount(), 0);
    QCOMPARE(grid.model()->columnCount(), 1); // a closed set shows one empty column
}

void TestDbGrid::columnsFollowFields()
{
    RecordSet rs(u"R"_qs);
    makeSet(rs);
    DbGrid grid;
    grid.setDataSet(&rs);
    grid.Columns(0).setTitle(u"代號"_qs);
    grid.Columns(1).setColor(Qt::yellow);
    grid.Columns(1).setVisible(false);
    QCOMPARE(rs.FieldByName(u"CODE").DisplayLabel(), u"代號"_qs); // the title is the field's label
    QVERIFY(grid.isColumnHidden(1));
    QCOMPARE(grid.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"代號"_qs);

    makeSet(rs); // fields created afresh: default columns again
    QCOMPARE(grid.Columns(0).Title(), u"CODE"_qs);
    QVERIFY(!grid.Columns(1).Color().isValid());
    QVERIFY(!grid.isColumnHidden(1));
    QCOMPARE(grid.ColumnCount(), 2);
    // Columns count from 0, so with two of them 2 is the first index out of range.
    try {
        grid.Columns(2);
        QFAIL("no failure");
    } catch (const Failure& e) {
        QCOMPARE(e.message(), u"List index out of bounds (2)"_qs);
    }
}

void TestDbGrid::readOnlyAndRefusedText()
{
    RecordingDialogs dialogs;
    RecordSet rs(u"R"_qs);
    makeSet(rs);
    DbGrid grid;
    grid.setDataSet(&rs);
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(u"A");
    rs.Post();
    grid.Columns(0).setReadOnly(true);
    QAbstractItemModel* model = grid.model();
    QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));
    // Calls the model directly, past the view, which would not open an editor here: the model
    // itself has to refuse, not just report the cell as not editable.
    QVERIFY(!model->setData(model->index(0, 0), u"B"_qs, Qt::EditRole));
    QCOMPARE(rs.FieldByName(u"CODE").AsString(), u"A"_qs);
    QVERIFY(dialogs.shown.isEmpty()); // ignored without a message

    // A number field refuses text that is not a number, and says so.
    QVERIFY(!model->setData(model->index(0, 1), u"12a"_qs, Qt::EditRole));
    // Comparing the whole list also shows that one refusal gives one message.
    QCOMPARE(dialogs.shown, QStringList({u"Error: '12a' is not a valid floating point value."_qs}));
    // Spaces around a number are accepted and not kept.
    QVERIFY(model->setData(model->index(0, 1), u" 12.5 "_qs, Qt::EditRole));
    QCOMPARE(rs.FieldByName(u"AMT").AsString(), u"12.5"_qs);
}

void TestDbGrid::ctrlDeleteAsksFirst()
{
    RecordingDialogs dialogs;
    RecordSet rs(u"R"_qs);
    makeSet(rs);
    DbGrid grid;
    grid.setDataSet(&rs);
    for (const char16_t* code : {u"A", u"B"}) {
        rs.Append();
        rs.FieldByName(u"CODE").setAsString(code);
        rs.Post();
    }
    rs.First();
    // One answer for each key press below: No keeps both records, Yes removes A and leaves B
    // current. With no answer queued the dialog would count as closed.
    dialogs.answers = {DialogAnswer::No, DialogAnswer::Yes};
    QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(rs.RecordCount(), 2);
    QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(rs.RecordCount(), 1);
    QCOMPARE(rs.FieldByName(u"CODE").AsString(), u"B"_qs);
    QCOMPARE(dialogs.shown, QStringList({u"Confirm: Delete record?"_qs, u"Confirm: Delete record?"_qs}));
}

void TestDbGrid::titleClickFailureShown()
{
    // Whatever a title-click handler throws ends at the grid: shown, never thrown into the event
    // loop that delivered the click.
    RecordingDialogs dialogs;
    RecordSet rs(u"R"_qs);
    makeSet(rs);
    DbGrid grid;
    grid.setDataSet(&rs);
    // Column 0 throws the program's own Warning, which keeps its kind and text. Column 1 throws a
    // standard exception, which is shown as an error with a full stop added.
    grid.onTitleClick = [](GridColumn& column) {
        if (column.FieldName() == u"CODE"_qs)
            throw Warning(u"No sort on "_qs + column.FieldName());
        throw std::runtime_error("no sort at all");
    };
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QHeaderView* header = grid.horizontalHeader();
    // The clicks go to the header's viewport, which is where a scrolling widget receives its mouse
    // events, 5 pixels into each section.
    for (int section : {0, 1})
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    QCOMPARE(dialogs.shown, QStringList({u"Warning: No sort on CODE"_qs, u"Error: no sort at all."_qs}));
}

// The marker of the current row moves with it: the rows it left and reached are announced to
// the header, also when the grid scrolls to reach the new row.
void TestDbGrid::rowMarkerFollowsCurrent()
{
    RecordSet rs(u"R"_qs);
    makeSet(rs);
    DbGrid grid;
    grid.setDataSet(&rs);
    rs.DisableControls();
    for (int i = 0; i < 200; ++i) {
        rs.Append();
        rs.FieldByName(u"CODE").setAsString(QString::number(i));
        rs.Post();
    }
    rs.EnableControls();
    // Far too low for 200 rows, so row 150 starts out of view.
    grid.resize(300, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    rs.First();
    QAbstractItemModel* model = grid.model();
    // Created after First(), so it holds only what the moves below announce, starting from row 0.
    QSignalSpy spy(model, &QAbstractItemModel::headerDataChanged);
    // The signal carries an orientation and a first and last row. A row counts as announced when
    // any vertical range covers it, so one wide range is as good as a signal per row.
    const auto announced = [&](int row) {
        for (const QList<QVariant>& args : spy)
            if (args[0].value<Qt::Orientation>() == Qt::Vertical && args[1].toInt() <= row && row <= args[2].toInt())
                return true;
        return false;
    };
    const auto marker = [&](int row) { return model->headerData(row, Qt::Vertical, Qt::DisplayRole).toString(); };

    rs.MoveTo(2);
    QVERIFY(announced(0));
    QVERIFY(announced(2));
    QCOMPARE(marker(2), u"▶"_qs);
    QCOMPARE(marker(0), QString());

    // Forgets the first move, so that the announcement of row 150 must come from the second.
    spy.clear();
    rs.MoveTo(150); // off screen until the grid scrolls to it
    QVERIFY(announced(150));
    QCOMPARE(marker(150), u"▶"_qs);
    QCOMPARE(marker(2), QString());
}

// The values differ in what makes them costly: many wide characters, sheer size, and characters
// that take two UTF-16 units each.
void TestDbGrid::longValuesShownShort_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("1,000,000 characters") << QString(1000000, u'許');
    QTest::newRow("20 MB") << QString(20 * 1024 * 1024, u'v');
    // Twice kCellChars in QString's units, though only kCellChars characters to the eye. The limit
    // is checked in units, so this value has to be shortened too.
    QTest::newRow("characters of two units") << u"𠀀"_qs.repeated(DbGrid::kCellChars);
}

// A value of megabytes (a draft may hold one): the cell shows its start, its editor the whole,
// and the grid paints at once.
void TestDbGrid::longValuesShownShort()
{
    QFETCH(QString, value);
    RecordSet rs(u"R"_qs);
    // A memo field of its own, because the CODE field of makeSet is defined with a size of 10.
    rs.fieldDefs().add(u"NAME"_qs, FieldType::Memo);
    rs.CreateDataSet();
    rs.Append();
    rs.FieldByName(u"NAME").setAsString(value);
    rs.Post();
    DbGrid grid;
    grid.setDataSet(&rs);
    grid.resize(600, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Measures both places where the full text could be laid out: fitting the columns to their
    // contents and painting. grab() paints before it returns, so its time is included.
    QElapsedTimer painting;
    painting.start();
    grid.resizeColumnsToContents();
    grid.grab();
    QVERIFY2(painting.elapsed() < 2000, qPrintable(QString::number(painting.elapsed())));
    const QString shown = grid.model()->index(0, 0).data(Qt::DisplayRole).toString();
    QVERIFY(shown.size() <= DbGrid::kCellChars);
    QVERIFY(shown.endsWith(u'…'));
    // Without the closing ellipsis, what is shown must be the unchanged start of the value.
    QVERIFY(value.startsWith(shown.chopped(1)));
    QCOMPARE(grid.model()->index(0, 0).data(Qt::EditRole).toString(), value);
}

// Rows with throughHelper go through showWarning, which takes no title, so theirs is empty. The
// other row calls the dialogs directly to pass a huge title as well.
void TestDbGrid::longMessagesShownShort_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("throughHelper");
    const QString million = u"廠商名稱 "_qs + QString(1000000, u'名');
    QTest::newRow("1,000,000 characters, a warning") << QString() << million << true;
    QTest::newRow("20 MB, a title and a text")
        << QString(20 * 1024 * 1024, u't') << QString(20 * 1024 * 1024, u'x') << false;
    // Five million characters, but in short lines: the box must also be limited in height, which a
    // limit on characters alone would not ensure.
    QTest::newRow("a million lines") << QString() << u"line\n"_qs.repeated(1000000) << true;
}

// The real message box gets the start of a text of any length, and comes up at once.
void TestDbGrid::longMessagesShownShort()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, throughHelper);
    MessageDialogs boxes;
    Dialogs* previous = setDialogs(&boxes);
    QString boxTitle, boxText;
    // Has to be queued before the box opens, because the call below returns only once the box is
    // closed. The box's own event loop runs the timer.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxTitle = box->windowTitle();
            boxText = box->text();
            box->accept();
        }
    });
    QElapsedTimer shown;
    shown.start();
    if (throughHelper)
        showWarning(text);
    else
        boxes.show(DialogKind::Information, title, text);
    // Done before the first check: a failing QVERIFY leaves the function at once, and the program
    // would be left with a pointer to the destroyed boxes.
    setDialogs(previous);
    QVERIFY2(shown.elapsed() < 3000, qPrintable(QString::number(shown.elapsed())));
    // Still empty if the timer found no message box, so the checks after it cannot pass on
    // nothing.
    QVERIFY(!boxText.isEmpty());
    QVERIFY(boxText.size() <= kMessageChars);
    QVERIFY(boxText.count(u'\n') <= kMessageLines);
    QVERIFY(boxText.endsWith(u'…'));
    QVERIFY(text.startsWith(boxText.chopped(1)));
    QVERIFY(boxTitle.size() <= 200);
}

// A box over the window: in the window's font, and wide enough that its caption ("Information"
// was cut to "Info…tion" by the window manager) is not cut.
void TestDbGrid::boxesTakeTheWindowsFace()
{
    QWidget window;
    QFont face = window.font();
    // A size unlikely to be the default, so finding it in the box shows that it came from the
    // window.
    face.setPixelSize(23);
    window.setFont(face);
    window.show();
    // showInformation is given only a text, no window, so the window it belongs over is made the
    // active one first.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    MessageDialogs boxes;
    Dialogs* previous = setDialogs(&boxes);
    // Zero unless the timer reaches the box, which makes the comparison with 23 fail if no box
    // came up.
    int pixelSize = 0;
    int width = 0;
    int titleWidth = 0;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            pixelSize = box->font().pixelSize();
            width = box->width();
            // The caption is measured in bold, wider than the plain face as a rule, since the
            // window manager draws it in a font of its own.
            QFont bold = box->font();
            bold.setBold(true);
            titleWidth = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
            box->accept();
        }
    });
    showInformation(u"完成!"_qs);
    setDialogs(previous);
    QCOMPARE(pixelSize, 23);
    // The box must leave 120 pixels beside the caption; on failure both widths are printed.
    QVERIFY2(width > titleWidth + 120, qPrintable(u"%1 %2"_qs.arg(width).arg(titleWidth)));
}

// Supplies main() with a QApplication. The moc output is included below because a class with
// Q_OBJECT in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestDbGrid)
#include "TestDbGrid.moc"
