/*
 * Tests the payment sheet's window: its columns, the computed payable, sorting by title, moving
 * with Enter, the month field and the draft name made from it. Each test that needs a window
 * builds its own TFormZelvo, so no rows pass from one test to another, while the folder and the
 * gateway module are shared. Rows come in through ClientDataSet1 or through the grid's model, and
 * results are read back from both. A RecordingDialogs, where there is one, is made before the form
 * and collects the messages in its shown list. The last test calls sheet::keyInTime() without a
 * window.
 */
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "RecordingDialogs.h"
#include "SheetRules.h"

#include <QApplication>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

// Hidden columns are included, so a position in the list is the column number used in the tests. A
// sorted column's title carries its ▲ or ▼.
QStringList titles(TFormZelvo& form)
{
    QStringList out;
    for (int i = 0; i < form.DBGrid1->ColumnCount(); ++i)
        out << form.DBGrid1->Columns(i).Title();
    return out;
}

// Without a purchase amount OSURPLUS is not written at all and stays as Append() left it.
void addVendor(TFormZelvo& form, const QString& id, const QString& name, const QString& purchase = {})
{
    RecordSet& sheet = form.ClientDataSet1;
    sheet.Append();
    sheet.FieldByName(u"PROVIDER_ID").setAsString(id);
    sheet.FieldByName(u"PROVIDER_NAME").setAsString(name);
    if (!purchase.isEmpty())
        sheet.FieldByName(u"OSURPLUS").setAsString(purchase);
    sheet.Post();
}

// Walks the whole set and leaves it past the last record, so anything about the current record has
// to be checked before this is called.
QStringList column(RecordSet& sheet, const char16_t* field)
{
    QStringList out;
    for (sheet.First(); !sheet.Eof(); sheet.Next())
        out << sheet.FieldByName(field).AsString();
    return out;
}

} // namespace

class TestFrmZelvo : public QObject {
    Q_OBJECT
private slots:
    void init();
    void newWindowShowsEmptySheet();
    void payableRule_data();
    void payableRule();
    void titleClicksAlternate();
    void enterMovesToNextEditableColumn();
    void monthEditTextAndRefusal();
    void draftNameFromMonth_data();
    void draftNameFromMonth();
    void keyInTimeUsesEraYear();

private:
    // Must stay above m_module: members are initialized in the order of declaration, and m_module
    // takes this folder's path.
    QTemporaryDir m_dir;
    TDataModHttp m_module{m_dir.path()}; // never configured: nothing here uploads
};

void TestFrmZelvo::init()
{
    QVERIFY(m_dir.isValid());
}

void TestFrmZelvo::newWindowShowsEmptySheet()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_dir.path(), m_module);
    QCOMPARE(form.windowTitle(), u"聯合付款登錄"_qs);
    QCOMPARE(form.ClientDataSet1.FieldCount(), 9);
    QCOMPARE(form.ClientDataSet1.RecordCount(), 0);
    QCOMPARE(titles(form), QStringList({u"店代號"_qs, u"帳款月別"_qs, u"廠商代號"_qs, u"廠商名稱"_qs, u"聯合廠編"_qs,
                                        u"進貨金額"_qs, u"折讓金額"_qs, u"應付金額"_qs, u"時間"_qs}));
    // A column counts only if both its own setting and the grid's view show it: nine less 時間 makes
    // 8.
    int visible = 0;
    for (int i = 0; i < 9; ++i)
        visible += form.DBGrid1->Columns(i).Visible() && !form.DBGrid1->isColumnHidden(i);
    QCOMPARE(visible, 8);
    QVERIFY(!form.DBGrid1->Columns(8).Visible());
    QCOMPARE(form.DBGrid1->Columns(5).Color(), QColor(255, 255, 0));
    QCOMPARE(form.DBGrid1->Columns(6).Color(), QColor(255, 255, 0));
    QVERIFY(!form.DBGrid1->Columns(4).Color().isValid());
    // Text() holds a blank for each place not filled, four for the year and two for the month,
    // with the slash kept; only the display puts underscores there.
    QCOMPARE(form.MaskEdit1->Text(), u"    /  "_qs);
    QCOMPARE(form.MaskEdit1->displayText(), u"____/__"_qs);
    QCOMPARE(form.DBGrid1->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), u"帳款月別"_qs);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestFrmZelvo::payableRule_data()
{
    QTest::addColumn<QString>("purchase");
    QTest::addColumn<QString>("discount");
    QTest::addColumn<QString>("typedPayable");
    QTest::addColumn<QString>("payable");
    QTest::addColumn<QString>("shown"); // in the grid
    // An empty amount counts as 0, and a payable below 0 stands as it is. The grid groups
    // thousands and gives two decimals only to an amount with a fraction: 1000 - 50.5 is held as
    // 949.5 and shown as 949.50.
    QTest::newRow("empty discount") << u"1000"_qs << QString() << QString() << u"1000"_qs << u"1,000"_qs;
    QTest::newRow("both empty") << QString() << QString() << QString() << u"0"_qs << u"0"_qs;
    QTest::newRow("negative") << u"100"_qs << u"250"_qs << QString() << u"-150"_qs << u"-150"_qs;
    QTest::newRow("fractions") << u"1000"_qs << u"50.5"_qs << QString() << u"949.5"_qs << u"949.50"_qs;
    // 應付金額 takes no typing: a value written to its cell is refused, the rule's stays.
    QTest::newRow("typed payable refused") << u"300"_qs << u"100"_qs << u"999"_qs << u"200"_qs << u"200"_qs;
}

void TestFrmZelvo::payableRule()
{
    QFETCH(QString, purchase);
    QFETCH(QString, discount);
    QFETCH(QString, typedPayable);
    QFETCH(QString, payable);
    QFETCH(QString, shown);
    RecordingDialogs dialogs;
    TFormZelvo form(m_dir.path(), m_module);
    form.show();
    // Typed through the grid, as a user would: the row is posted when the grid moves on.
    auto* model = form.DBGrid1->model();
    form.ClientDataSet1.Append();
    QVERIFY(model->setData(model->index(0, 2), u"V01"_qs, Qt::EditRole));
    QVERIFY(model->setData(model->index(0, 5), purchase, Qt::EditRole));
    QVERIFY(model->setData(model->index(0, 6), discount, Qt::EditRole));
    // The write is refused in the rows with no typed payable too, where an empty text is written.
    QVERIFY(!model->setData(model->index(0, 7), typedPayable, Qt::EditRole));
    // Moving to the first record leaves the appended one and so posts it, before the count and the
    // payable are read.
    form.ClientDataSet1.First();
    QCOMPARE(form.ClientDataSet1.RecordCount(), 1);
    QCOMPARE(form.ClientDataSet1.FieldByName(u"TAMT").AsString(), payable);
    QCOMPARE(model->data(model->index(0, 7), Qt::DisplayRole).toString(), shown);
    QCOMPARE(model->data(model->index(0, 7), Qt::EditRole).toString(), payable);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestFrmZelvo::titleClicksAlternate()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_dir.path(), m_module);
    // Added as V02, V03, V01, which is neither order expected below, so a click that sorts nothing
    // is noticed.
    addVendor(form, u"V02"_qs, u"乙商行"_qs);
    addVendor(form, u"V03"_qs, u"甲商行"_qs);
    addVendor(form, u"V01"_qs, u"丙商行"_qs);
    RecordSet& sheet = form.ClientDataSet1;

    struct Click {
        int column;
        QStringList titles; // of columns 2 and 3 afterwards
        QStringList ids;    // vendor codes in the new order
    };
    // The direction turns with each click, whichever column is hit, and is not kept per column:
    // the first click on column 3 sorts descending because the click on column 2 before it sorted
    // ascending.
    const std::vector<Click> clicks = {
        {2, {u"▲廠商代號"_qs, u"廠商名稱"_qs}, {u"V01"_qs, u"V02"_qs, u"V03"_qs}},
        // Names sort by code point: 丙 (V01) < 乙 (V02) < 甲 (V03).
        {3, {u"廠商代號"_qs, u"▼廠商名稱"_qs}, {u"V03"_qs, u"V02"_qs, u"V01"_qs}},
        {3, {u"廠商代號"_qs, u"▲廠商名稱"_qs}, {u"V01"_qs, u"V02"_qs, u"V03"_qs}},
        {2, {u"▼廠商代號"_qs, u"廠商名稱"_qs}, {u"V03"_qs, u"V02"_qs, u"V01"_qs}},
        {2, {u"▲廠商代號"_qs, u"廠商名稱"_qs}, {u"V01"_qs, u"V02"_qs, u"V03"_qs}},
        {2, {u"▼廠商代號"_qs, u"廠商名稱"_qs}, {u"V03"_qs, u"V02"_qs, u"V01"_qs}},
    };
    for (const Click& click : clicks) {
        // Through the header, as the mouse would.
        emit form.DBGrid1->horizontalHeader()->sectionClicked(click.column);
        QCOMPARE(titles(form).mid(2, 2), click.titles);
        // A sort puts the set on its first record, counted from 0. This comes before column(),
        // which moves the set to its end.
        QCOMPARE(sheet.RecNo(), 0);
        QCOMPARE(column(sheet, u"PROVIDER_ID"), click.ids);
        // Counted over all the titles, so a mark left behind on the column sorted before is found.
        int marked = 0;
        for (const QString& t : titles(form))
            marked += t.startsWith(u'▲') || t.startsWith(u'▼');
        QCOMPARE(marked, 1);
    }
    // The descending index of each column was defined once and reused.
    QCOMPARE(sheet.indexDefs().count(), 2);
    QVERIFY(sheet.indexDefs().find(u"iPROVIDER_ID"));
    QVERIFY(sheet.indexDefs().find(u"iPROVIDER_NAME"));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestFrmZelvo::enterMovesToNextEditableColumn()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_dir.path(), m_module);
    form.show();
    // Without an active window no widget has the focus, and the keys sent to focusWidget() below
    // would have no receiver.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    addVendor(form, u"V01"_qs, u"甲"_qs, u"100"_qs);
    addVendor(form, u"V02"_qs, u"乙"_qs, u"200"_qs);
    // With columns 0 to 3 read-only, 7 computed and 8 hidden, Enter has only 4, 5 and 6 to stop
    // at.
    for (int i = 0; i <= 3; ++i)
        form.DBGrid1->Columns(i).setReadOnly(true);
    RecordSet& sheet = form.ClientDataSet1;
    sheet.First();
    DbGrid* grid = form.DBGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 5));

    // Typing into the discount cell and pressing Enter writes it and moves on.
    QTest::keyClick(grid, Qt::Key_5);
    // The first key opened an editor in the cell, which now has the focus, so the remaining keys
    // go there and not to the grid. The typed text replaces the old amount: 100 becomes 50.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(grid->currentIndex().column(), 6);
    QCOMPARE(sheet.FieldByName(u"OSURPLUS").AsString(), u"50"_qs);

    // 應付金額 (column 7) is computed and passed over.
    const std::vector<std::pair<int, int>> path = {{1, 4}, {1, 5}, {1, 6}, {2, 4}};
    // Starts from row 0, column 6. Each row is left after column 6 for column 4 of the next, and
    // since there is no third record, the last press has to make one.
    for (const auto& [row, col] : path) {
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(grid->currentIndex().row(), row);
        QCOMPARE(grid->currentIndex().column(), col);
    }
    // After the last record the grid appended a new one; the first record was posted.
    QCOMPARE(sheet.State(), DataSetState::Insert);
    // A record being inserted is not counted until it is posted, so this is still the two vendors.
    QCOMPARE(sheet.RecordCount(), 2);
    sheet.First();
    // 50 less an empty discount: the payable follows the new purchase amount, not the 100 from
    // addVendor().
    QCOMPARE(sheet.FieldByName(u"TAMT").AsString(), u"50"_qs);
    // Tab behaves the same; an unchanged appended record is dropped when the grid moves up.
    QTest::keyClick(grid, Qt::Key_Up);
    QCOMPARE(sheet.RecordCount(), 2);
    QCOMPARE(grid->model()->rowCount(), 2);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestFrmZelvo::monthEditTextAndRefusal()
{
    RecordingDialogs dialogs;
    TFormZelvo form(m_dir.path(), m_module);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    MaskEdit* month = form.MaskEdit1;
    month->setFocus();
    month->setCursorPosition(0);
    // The typed digits pass over the mask's slash: four fill the year, the fifth the first month
    // place, and the last place stays blank.
    QTest::keyClicks(month, u"20245"_qs);
    QCOMPARE(month->Text(), u"2024/5 "_qs);
    QTest::keyClick(month, Qt::Key_Tab); // complete for the mask: the month digits are optional
    QVERIFY(!month->hasFocus());
    QVERIFY(dialogs.shown.isEmpty());

    // Now with the year itself incomplete: Tab is refused with a message and the field keeps the
    // focus.
    month->setFocus();
    month->clear();
    month->setCursorPosition(0);
    QTest::keyClicks(month, u"20"_qs);
    QCOMPARE(month->Text(), u"20  /  "_qs);
    QTest::keyClick(month, Qt::Key_Tab);
    QVERIFY(month->hasFocus());
    QCOMPARE(dialogs.shown, QStringList({u"Error: Invalid input value.  Use escape key to abandon changes."_qs}));
    // A speed button never takes the focus, so its click runs with the incomplete text.
    QCOMPARE(form.SpeedButton1->focusPolicy(), Qt::NoFocus);
    // The slash is dropped and the blanks stay: "20", two blanks of the year and two of the month,
    // then ".cds".
    QCOMPARE(form.DraftFileName(), form.executableDir() + u"/20    .cds"_qs);
}

void TestFrmZelvo::draftNameFromMonth_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("file");
    // For each of these the name before ".cds" is six characters long, blanks standing for digits
    // not typed; an empty field gives six blanks.
    QTest::newRow("month") << u"202405"_qs << u"202405.cds"_qs;
    QTest::newRow("blank") << QString() << u"      .cds"_qs;
    QTest::newRow("one month digit") << u"20245"_qs << u"20245 .cds"_qs;
}

void TestFrmZelvo::draftNameFromMonth()
{
    QFETCH(QString, typed);
    QFETCH(QString, file);
    TFormZelvo form(m_dir.path(), m_module);
    form.MaskEdit1->setText(typed);
    QCOMPARE(form.DraftFileName(), m_dir.path() + u'/' + file);
}

void TestFrmZelvo::keyInTimeUsesEraYear()
{
    // The era year is the year less 1911: 2024 gives 113, followed by month, day and time, a blank
    // and the milliseconds in three digits. 1920 gives 9, written as 09, so the text is 16
    // characters long there and 17 here.
    const QDateTime at(QDate(2024, 5, 31), QTime(13, 5, 9, 42));
    QCOMPARE(sheet::keyInTime(at), u"1130531130509 042"_qs);
    QCOMPARE(sheet::keyInTime(QDateTime(QDate(1920, 1, 2), QTime(0, 0))), u"090102000000 000"_qs);
}

QTEST_MAIN(TestFrmZelvo)
#include "TestFrmZelvo.moc"
