/*
 * Exercises RecordSet as an in-memory table: field definitions are turned into fields by
 * CreateDataSet, and records are then appended, edited, posted, sorted, searched and deleted. Most
 * tests build the same small sheet and watch the state machine around it, where a pending record
 * is posted or dropped when the position moves. The BeforePost rule recomputes a total during the
 * post, so a total also tells whether a post took place. Expected errors are compared by their
 * message text.
 */
#include "Failure.h"
#include "RecordSet.h"

#include <QTest>

using namespace platform;

namespace {

// A small sheet: a code, a name and two amounts, with a payable rule like the window's.
void makeSheet(RecordSet& rs)
{
    rs.fieldDefs().clear();
    rs.fieldDefs().add(u"CODE"_qs, FieldType::String, 10);
    rs.fieldDefs().add(u"NAME"_qs, FieldType::String, 6);
    rs.fieldDefs().add(u"AMT"_qs, FieldType::Float);
    rs.fieldDefs().add(u"TOTAL"_qs, FieldType::Float);
    rs.CreateDataSet();
    // Runs inside Post while the record is still pending, so the field set here is stored by that
    // same post and starts no second one. An AMT of 5 gives a TOTAL of 10, and an empty AMT counts
    // as 0.
    rs.BeforePost = [](RecordSet& s) {
        s.Edit();
        s.FieldByName(u"TOTAL").setAsFloat(s.FieldByName(u"AMT").AsFloat() * 2);
    };
}

// Leaves the new record current after the post, even when a sort setting moves it to another
// place. AMT is given as text and goes through the field's number conversion.
void addRow(RecordSet& rs, const QString& code, const QString& amt)
{
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(code);
    rs.FieldByName(u"AMT").setAsString(amt);
    rs.Post();
}

// Lists the codes in the current sort order. First posts a changed pending record, and the walk
// ends past the last record, so a caller must position the set again before it works on a
// particular record.
QStringList codes(RecordSet& rs)
{
    QStringList out;
    for (rs.First(); !rs.Eof(); rs.Next())
        out << rs.FieldByName(u"code").AsString();
    return out;
}

// Returns an empty text when nothing is thrown, so comparing with an expected message also fails
// if the error did not occur. Exceptions other than Failure pass through to the test framework.
QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Failure& e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestRecordSet : public QObject {
    Q_OBJECT
private slots:
    void createAndFields();
    void pendingRecordPostedOrDropped();
    void beforePostRunsOnEveryPost();
    void textCutToCodePageBytes();
    void readOnlyAndClosedErrors();
    void sortSlotSharedAndStable();
    void descendingIndexAndReuse();
    void locateFirstInCurrentOrder();
    void locateFollowsEdits();
    void loaderReplacesWholeSet();
    void deleteAndCancel();
};

void TestRecordSet::createAndFields()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSheet(rs);
    QVERIFY(rs.Active());
    QCOMPARE(rs.FieldCount(), 4);
    QCOMPARE(rs.RecordCount(), 0);
    // The addresses are compared: a lookup that ignores case must lead to the same Field object as
    // the index, not to an equal copy.
    QCOMPARE(&rs.FieldByName(u"name"), &rs.Fields(1));
    QCOMPARE(rs.FieldByName(u"AMT").AsString(), QString()); // empty float reads as empty text
    QCOMPARE(failureOf([&] { rs.FieldByName(u"NOPE"); }), u"ClientDataSet1: Field 'NOPE' not found"_qs);
    // Four fields have the indexes 0 to 3, so 4 is the first one out of range.
    QCOMPARE(failureOf([&] { rs.Fields(4); }), u"List index out of bounds (4)"_qs);
}

void TestRecordSet::pendingRecordPostedOrDropped()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    rs.Append();
    QCOMPARE(rs.RecordCount(), 0); // a record being inserted is not counted
    rs.Append();                   // unchanged: dropped
    rs.FieldByName(u"CODE").setAsString(u"A");
    rs.First(); // changed: posted
    QCOMPARE(rs.RecordCount(), 1);
    QCOMPARE(rs.State(), DataSetState::Browse);

    rs.Edit();
    rs.Edit(); // already editing: nothing changes
    rs.FieldByName(u"AMT").setAsFloat(5);
    QVERIFY(rs.Locate(u"CODE", u"A")); // posts first
    // The doubled amount shows that Locate posted through BeforePost and did not just store the
    // field.
    QCOMPARE(rs.FieldByName(u"TOTAL").AsFloat(), 10.0);

    RecordSet empty(u"E"_qs);
    makeSheet(empty);
    empty.Edit(); // Edit on an empty set appends
    QCOMPARE(empty.State(), DataSetState::Insert);
}

void TestRecordSet::beforePostRunsOnEveryPost()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    int posts = 0;
    // Kept before the event is replaced, so the counting wrapper can still apply the doubling
    // rule.
    auto rule = rs.BeforePost;
    rs.BeforePost = [&](RecordSet& s) {
        ++posts;
        rule(s);
    };
    addRow(rs, u"A"_qs, u"1"_qs);
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(u"B");
    // Moving on posts the changed record B, which is the second post. With no record after it, B
    // stays current for the edit below.
    rs.Next();
    rs.Edit();
    rs.FieldByName(u"TOTAL").setAsFloat(99); // typed total replaced at the post
    rs.Post();
    // One post for A, one for B through Next and one for the explicit Post. B has no AMT, so the
    // typed 99 becomes 0.
    QCOMPARE(posts, 3);
    QCOMPARE(rs.FieldByName(u"TOTAL").AsFloat(), 0.0);

    // A failing event leaves the record in edit state with its changes.
    rs.BeforePost = [](RecordSet&) { throw Failure(u"no"_qs); };
    rs.Edit();
    rs.FieldByName(u"CODE").setAsString(u"C");
    QVERIFY_THROWS_EXCEPTION(Failure, rs.Post());
    QCOMPARE(rs.State(), DataSetState::Edit);
    QCOMPARE(rs.FieldByName(u"CODE").AsString(), u"C"_qs);
}

void TestRecordSet::textCutToCodePageBytes()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    rs.Append();
    Field& name = rs.FieldByName(u"NAME"); // 6 bytes
    // Four double-byte characters need 8 bytes. The field holds 6, so three remain.
    name.setAsString(u"許功蓋碁");
    QCOMPARE(name.AsString(), u"許功蓋"_qs);
    name.setAsString(u"AB許功蓋");
    QCOMPARE(name.AsString(), u"AB許功"_qs);
    // A takes 1 byte and two characters take 4, which makes 5. A third would end at byte 7, so one
    // byte of the field stays unused.
    name.setAsString(u"A許功蓋");
    QCOMPARE(name.AsString(), u"A許功"_qs); // the split character is dropped whole
    name.setAsString(QString());
    QVERIFY(!name.IsNull()); // an empty text stays an empty text
    // A Float field has no empty text, so the same assignment that leaves a String field empty
    // makes this one null.
    rs.FieldByName(u"AMT").setAsString(QString());
    QVERIFY(rs.FieldByName(u"AMT").IsNull());
    QCOMPARE(failureOf([&] { rs.FieldByName(u"AMT").setAsString(u"12a"); }),
             u"'12a' is not a valid floating point value"_qs);
}

void TestRecordSet::readOnlyAndClosedErrors()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSheet(rs);
    addRow(rs, u"A"_qs, u"1"_qs);
    // This reference is used only before Close, which leaves the set without fields.
    Field& code = rs.FieldByName(u"CODE");
    code.setDisplayLabel(u"▲廠商代號"_qs);
    code.setReadOnly(true);
    rs.Edit();
    // The message shows the display label, not the field name CODE.
    QCOMPARE(failureOf([&] { code.setAsString(u"B"); }), u"Field '▲廠商代號' cannot be modified"_qs);
    // Back to browse state, so the next assignment fails because of the state. AMT itself is
    // writable.
    rs.Cancel();
    QCOMPARE(failureOf([&] { rs.FieldByName(u"AMT").setAsFloat(1); }),
             u"ClientDataSet1: Dataset not in edit or insert mode"_qs);

    rs.Close();
    const QString closed = u"ClientDataSet1: Cannot perform this operation on a closed dataset"_qs;
    QCOMPARE(failureOf([&] { rs.RecordCount(); }), closed);
    QCOMPARE(failureOf([&] { rs.Append(); }), closed);
    QCOMPARE(failureOf([&] { rs.First(); }), closed);
    QCOMPARE(failureOf([&] { rs.Locate(u"CODE", u"A"); }), closed);
    QCOMPARE(rs.FieldCount(), 0);

    rs.CreateDataSet(); // fields are created afresh: writable again
    QVERIFY(!rs.FieldByName(u"CODE").ReadOnly());
}

void TestRecordSet::sortSlotSharedAndStable()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    for (const char* c : {"C", "A", "B", "A"})
        addRow(rs, QString::fromLatin1(c), u"1"_qs);
    // The third member names CODE as a descending field, which gives C, B, A, A below. The index
    // is then chosen as "ix", so index names ignore case.
    rs.indexDefs().add({u"iX"_qs, u"CODE"_qs, u"CODE"_qs});
    rs.setIndexName(u"ix"_qs);
    QCOMPARE(codes(rs), QStringList({u"C"_qs, u"B"_qs, u"A"_qs, u"A"_qs}));
    rs.setIndexFieldNames(u"CODE"_qs);
    // An index name and a field list share one slot: setting either clears the other.
    QCOMPARE(rs.IndexName(), QString());
    QCOMPARE(codes(rs), QStringList({u"A"_qs, u"A"_qs, u"B"_qs, u"C"_qs}));
    rs.setIndexName(u"iX"_qs);
    QCOMPARE(rs.IndexFieldNames(), QString());
    // Even an empty field list takes over the slot, so iX is dropped and the records show in the
    // order they were added.
    rs.setIndexFieldNames(QString());
    QCOMPARE(codes(rs), QStringList({u"C"_qs, u"A"_qs, u"B"_qs, u"A"_qs})); // stored order

    // A posted record takes its place in the order.
    rs.setIndexFieldNames(u"CODE"_qs);
    addRow(rs, u"AB"_qs, u"1"_qs);
    QCOMPARE(rs.FieldByName(u"CODE").AsString(), u"AB"_qs);
    QCOMPARE(codes(rs), QStringList({u"A"_qs, u"A"_qs, u"AB"_qs, u"B"_qs, u"C"_qs}));
    QVERIFY_THROWS_EXCEPTION(Failure, rs.setIndexName(u"missing"_qs));
}

void TestRecordSet::descendingIndexAndReuse()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    rs.indexDefs().add({u"iCODE"_qs, u"CODE"_qs, u"CODE"_qs});
    // Index names must be unique without regard to case. The refused definition is not added, so
    // the count stays 1.
    QVERIFY_THROWS_EXCEPTION(Failure, rs.indexDefs().add({u"ICODE"_qs, u"CODE"_qs, u"CODE"_qs}));
    QCOMPARE(rs.indexDefs().count(), 1);
    // Sort settings and index definitions survive closing and creating afresh.
    rs.setIndexName(u"iCODE"_qs);
    rs.Close();
    // Works without adding the fields again, because the field definitions outlive Close.
    rs.CreateDataSet();
    addRow(rs, u"A"_qs, u"1"_qs);
    addRow(rs, u"B"_qs, u"1"_qs);
    QCOMPARE(rs.IndexName(), u"iCODE"_qs);
    QCOMPARE(codes(rs), QStringList({u"B"_qs, u"A"_qs}));
}

void TestRecordSet::locateFirstInCurrentOrder()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    addRow(rs, u"V1"_qs, u"1"_qs);
    addRow(rs, u"V2"_qs, u"2"_qs);
    addRow(rs, u"V1"_qs, u"3"_qs);
    QVERIFY(rs.Locate(u"CODE", u"V1"));
    QCOMPARE(rs.FieldByName(u"AMT").AsFloat(), 1.0);
    QVERIFY(!rs.Locate(u"CODE", u"v1")); // case-sensitive
    QVERIFY(!rs.Locate(u"CODE", u"V"));  // whole value
    QCOMPARE(rs.FieldByName(u"AMT").AsFloat(), 1.0); // not found: position kept
    rs.indexDefs().add({u"iAMT"_qs, u"AMT"_qs, u"AMT"_qs});
    rs.setIndexName(u"iAMT"_qs);
    QVERIFY(rs.Locate(u"CODE", u"V1"));
    QCOMPARE(rs.FieldByName(u"AMT").AsFloat(), 3.0); // first in the descending order
    // The search text is matched against a Float field: "2" finds the amount 2.0.
    QVERIFY(rs.Locate(u"AMT", u"2"));
    QCOMPARE(rs.FieldByName(u"CODE").AsString(), u"V2"_qs);
}

void TestRecordSet::locateFollowsEdits()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    addRow(rs, u"V1"_qs, u"1"_qs);
    addRow(rs, u"V2"_qs, u"2"_qs);
    // A search before the edit, so the later ones show that a changed, added or deleted record is
    // taken into account and no earlier result is reused.
    QVERIFY(rs.Locate(u"CODE", u"V2"));
    rs.Edit();
    rs.FieldByName(u"CODE").setAsString(u"V3");
    rs.Post();
    QVERIFY(!rs.Locate(u"CODE", u"V2"));
    QVERIFY(rs.Locate(u"CODE", u"V3"));
    addRow(rs, u"V4"_qs, u"4"_qs);
    QVERIFY(rs.Locate(u"CODE", u"V4"));
    // Deletes V4, the record on which the search above stopped.
    rs.Delete();
    QVERIFY(!rs.Locate(u"CODE", u"V4"));
    QVERIFY(rs.Locate(u"CODE", u"V1"));
}

void TestRecordSet::loaderReplacesWholeSet()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    rs.setIndexFieldNames(u"CODE"_qs);
    rs.FieldByName(u"CODE").setReadOnly(true);
    // A changed record is left pending on purpose. Load must discard it, as the final list holds
    // just the two loaded rows.
    rs.Append();
    rs.FieldByName(u"AMT").setAsFloat(1);

    std::vector<FieldDef> defs(2);
    defs[0].name = u"CODE"_qs;
    defs[0].size = 10;
    defs[1].name = u"N"_qs;
    defs[1].type = FieldType::Integer;
    RecordSet::Loader loader(defs);
    loader.setText(0, "B");
    // Values belong to the row being built until endRow closes it. The second row sets no value
    // for column 1, so its N reads as null.
    loader.setInt(1, 7);
    loader.endRow();
    loader.setText(0, "A");
    loader.endRow();
    // The loader is moved from here and is not used again. The rows came in as B, A and are read
    // as A, B, since the sort setting survives the load.
    rs.Load(std::move(loader));
    QCOMPARE(rs.FieldCount(), 2);
    QVERIFY(!rs.FieldByName(u"CODE").ReadOnly());
    QCOMPARE(codes(rs), QStringList({u"A"_qs, u"B"_qs})); // sort setting applied
    rs.First();
    QVERIFY(rs.FieldByName(u"N").IsNull());
    rs.Next();
    QCOMPARE(rs.FieldByName(u"N").AsString(), u"7"_qs);
}

void TestRecordSet::deleteAndCancel()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    addRow(rs, u"A"_qs, u"1"_qs);
    addRow(rs, u"B"_qs, u"1"_qs);
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(u"C");
    rs.Cancel();
    QCOMPARE(codes(rs), QStringList({u"A"_qs, u"B"_qs}));
    rs.First();
    rs.Edit();
    rs.FieldByName(u"CODE").setAsString(u"Z");
    rs.Cancel();
    QCOMPARE(rs.FieldByName(u"CODE").AsString(), u"A"_qs);
    // Cancel kept A as the current record, so A is the one removed.
    rs.Delete();
    QCOMPARE(codes(rs), QStringList({u"B"_qs}));
}

QTEST_GUILESS_MAIN(TestRecordSet)
#include "TestRecordSet.moc"
