/*
 * Takes an in-memory record set through defining fields, appending, editing, posting, sorting,
 * locating, deleting and loading in bulk. Small builders make a sheet, a text set or a mixed set,
 * the tests drive it through its public calls, and walks such as codes and order read it back in
 * the current sort order. Much of what is checked is how the steps hang together: moving or
 * locating posts a changed record, a post runs BeforePost first, and the sort setting outlives
 * Close. The later tests compare two routes to the same result instead of listing expected values.
 */
#include "DraftFile.h"
#include "Failure.h"
#include "RecordSet.h"
#include "RecordSetChecks.h"

#include <QTest>

#include <random>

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
    // A post calls this while the set is still in edit or insert state, and there a further Edit
    // changes nothing. A null AMT reads as 0, so a record without an amount gets the total 0. AMT
    // 5 gives TOTAL 10, and a total typed by hand is overwritten.
    rs.BeforePost = [](RecordSet& s) {
        s.Edit();
        s.FieldByName(u"TOTAL").setAsFloat(s.FieldByName(u"AMT").AsFloat() * 2);
    };
}

// Leaves the set on the posted row, which callers that read a field right afterwards count on. The
// amount is text that the float field parses.
void addRow(RecordSet& rs, const QString& code, const QString& amt)
{
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(code);
    rs.FieldByName(u"AMT").setAsString(amt);
    rs.Post();
}

// First posts a changed pending record or drops an unchanged one before the walk begins. The walk
// leaves the set at its end, so a test that goes on with a certain record has to move there again.
QStringList codes(RecordSet& rs)
{
    QStringList out;
    for (rs.First(); !rs.Eof(); rs.Next())
        out << rs.FieldByName(u"code").AsString();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the one named without it. The tests build their own sets and share nothing, so none depends
// on another having run.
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
    void fieldLookupIgnoresCase();
    void textStoredAsUtf8_data();
    void textStoredAsUtf8();
    void textSortAsRowOrder_data();
    void textSortAsRowOrder();
    void valuesKeptAsRecordsGrowAndGo();
    void locateWhileAppending();
    void editedAsIfBuiltAnew_data();
    void editedAsIfBuiltAnew();
    void loadedAsIfAppended();
};

void TestRecordSet::createAndFields()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSheet(rs);
    QVERIFY(rs.Active());
    QCOMPARE(rs.FieldCount(), 4);
    QCOMPARE(rs.RecordCount(), 0);
    QCOMPARE(&rs.FieldByName(u"name"), &rs.Fields(1));
    QCOMPARE(rs.FieldByName(u"AMT").AsString(), QString()); // empty float reads as empty text
    QCOMPARE(failureOf([&] { rs.FieldByName(u"NOPE"); }), u"ClientDataSet1: Field 'NOPE' not found"_qs);
    QCOMPARE(failureOf([&] { rs.Fields(4); }), u"List index out of bounds (4)"_qs);
}

void TestRecordSet::pendingRecordPostedOrDropped()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    // This record is still unchanged when the second Append comes, so it is dropped and only the
    // one with code A is stored. Were it posted as well, the count after First would be 2.
    rs.Append();
    QCOMPARE(rs.RecordCount(), 0); // a record being inserted is not counted
    rs.Append();                   // unchanged: dropped
    rs.FieldByName(u"CODE").setAsString(u"A");
    rs.First(); // changed: posted
    QCOMPARE(rs.RecordCount(), 1);
    QCOMPARE(rs.State(), DataSetState::Browse);

    rs.Edit();
    rs.Edit(); // already editing: nothing changes
    // Only BeforePost writes TOTAL, so reading 10 after the Locate proves that the edit was posted
    // before the search.
    rs.FieldByName(u"AMT").setAsFloat(5);
    QVERIFY(rs.Locate(u"CODE", u"A")); // posts first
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
    // A copy of the sheet's rule, since the next assignment replaces it. The wrapper holds counter
    // and copy by reference, so both must live as long as posts can happen.
    auto rule = rs.BeforePost;
    rs.BeforePost = [&](RecordSet& s) {
        ++posts;
        rule(s);
    };
    addRow(rs, u"A"_qs, u"1"_qs);
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(u"B");
    rs.Next();
    rs.Edit();
    rs.FieldByName(u"TOTAL").setAsFloat(99); // typed total replaced at the post
    rs.Post();
    QCOMPARE(posts, 3);
    // B is still the current record after Next, and it has no amount, so the rule wrote 0 * 2 over
    // the typed 99. Record A would show 2 here.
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
    // The code page takes two bytes for each of these characters, so the four need 8 bytes and
    // three fill the 6 exactly. UTF-8 takes three bytes for each and would leave room for only
    // two, so the limit is not counted in stored bytes.
    name.setAsString(u"許功蓋碁");
    QCOMPARE(name.AsString(), u"許功蓋"_qs);
    name.setAsString(u"AB許功蓋");
    QCOMPARE(name.AsString(), u"AB許功"_qs);
    // 1 + 3 * 2 is 7 bytes. The third character would need bytes 6 and 7, so the text ends after 5
    // bytes.
    name.setAsString(u"A許功蓋");
    QCOMPARE(name.AsString(), u"A許功"_qs); // the split character is dropped whole
    name.setAsString(u"ABCDEFGH");
    QCOMPARE(name.AsString(), u"ABCDEF"_qs);
    name.setAsString(u"ABCDEF許");
    QCOMPARE(name.AsString(), u"ABCDEF"_qs);
    name.setAsString(u"ABCDE許");
    QCOMPARE(name.AsString(), u"ABCDE"_qs);
    name.setAsString(u"ABCD許");
    QCOMPARE(name.AsString(), u"ABCD許"_qs);
    name.setAsString(QString());
    QVERIFY(!name.IsNull()); // an empty text stays an empty text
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
    Field& code = rs.FieldByName(u"CODE");
    code.setDisplayLabel(u"▲廠商代號"_qs);
    code.setReadOnly(true);
    rs.Edit();
    QCOMPARE(failureOf([&] { code.setAsString(u"B"); }), u"Field '▲廠商代號' cannot be modified"_qs);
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
    // The parts are the index name, the fields to sort by and those among them that sort
    // downwards. CODE is in both lists, so C comes first. Names are matched ignoring case, which
    // is why ix selects iX.
    rs.indexDefs().add({u"iX"_qs, u"CODE"_qs, u"CODE"_qs});
    rs.setIndexName(u"ix"_qs);
    QCOMPARE(codes(rs), QStringList({u"C"_qs, u"B"_qs, u"A"_qs, u"A"_qs}));
    // Index name and field list share one slot: setting either clears the other. A plain field
    // list sorts upwards.
    rs.setIndexFieldNames(u"CODE"_qs);
    QCOMPARE(rs.IndexName(), QString());
    QCOMPARE(codes(rs), QStringList({u"A"_qs, u"A"_qs, u"B"_qs, u"C"_qs}));
    rs.setIndexName(u"iX"_qs);
    QCOMPARE(rs.IndexFieldNames(), QString());
    rs.setIndexFieldNames(QString());
    QCOMPARE(codes(rs), QStringList({u"C"_qs, u"A"_qs, u"B"_qs, u"A"_qs})); // stored order

    // A posted record takes its place in the order.
    rs.setIndexFieldNames(u"CODE"_qs);
    // AB is appended last but belongs between A and B. The set must stay on the record while it
    // takes its place, so CODE still reads AB before the walk.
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
    QVERIFY_THROWS_EXCEPTION(Failure, rs.indexDefs().add({u"ICODE"_qs, u"CODE"_qs, u"CODE"_qs}));
    QCOMPARE(rs.indexDefs().count(), 1);
    // Sort settings and index definitions survive closing and creating afresh.
    rs.setIndexName(u"iCODE"_qs);
    rs.Close();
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
    QVERIFY(!rs.Locate(u"CODE", u"v1"));             // case-sensitive
    QVERIFY(!rs.Locate(u"CODE", u"V"));              // whole value
    QCOMPARE(rs.FieldByName(u"AMT").AsFloat(), 1.0); // not found: position kept
    // Downwards by AMT the records run V1 (3), V2 (2), V1 (1), so the search that gave amount 1 in
    // stored order now gives 3.
    rs.indexDefs().add({u"iAMT"_qs, u"AMT"_qs, u"AMT"_qs});
    rs.setIndexName(u"iAMT"_qs);
    QVERIFY(rs.Locate(u"CODE", u"V1"));
    QCOMPARE(rs.FieldByName(u"AMT").AsFloat(), 3.0); // first in the descending order
    QVERIFY(rs.Locate(u"AMT", u"2"));
    QCOMPARE(rs.FieldByName(u"CODE").AsString(), u"V2"_qs);
}

void TestRecordSet::locateFollowsEdits()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    addRow(rs, u"V1"_qs, u"1"_qs);
    addRow(rs, u"V2"_qs, u"2"_qs);
    // Searching before the edit matters: whatever Locate keeps from this search must follow the
    // later changes. V2 has to be gone after the post, and V4 is found once appended and lost once
    // deleted.
    QVERIFY(rs.Locate(u"CODE", u"V2"));
    rs.Edit();
    rs.FieldByName(u"CODE").setAsString(u"V3");
    rs.Post();
    QVERIFY(!rs.Locate(u"CODE", u"V2"));
    QVERIFY(rs.Locate(u"CODE", u"V3"));
    addRow(rs, u"V4"_qs, u"4"_qs);
    QVERIFY(rs.Locate(u"CODE", u"V4"));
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
    // Leaves a changed record pending when the load starts. It belongs to the old contents and
    // must vanish with them, so only A and B are found afterwards.
    rs.Append();
    rs.FieldByName(u"AMT").setAsFloat(1);

    std::vector<FieldDef> defs(2);
    defs[0].name = u"CODE"_qs;
    defs[0].size = 10;
    defs[1].name = u"N"_qs;
    defs[1].type = FieldType::Integer;
    // Values are set by field index and endRow closes a row. The second row sets no N, which must
    // then be null and not take over the 7 of the row before.
    RecordSet::Loader loader(defs);
    loader.setText(0, "B");
    loader.setInt(1, 7);
    loader.endRow();
    loader.setText(0, "A");
    loader.endRow();
    // The loader is given up here and not used again. The load brings its own fields, so the
    // read-only mark on CODE is gone, but the sort by CODE set earlier still applies.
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
    rs.Delete();
    QCOMPARE(codes(rs), QStringList({u"B"_qs}));
}

namespace {

// A set of text values (null where the list has a null) in a text and a byte field, a constant
// field and the stored position.
void makeTextSet(RecordSet& rs, const QList<QByteArray>& values)
{
    rs.fieldDefs().clear();
    rs.fieldDefs().add(u"T"_qs, FieldType::String);
    rs.fieldDefs().add(u"B"_qs, FieldType::Blob);
    rs.fieldDefs().add(u"K"_qs, FieldType::Integer);
    rs.fieldDefs().add(u"N"_qs, FieldType::Integer);
    rs.CreateDataSet();
    int n = 0;
    for (const QByteArray& v : values) {
        rs.Append();
        // A null QByteArray leaves both fields null, while an empty one writes an empty text. The
        // sort has to deal with both.
        if (!v.isNull()) {
            rs.FieldByName(u"T").setUtf8(std::string_view(v.constData(), std::size_t(v.size())));
            rs.FieldByName(u"B").setUtf8(std::string_view(v.constData(), std::size_t(v.size())));
        }
        rs.FieldByName(u"K").setAsInteger(1);
        // Counts the records from 0 as they are appended, so records with equal texts can still be
        // told apart after a sort.
        rs.FieldByName(u"N").setAsInteger(n++);
        rs.Post();
    }
}

QList<int> order(RecordSet& rs)
{
    QList<int> out;
    for (rs.First(); !rs.Eof(); rs.Next())
        out << int(rs.FieldByName(u"N").AsInteger());
    return out;
}

} // namespace

// Names match ignoring case, non-ASCII letters included; of equal names the first field counts,
// however often the others were looked up.
void TestRecordSet::fieldLookupIgnoresCase()
{
    RecordSet rs(u"R"_qs);
    for (const char16_t* name : {u"Code", u"NAME", u"\u00c9TAT", u"K", u"code"})
        rs.fieldDefs().add(QString::fromUtf16(name), FieldType::String, 10);
    rs.CreateDataSet();
    QCOMPARE(rs.FieldByName(u"name").Index(), 1);
    QCOMPARE(rs.FieldByName(u"\u00e9tat").Index(), 2);
    QCOMPARE(rs.FieldByName(u"\u212a").Index(), 3); // Kelvin sign folds to k
    // Both Code (0) and code (4) match. The lookup of K (3) puts the last hit just before the
    // second match, so a search that merely went on from there would give 4 in the second round.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(rs.FieldByName(u"CODE").Index(), 0);
        QCOMPARE(rs.FieldByName(u"K").Index(), 3);
    }
    QVERIFY(!rs.FindField(u"COD"));
    QVERIFY(!rs.FindField(u"CODE "));

    RecordSet unique(u"U"_qs);
    for (const char16_t* name : {u"A", u"B", u"C"})
        unique.fieldDefs().add(QString::fromUtf16(name), FieldType::String, 10);
    unique.CreateDataSet();
    for (const char16_t* name : {u"c", u"a", u"B", u"b", u"A", u"x"})
        QCOMPARE(unique.FindField(name) ? unique.FindField(name)->FieldName() : QString(),
                 QString::fromUtf16(name) == u"x"_qs ? QString() : QString::fromUtf16(name).toUpper());

    // Names equal only by case folding beyond ASCII (Kelvin sign and k, final and capital
    // sigma, capital and small sharp s, a letter outside the basic plane): still the first
    // field counts, even right after a lookup of the field between them.
    const std::pair<const char16_t*, const char16_t*> twins[] = {
        {u"\u212a", u"k"}, {u"\u03c2", u"\u03a3"}, {u"\u1e9e", u"\u00df"}, {u"\U00010400", u"\U00010428"}};
    // The twins stand at 0 and 2 with X at 1 between them. The answer must be 0 even though the
    // field at 2 is spelt exactly as asked.
    for (const auto& [first, second] : twins) {
        RecordSet set(u"T"_qs);
        for (const char16_t* name : {first, u"X", second})
            set.fieldDefs().add(QString::fromUtf16(name), FieldType::String, 10);
        set.CreateDataSet();
        QCOMPARE(set.FieldByName(u"X").Index(), 1);
        QCOMPARE(set.FieldByName(QString::fromUtf16(second)).Index(), 0);
    }
}

void TestRecordSet::textStoredAsUtf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << u"V0012345"_qs;
    QTest::newRow("two-byte") << u"caf\u00e9 \u00b5"_qs;
    QTest::newRow("three-byte") << u"\u8a31\u529f\u84cb\u9801"_qs;
    QTest::newRow("surrogate pair") << u"a\U0001F600b"_qs;
    // A lone surrogate has no UTF-8 form of its own. The test fixes no bytes for it but measures
    // against what QString::toUtf8 writes.
    QTest::newRow("lone high surrogate") << u"a"_qs + QChar(0xD83D) + u"b"_qs;
    QTest::newRow("lone low surrogate") << u"a"_qs + QChar(0xDE00) + u"b"_qs;
    QTest::newRow("pair reversed") << QString(QChar(0xDE00)) + QChar(0xD83D);
    QTest::newRow("high surrogate at the end") << u"\u8a31"_qs + QChar(0xD83D);
}

// Text reaches the record as Qt writes it in UTF-8, whatever the characters.
void TestRecordSet::textStoredAsUtf8()
{
    QFETCH(QString, text);
    RecordSet rs(u"R"_qs);
    rs.fieldDefs().add(u"T"_qs, FieldType::Memo);
    rs.CreateDataSet();
    rs.Append();
    rs.FieldByName(u"T").setAsString(text);
    rs.Post();
    const std::string_view stored = rs.FieldByName(u"T").asUtf8();
    QCOMPARE(QByteArray(stored.data(), qsizetype(stored.size())), text.toUtf8());
}

void TestRecordSet::textSortAsRowOrder_data()
{
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::newRow("ties keep stored order") << QList<QByteArray>{"B", "A", "B", "A", "C"};
    QTest::newRow("nulls and empty") << QList<QByteArray>{"x", QByteArray(), "", QByteArray(), "a", ""};
    // Lengths are given because the constructor from a C string stops at a zero byte. If short
    // values were padded with zeros, AB and AB with a zero byte would look equal, so the length
    // has to decide.
    QTest::newRow("zero byte after a prefix")
        << QList<QByteArray>{QByteArray("AB\0", 3), "AB", QByteArray("AB\0\0", 4), "A", QByteArray("\0", 1)};
    // Four of the values agree in their first 8 bytes, so comparing those alone cannot order them,
    // while ABCDEFGG~ differs in the eighth already. Byte by byte, ABCDEFGH10 comes before
    // ABCDEFGH9.
    QTest::newRow("same first 8 bytes") << QList<QByteArray>{"ABCDEFGH9", "ABCDEFGH", "ABCDEFGH10", "ABCDEFGH1",
                                                             "ABCDEFGG~"};
    // Bytes must compare as unsigned: as a signed char 0xff is -1 and would come before z.
    QTest::newRow("bytes above 0x7F") << QList<QByteArray>{"\xe8\xa8\xb1", "z",    "\xe5\x8a\x9f",
                                                           "\xff",         "\x7f", "\xe8\xa8"};
    QList<QByteArray> random;
    // The fixed seed gives the same 500 values in each run. Lengths of 0 to 11 lie on both sides
    // of 8, and drawing from five bytes makes shared beginnings and duplicates likely.
    std::mt19937 generator(7);
    for (int i = 0; i < 500; ++i) {
        QByteArray v;
        const int length = int(generator() % 12);
        for (int k = 0; k < length; ++k)
            v.append("AB\0\xe8\xff"[generator() % 5]);
        random << (generator() % 10 == 0 ? QByteArray() : v);
    }
    QTest::newRow("random") << random;
}

// Sorting by one text or byte field puts the records where sorting by that field and a
// constant one does, in both directions.
void TestRecordSet::textSortAsRowOrder()
{
    QFETCH(QList<QByteArray>, values);
    RecordSet rs(u"R"_qs);
    makeTextSet(rs, values);
    // Each single-field sort has a partner with K added. K is 1 in all records and cannot change
    // the order, but it makes the sort key two fields wide, so the partner's result can serve as
    // the expected one.
    rs.indexDefs().add({u"tDown"_qs, u"T"_qs, u"T"_qs});
    rs.indexDefs().add({u"tkDown"_qs, u"T;K"_qs, u"T"_qs});
    rs.indexDefs().add({u"bDown"_qs, u"B"_qs, u"B"_qs});
    rs.indexDefs().add({u"bkDown"_qs, u"B;K"_qs, u"B"_qs});
    const std::pair<QString, QString> cases[] = {
        {u"T"_qs, u"T;K"_qs}, {u"B"_qs, u"B;K"_qs}, {u"tDown"_qs, u"tkDown"_qs}, {u"bDown"_qs, u"bkDown"_qs}};
    for (const auto& [single, withConstant] : cases) {
        const bool byIndex = single.endsWith(u"Down");
        byIndex ? rs.setIndexName(withConstant) : rs.setIndexFieldNames(withConstant);
        const QList<int> expected = order(rs);
        // Goes back to stored order first. Otherwise a second setting that did nothing would leave
        // the partner's order in place and the comparison would pass.
        rs.setIndexFieldNames(QString());
        byIndex ? rs.setIndexName(single) : rs.setIndexFieldNames(single);
        QCOMPARE(order(rs), expected);
    }
}

// Records live together in blocks of memory: values stay intact while records grow beyond their
// place, shrink and are deleted and the blocks are compacted; values of 40 KB and 100 KB included.
void TestRecordSet::valuesKeptAsRecordsGrowAndGo()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    rs.fieldDefs().add(u"NOTE"_qs, FieldType::Memo);
    rs.CreateDataSet();
    rs.BeforePost = nullptr;
    QMap<QString, QString> notes;
    // The note depends on number and round alone. Number 10 gets 70 letters in round 0, 83 in
    // round 1 and 6 in round 2, since (70 + 26) % 90 is 6, so notes both grow and shrink.
    // Multiples of 50 are tested first, so 333 gets 100000 letters but 16650 would get 40000.
    const auto note = [](int i, int round) {
        const int length = i % 50 == 0 ? 40000 + round : i % 333 == 0 ? 100000 : (i * 7 + round * 13) % 90;
        return QString(length, QChar(u'a' + (i + round) % 26));
    };
    for (int i = 0; i < 3000; ++i) {
        rs.Append();
        rs.FieldByName(u"CODE").setAsString(QString::number(i));
        rs.FieldByName(u"NOTE").setAsString(note(i, 0));
        rs.Post();
        notes[QString::number(i)] = note(i, 0);
    }
    for (int round = 1; round <= 6; ++round) {
        for (int i = round % 2; i < 3000; ++i) {
            const QString code = QString::number(i);
            if (!notes.contains(code))
                continue;
            QVERIFY(rs.Locate(u"CODE", code));
            // Round r deletes the numbers whose remainder by 11 is r. After rounds 1 to 6 the
            // remainders 0 and 7 to 10 are left, 1362 of the 3000 records.
            if (i % 11 == round) {
                rs.Delete();
                notes.remove(code);
                continue;
            }
            rs.Edit();
            rs.FieldByName(u"NOTE").setAsString(note(i, round));
            rs.FieldByName(u"AMT").setAsFloat(round);
            rs.Post();
            notes[code] = note(i, round);
        }
        QCOMPARE(rs.RecordCount(), int(notes.size()));
        for (rs.First(); !rs.Eof(); rs.Next())
            QCOMPARE(rs.FieldByName(u"NOTE").AsString(), notes.value(rs.FieldByName(u"CODE").AsString()));
    }
}

// The look-up hash takes records appended after it was made, beyond the room it was made with.
void TestRecordSet::locateWhileAppending()
{
    RecordSet rs(u"R"_qs);
    makeSheet(rs);
    addRow(rs, u"V0"_qs, u"0"_qs);
    QVERIFY(rs.Locate(u"CODE", u"V0"));
    for (int i = 1; i < 2000; ++i) {
        // i / 2 is below i from 1 on, so code i is not stored yet and must be missed. For i = 5
        // the rows V5 (5) and V2 (-1) are then added.
        QVERIFY(!rs.Locate(u"CODE", u"V"_qs + QString::number(i)));
        addRow(rs, u"V"_qs + QString::number(i), QString::number(i));
        addRow(rs, u"V"_qs + QString::number(i / 2), u"-1"_qs); // a later record with a known code
    }
    for (int i = 0; i < 2000; ++i) {
        // If a later row took the place of the first in the hash, V2 would give -1 here instead of
        // 2.
        QVERIFY(rs.Locate(u"CODE", u"V"_qs + QString::number(i)));
        QCOMPARE(rs.FieldByName(u"AMT").AsFloat(), double(i)); // the first of equal codes
    }
}

namespace {

// Text, float, integer, text: a record whose values a test writes through edits or at once.
void makeMixedSet(RecordSet& rs)
{
    rs.fieldDefs().clear();
    rs.fieldDefs().add(u"A"_qs, FieldType::Memo);
    rs.fieldDefs().add(u"F"_qs, FieldType::Float);
    rs.fieldDefs().add(u"I"_qs, FieldType::LargeInt);
    rs.fieldDefs().add(u"B"_qs, FieldType::Memo);
    rs.CreateDataSet();
}

// Writes "" as null, anything else as text.
void write(RecordSet& rs, const QStringList& values)
{
    // The place in the list is the field index. Since an empty entry means null, an empty text
    // cannot be written this way.
    for (int f = 0; f < values.size(); ++f) {
        if (values[f] == u"~"_qs)
            continue; // left as it is
        if (values[f].isEmpty())
            rs.Fields(f).Clear();
        else
            rs.Fields(f).setAsString(values[f]);
    }
}

} // namespace

void TestRecordSet::editedAsIfBuiltAnew_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("edit"); // "~" leaves a value as it is
    const QString wide(40000, u'w');
    QTest::newRow("numbers set") << QStringList{u"a"_qs, {}, {}, u"b"_qs}
                                 << QStringList{u"~"_qs, u"1.5"_qs, u"7"_qs, u"~"_qs};
    QTest::newRow("numbers cleared") << QStringList{u"a"_qs, u"2"_qs, u"3"_qs, {}}
                                     << QStringList{u"~"_qs, {}, {}, u"~"_qs};
    QTest::newRow("number beside a text read")
        << QStringList{u"a"_qs, u"2"_qs, {}, u"b"_qs} << QStringList{u"a"_qs, u"-4"_qs, u"~"_qs, u"b"_qs};
    QTest::newRow("text longer") << QStringList{u"a"_qs, u"2"_qs, u"3"_qs, u"b"_qs}
                                 << QStringList{u"abc"_qs, u"~"_qs, u"9"_qs, u"~"_qs};
    QTest::newRow("text cleared") << QStringList{u"a"_qs, u"2"_qs, u"3"_qs, u"b"_qs}
                                  << QStringList{u"~"_qs, u"5"_qs, u"~"_qs, {}};
    QTest::newRow("text set, was null") << QStringList{{}, {}, {}, {}}
                                        << QStringList{u"x"_qs, u"~"_qs, u"1"_qs, u"~"_qs};
    QTest::newRow("wide record, numbers")
        << QStringList{wide, {}, u"1"_qs, u"b"_qs} << QStringList{u"~"_qs, u"8.25"_qs, {}, u"~"_qs};
    QTest::newRow("becomes wide") << QStringList{u"a"_qs, u"1"_qs, {}, u"b"_qs}
                                  << QStringList{wide, u"~"_qs, u"2"_qs, u"~"_qs};
    QTest::newRow("becomes narrow") << QStringList{wide, u"1"_qs, {}, u"b"_qs}
                                    << QStringList{u"n"_qs, u"3"_qs, u"~"_qs, u"~"_qs};
}

// However a record was edited, it holds what a record written at once with its final values
// holds.
void TestRecordSet::editedAsIfBuiltAnew()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, edit);
    QStringList final = first;
    for (int f = 0; f < edit.size(); ++f)
        if (edit[f] != u"~"_qs)
            final[f] = edit[f];
    for (const bool readFirst : {false, true}) {
        RecordSet edited(u"E"_qs), anew(u"N"_qs);
        makeMixedSet(edited);
        makeMixedSet(anew);
        // Both sets get the same record in front, so the one under test is not the first, and
        // damage to its neighbour would show in the comparison too.
        for (RecordSet* rs : {&edited, &anew}) {
            rs->Append();
            write(*rs, {u"before"_qs, u"1"_qs, u"1"_qs, u"before"_qs});
            rs->Post();
        }
        edited.Append();
        write(edited, first);
        edited.Post();
        edited.Edit();
        if (readFirst)
            for (int f = 0; f < edited.FieldCount(); ++f)
                (void)edited.Fields(f).AsString(); // read, and so taken into the edit buffer
        write(edited, edit);
        edited.Post();
        anew.Append();
        write(anew, final);
        anew.Post();
        QCOMPARE(encodeDraft(edited), encodeDraft(anew));
    }
}

// A loader's records hold what records appended with the same values hold, and edit alike.
void TestRecordSet::loadedAsIfAppended()
{
    const QList<QStringList> rows = {
        {u"a"_qs, u"1.5"_qs, u"7"_qs, u"b"_qs}, {{}, {}, {}, {}}, {QString(40000, u'w'), u"-2"_qs, {}, u"\u8a31"_qs}};
    RecordSet appended(u"A"_qs), loaded(u"L"_qs);
    makeMixedSet(appended);
    makeMixedSet(loaded);
    RecordSet::Loader loader(loaded.fieldDefs().list());
    for (const QStringList& row : rows) {
        appended.Append();
        write(appended, row);
        appended.Post();
        for (int f = 0; f < row.size(); ++f) {
            const QByteArray utf8 = row[f].toUtf8();
            if (row[f].isEmpty())
                loader.setNull(f);
            else if (loader.storage(f) == StorageKind::Float)
                loader.setFloat(f, row[f].toDouble());
            else if (loader.storage(f) == StorageKind::Int)
                loader.setInt(f, row[f].toLongLong());
            else
                loader.setText(f, std::string_view(utf8.constData(), std::size_t(utf8.size())));
        }
        loader.endRow();
    }
    loaded.Load(std::move(loader));
    QCOMPARE(encodeDraft(loaded), encodeDraft(appended));
    for (RecordSet* rs : {&appended, &loaded}) {
        // Positions count from 0, so this is the third record, the wide one. The edit clears the
        // -2, sets the integer that was null to 3 and leaves both texts alone.
        rs->MoveTo(2);
        rs->Edit();
        write(*rs, {u"~"_qs, {}, u"3"_qs, u"~"_qs});
        rs->Post();
    }
    QCOMPARE(encodeDraft(loaded), encodeDraft(appended));
    // In this text ~ stands for a null, unlike in write, where it means that a value is left
    // alone.
    QCOMPARE(rowsOf(loaded).last(), QString(40000, u'w') + u"|~|3|\u8a31"_qs);
}

// Runs the tests under a QCoreApplication, without a GUI. The moc include has to follow because a
// class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRecordSet)
#include "TestRecordSet.moc"
