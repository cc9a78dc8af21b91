/*
 * Checks how a sheet record becomes an INSERT statement for the upload, along with three helpers
 * for queries, values and replies. The text from BuildInsertSql and the bytes from InsertWriter
 * must agree, so tests that expect a known statement mostly go through checkedInsertSql, which
 * runs both and hands back the text. Values are trimmed, escaped and quoted according to their
 * field type, while table and column names go in unchanged and are refused if they are not plain
 * names.
 */
#include "FrmDataModHttp.h"

#include "Cp950.h"
#include "Cp950TrailByteCases.h"
#include "Failure.h"
#include "SheetRecord.h"

#include <QTest>

using namespace platform;

namespace {

void makeSheet(RecordSet& rs)
{
    defineSheetFields(rs, 50);
    rs.CreateDataSet();
}

// The upload writes its statements straight into the bytes it sends; they are the builder's
// text in code page 950, byte for byte.
QString checkedInsertSql(RecordSet& rs, const QString& table)
{
    const QString text = TDataModHttp::BuildInsertSql(rs, table);
    // A sheet's statements are appended one after another to the same buffer. The prefix shows
    // that the writer adds to what is there and does not overwrite it.
    QByteArray written("before;");
    gateway::InsertWriter(rs, table).appendTo(written);
    if (written == "before;" + cp950::encode(text))
        return text;
    // A mismatch comes back as a text that equals no expected statement, so the caller's QCOMPARE
    // fails and prints what was written.
    return u"InsertWriter wrote: "_qs + cp950::decodeLenient(written);
}

} // namespace

class TestBuildInsertSql : public QObject {
    Q_OBJECT
private slots:
    void workedExample();
    void textValues_data();
    void textValues();
    void numbersAndNull();
    void onlyStoredDataFields();
    void sheetScriptBytes_data();
    void sheetScriptBytes();
    void textTheCodePageLacks();
    void namesThatAreNoSqlNames_data();
    void namesThatAreNoSqlNames();
    void onlyTheNamedColumns();
    void queryUpperCase_data();
    void queryUpperCase();
    void valueFormatting_data();
    void valueFormatting();
    void replyLines_data();
    void replyLines();
};

void TestBuildInsertSql::workedExample()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSheet(rs);
    // The record is never posted: the statement takes the values as they stand in the current
    // record. KEYINTIME gets no value and so comes out as NULL without quotes.
    rs.Append();
    const std::pair<const char16_t*, const char16_t*> values[] = {
        {u"STORE_ID", u"A001"},        {u"ACC_MONTH", u"2024/05"},
        {u"PROVIDER_ID", u"V01"},      {u"PROVIDER_NAME", u"O'Neil; Ltd"},
        {u"CENTER_PROVIDERID", u"C9"}, {u"OSURPLUS", u"1000"},
        {u"DISCOUNT_AMT", u"50.5"},    {u"TAMT", u"949.5"},
    };
    for (const auto& [field, value] : values)
        rs.FieldByName(field).setAsString(value);
    QCOMPARE(
        checkedInsertSql(rs, u"UNI_PAYTEMP"_qs),
        u"INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID,OSURPLUS,"
        "DISCOUNT_AMT,TAMT,KEYINTIME) values('A001','2024/05','V01','O''Neil- Ltd','C9',1000,50.5,949.5,NULL)\r\n"_qs);
}

void TestBuildInsertSql::textValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("literal");
    QTest::newRow("only blanks") << u"   "_qs << u"''"_qs;
    // Text set to empty gives two quotes. A text field that was never set gives NULL instead, as
    // numbersAndNull shows.
    QTest::newRow("empty") << QString() << u"''"_qs;
    QTest::newRow("percent doubled") << u"50%"_qs << u"'50%%'"_qs;
    QTest::newRow("control characters trimmed") << u"\t x \r\n"_qs << u"'x'"_qs;
    QTest::newRow("inner blanks kept") << u"a  b"_qs << u"'a  b'"_qs;
    QTest::newRow("quotes") << u"''"_qs << u"''''''"_qs;
    // Semicolons separate the statements of the upload, so one inside a value becomes a dash.
    QTest::newRow("semicolon") << u"a;b;"_qs << u"'a-b-'"_qs;
    QTest::newRow("chinese") << u"許功蓋"_qs << u"'許功蓋'"_qs;
    QTest::newRow("backslash kept") << u"a\\'"_qs << u"'a\\'''"_qs;
}

void TestBuildInsertSql::textValues()
{
    QFETCH(QString, value);
    QFETCH(QString, literal);
    RecordSet rs(u"R"_qs);
    rs.fieldDefs().add(u"T"_qs, FieldType::String, 100);
    rs.CreateDataSet();
    rs.Append();
    rs.FieldByName(u"T").setAsString(value);
    QCOMPARE(checkedInsertSql(rs, u"X"_qs), u"INSERT INTO X(T) values("_qs + literal + u")\r\n"_qs);
}

void TestBuildInsertSql::numbersAndNull()
{
    RecordSet rs(u"R"_qs);
    rs.fieldDefs().add(u"F"_qs, FieldType::Float);
    rs.fieldDefs().add(u"I"_qs, FieldType::Integer);
    rs.fieldDefs().add(u"T"_qs, FieldType::String, 10);
    rs.fieldDefs().add(u"M"_qs, FieldType::Memo);
    rs.fieldDefs().add(u"D"_qs, FieldType::DateTime);
    rs.fieldDefs().add(u"B"_qs, FieldType::Blob);
    rs.CreateDataSet();
    rs.Append();
    // No value is set yet: null numbers are written as 0, the other null fields as NULL. In the
    // second statement the blob is still NULL although it then holds bytes.
    QCOMPARE(checkedInsertSql(rs, u"X"_qs), u"INSERT INTO X(F,I,T,M,D,B) values(0,0,NULL,NULL,NULL,NULL)\r\n"_qs);
    rs.FieldByName(u"F").setAsFloat(1.5e-5);
    rs.FieldByName(u"I").setAsInteger(-7);
    rs.FieldByName(u"M").setAsString(u"x;y");
    rs.FieldByName(u"B").setAsString(u"raw");
    QCOMPARE(checkedInsertSql(rs, u"X"_qs),
             u"INSERT INTO X(F,I,T,M,D,B) values(1.5E-5,-7,NULL,'x-y',NULL,NULL)\r\n"_qs);
}

void TestBuildInsertSql::onlyStoredDataFields()
{
    RecordSet rs(u"R"_qs);
    FieldDef calc;
    calc.name = u"C"_qs;
    calc.kind = FieldKind::Calculated;
    rs.fieldDefs().add(calc);
    FieldDef lookup;
    lookup.name = u"L"_qs;
    lookup.kind = FieldKind::Lookup;
    rs.fieldDefs().add(lookup);
    rs.CreateDataSet();
    QCOMPARE(checkedInsertSql(rs, u"X"_qs), u"INSERT INTO X() values()\r\n"_qs);
}

void TestBuildInsertSql::sheetScriptBytes_data()
{
    QTest::addColumn<QStringList>("names");
    // Each case gives three names: the text alone, the text among blanks and characters that are
    // changed, and the text before a tab that is trimmed. The second byte of a code page 950
    // character can equal an ASCII code, so trimming and escaping must not act on half a
    // character.
    for (const Cp950TrailByteCase& c : cp950TrailByteCases())
        QTest::newRow(c.name) << QStringList{c.text, u" "_qs + c.text + u"; 50% O'"_qs, c.text + u"\t"_qs};
    QTest::newRow("quotes, percents, semicolons, blanks")
        << QStringList{u"O'Neil; Ltd"_qs, u"  50%% ;'"_qs, u"\r\n"_qs, QString(), u"%'%"_qs};
}

// A sheet's records walked as the upload walks them, each INSERT followed by ";" on a line of
// its own: the bytes written in one pass are those of the texts joined and encoded after.
void TestBuildInsertSql::sheetScriptBytes()
{
    QFETCH(QStringList, names);
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSheet(rs);
    for (qsizetype i = 0; i < names.size(); ++i) {
        rs.Append();
        rs.FieldByName(u"STORE_ID").setAsString(u"S;01"_qs);
        rs.FieldByName(u"ACC_MONTH").setAsString(u"2024/05"_qs);
        rs.FieldByName(u"PROVIDER_ID").setAsString(cp950::cutToBytes(names[i], 10));
        rs.FieldByName(u"PROVIDER_NAME").setAsString(names[i]);
        // Row 0 gives -1e15 and row 1 gives 1000.5 more, which makes long numbers. Odd rows have a
        // small discount and an empty KEYINTIME, even rows a null discount and a filled KEYINTIME.
        rs.FieldByName(u"OSURPLUS").setAsFloat(1000.5 * double(i) - 1e15);
        if (i % 2)
            rs.FieldByName(u"DISCOUNT_AMT").setAsFloat(0.0001 * double(i));
        rs.FieldByName(u"KEYINTIME").setAsString(i % 2 ? QString() : u"1130517 093000 123"_qs);
        rs.Post();
    }
    QByteArray written;
    QString joined;
    // One writer serves the whole walk, as appendTo reads the record the set is on at that moment.
    // The set must not move between the two calls in the loop, or they would describe different
    // records.
    gateway::InsertWriter writer(rs, u"UNI_PAYTEMP"_qs);
    for (rs.First(); !rs.Eof(); rs.Next()) {
        writer.appendTo(written);
        written += ";\r\n";
        joined += TDataModHttp::BuildInsertSql(rs, u"UNI_PAYTEMP"_qs) + u";\r\n"_qs;
    }
    QCOMPARE(written, cp950::encode(joined));
}

void TestBuildInsertSql::textTheCodePageLacks()
{
    RecordSet rs(u"R"_qs);
    rs.fieldDefs().add(u"T"_qs, FieldType::String, 100);
    rs.CreateDataSet();
    rs.Append();
    rs.FieldByName(u"T").setAsString(u"許Ā功"_qs);
    QByteArray written;
    // Ā has no code in code page 950. Both ways must throw and not send a substitute character.
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::encode(TDataModHttp::BuildInsertSql(rs, u"X"_qs)));
    QVERIFY_THROWS_EXCEPTION(Failure, gateway::InsertWriter(rs, u"X"_qs).appendTo(written));
}

void TestBuildInsertSql::namesThatAreNoSqlNames_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("written");
    QTest::newRow("plain") << u"Col_9"_qs << u"UNI_PAYTEMP"_qs << true;
    QTest::newRow("leading underscore") << u"_x"_qs << u"T"_qs << true;
    QTest::newRow("statements in a field name")
        << u"TRN_CODE) SELECT 1 WHERE 1=0;DELETE FROM UNI_PAYTEMP;INSERT INTO UNI_PAYTEMP(TRN_CODE"_qs << u"T"_qs
        << false;
    QTest::newRow("comment") << u"A--"_qs << u"T"_qs << false;
    QTest::newRow("quoted") << u"\"A\""_qs << u"T"_qs << false;
    QTest::newRow("blank inside") << u"A B"_qs << u"T"_qs << false;
    QTest::newRow("leading digit") << u"1A"_qs << u"T"_qs << false;
    QTest::newRow("letter outside ASCII") << u"金額"_qs << u"T"_qs << false;
    // A letter by Unicode, but the rule admits only ASCII letters, digits and the underscore, with
    // no digit in front.
    QTest::newRow("fullwidth letter") << u"Ａ"_qs << u"T"_qs << false;
    QTest::newRow("empty") << QString() << u"T"_qs << false;
    // The one bad character comes last, so the check has to reach the end of the name, and the
    // error message must stay short all the same.
    QTest::newRow("million characters") << QString(1000000, u'A') + u';' << u"T"_qs << false;
    QTest::newRow("table name") << u"A"_qs << u"T;DROP TABLE T"_qs << false;
}

// Names go into the statement as they are: one that is no plain SQL name is never written.
void TestBuildInsertSql::namesThatAreNoSqlNames()
{
    QFETCH(QString, field);
    QFETCH(QString, table);
    QFETCH(bool, written);
    RecordSet rs(u"R"_qs);
    // A good column comes first, so a writer that checked names only while writing them would
    // already have filled the buffer. It must still be empty after the failures.
    rs.fieldDefs().add(u"OK"_qs, FieldType::String, 10);
    rs.fieldDefs().add(field, FieldType::String, 10);
    rs.CreateDataSet();
    rs.Append();
    if (written) {
        QCOMPARE(checkedInsertSql(rs, table),
                 u"INSERT INTO "_qs + table + u"(OK,"_qs + field + u") values(NULL,NULL)\r\n"_qs);
        return;
    }
    QByteArray bytes;
    QVERIFY_THROWS_EXCEPTION(Failure, TDataModHttp::BuildInsertSql(rs, table));
    QVERIFY_THROWS_EXCEPTION(Failure, gateway::InsertWriter(rs, table).appendTo(bytes));
    QVERIFY_THROWS_EXCEPTION(Failure, gateway::InsertWriter(rs, table, {u"OK"_qs, field}).appendTo(bytes));
    QCOMPARE(bytes, QByteArray());
    try {
        TDataModHttp::BuildInsertSql(rs, table);
    } catch (const Failure& e) {
        // The name is told, cut to what a message box holds.
        QVERIFY2(e.message().size() < 200, qPrintable(e.message().left(200)));
        QVERIFY(e.message().contains(u"不能寫入 SQL 敘述"_qs));
    }
}

// Given the columns, the writer writes those and nothing else the set holds, in their order.
void TestBuildInsertSql::onlyTheNamedColumns()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    defineSheetFields(rs, 50);
    rs.fieldDefs().add(u"TRN_CODE) SELECT 1 WHERE 1=0;DELETE FROM UNI_PAYTEMP;INSERT INTO X(A"_qs, FieldType::String,
                       10);
    rs.CreateDataSet();
    rs.Append();
    rs.FieldByName(u"STORE_ID").setAsString(u"S001"_qs);
    rs.FieldByName(u"OSURPLUS").setAsFloat(100);
    // Field 9 is the one added after the nine sheet fields. It holds a value under a name that
    // would be refused, yet the statement is written, because the column list does not name it.
    rs.Fields(9).setAsString(u"Y"_qs);
    QByteArray written;
    gateway::InsertWriter(rs, u"UNI_PAYTEMP"_qs, {u"STORE_ID"_qs, u"ACC_MONTH"_qs, u"OSURPLUS"_qs, u"TAMT"_qs})
        .appendTo(written);
    QCOMPARE(written,
             QByteArray("INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,OSURPLUS,TAMT) values('S001',NULL,100,0)\r\n"));
    // An unknown column already fails when the writer is made, before anything is appended.
    QVERIFY_THROWS_EXCEPTION(Failure, gateway::InsertWriter(rs, u"UNI_PAYTEMP"_qs, {u"NO_SUCH"_qs}));
}

void TestBuildInsertSql::queryUpperCase_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("sent");
    QTest::newRow("letters") << u"select * from customer where cust_id='s001'"_qs
                             << u"SELECT * FROM CUSTOMER WHERE CUST_ID='S001'"_qs;
    QTest::newRow("only a to z") << u"ßéäz許"_qs << u"ßéäZ許"_qs;
    QTest::newRow("fullwidth kept") << u"ａｂ"_qs << u"ａｂ"_qs;
}

void TestBuildInsertSql::queryUpperCase()
{
    QFETCH(QString, statement);
    QFETCH(QString, sent);
    QCOMPARE(gateway::upperCaseQuery(statement), sent);
}

void TestBuildInsertSql::valueFormatting_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("sent");
    // Undoes the doubling in the INSERT literal: 50% is written there as 50%% and becomes 50%
    // again.
    QTest::newRow("pair") << QByteArray("50%%") << QByteArray("50%");
    QTest::newRow("lone percent kept") << QByteArray("50%") << QByteArray("50%");
    // The signs are taken in pairs: two become one and the third stays, which leaves two.
    QTest::newRow("three") << QByteArray("%%%") << QByteArray("%%");
    QTest::newRow("directive kept") << QByteArray("%s%d") << QByteArray("%s%d");
    QTest::newRow("big5") << QByteArray("\xb3\x5c%%") << QByteArray("\xb3\x5c%");
}

void TestBuildInsertSql::valueFormatting()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, sent);
    QCOMPARE(gateway::formatValue(value), sent);
}

void TestBuildInsertSql::replyLines_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("lines");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("one") << u"success"_qs << u"success\r\n"_qs;
    // A CR with its LF counts as one break, not two, and the last line is given a break as well.
    QTest::newRow("mixed breaks") << u"a\nb\rc\r\nd"_qs << u"a\r\nb\r\nc\r\nd\r\n"_qs;
    QTest::newRow("nul ends") << u"ok\0success"_qs << u"ok\r\n"_qs;
    // Two breaks stay two: a reply that ends in a break gets no further one.
    QTest::newRow("empty lines") << u"\n\n"_qs << u"\r\n\r\n"_qs;
}

void TestBuildInsertSql::replyLines()
{
    QFETCH(QString, reply);
    QFETCH(QString, lines);
    QCOMPARE(gateway::normaliseReply(reply), lines);
}

QTEST_GUILESS_MAIN(TestBuildInsertSql)
#include "TestBuildInsertSql.moc"
