/*
 * Checks the reading and writing of XML data packets by sending bytes through loadDataPacket into
 * a RecordSet and, for the writer, a RecordSet through writeXmlPacket and back. Small builders
 * splice field attributes, values or row markup into a packet, and the tests compare the loaded
 * fields and the text of rowsOf() with what is expected. Refused input must raise a Failure; where
 * the message and the set are checked too, the message is the input itself and the set is left
 * closed. Another group loads one packet by two routes, as a stream and as a document tree, and
 * requires the same outcome.
 */
#include "Cp950.h"
#include "Cp950TrailByteCases.h"
#include "DataPacket.h"
#include "DraftFile.h"
#include "Failure.h"
#include "RecordSet.h"

#include "RecordSetChecks.h"
#include <QElapsedTimer>
#include <QStringDecoder>
#include <QStringEncoder>

#include <QTest>
#include <QXmlStreamReader>

#include <charconv>
#include <cstring>

using namespace platform;

namespace {

// Non-ASCII characters as numeric character references, as a packet without an encoding
// carries them.
QByteArray withReferences(const QString& text, bool hex)
{
    // The function can be given a whole packet, because markup is ASCII and passes through
    // unchanged. 許 (U+8A31) becomes "&#35377;" or, with hex set, "&#x8A31;".
    QByteArray out;
    // toUcs4() joins surrogate pairs, so 😀 yields the single reference 128512. Walking the UTF-16
    // units would write two surrogate references, which the reader refuses.
    for (char32_t c : text.toUcs4()) {
        // toUpper() touches the digits alone; the "x" in front must stay lower case, as XML knows
        // no "&#X".
        if (c < 0x80)
            out.append(char(c));
        else if (hex)
            out.append("&#x" + QByteArray::number(uint(c), 16).toUpper() + ';');
        else
            out.append("&#" + QByteArray::number(uint(c)) + ';');
    }
    return out;
}

// WriteBom puts the bytes FF FE in front. The refused case without a byte order mark relies on
// that and slices exactly two bytes off.
QByteArray utf16le(const QString& text)
{
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// One packet in Delphi's one-line form; the declaration is put in front by the callers.
const QString kBody =
    uR"(  <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/><FIELD attrname="NAME" fieldtype="string" WIDTH="30"/><FIELD attrname="NOTE" fieldtype="bin.hex" SUBTYPE="Text" WIDTH="100"/><FIELD attrname="PRICE" fieldtype="fixedFMT" DECIMALS="2" WIDTH="19"/></FIELDS><PARAMS LCID="1028"/></METADATA><ROWDATA><ROW ID="1" NAME="許功蓋碁 &amp; &lt;店&gt;" NOTE="行1&#13;&#10;行2" PRICE="12.50"/><ROW ID="2" NAME="Tom&apos;s &quot;A&quot;" PRICE="0.00"/></ROWDATA></DATAPACKET>)"_qs;

// The same packet as a hand-edited file: indented, comments, lower-case attribute names.
const QString kPretty = uR"(<?xml version="1.0" encoding="utf-8"?>
<!-- written by hand -->
<DATAPACKET Version="2.0">
  <METADATA>
    <FIELDS>
      <FIELD attrname="ID" fieldtype="I4"/>
      <FIELD attrname="N" fieldname="NAME" fieldtype="string" width="30"/>
      <FIELD attrname="NOTE" fieldtype="bin.hex" subtype="Text" width="100"/>
      <FIELD attrname="PRICE" fieldtype="fixedfmt" decimals="2" width="19"/>
    </FIELDS>
    <PARAMS/>
  </METADATA>
  <ROWDATA>
    <ROW PRICE="12.50" NOTE="行1&#xD;&#xA;行2" N="許功蓋碁 &amp; &lt;店&gt;" ID="1"/>
    <!-- the second row -->
    <ROW ID="2" N="Tom's &quot;A&quot;" PRICE="0.00"/>
  </ROWDATA>
</DATAPACKET>
)"_qs;

// The form rowsOf() gives: values joined by "|", and "~" for a null. The second row of both
// packets has no NOTE attribute, hence its "~"; the "&#13;&#10;" of the first row arrives as a
// real line break.
const QStringList kExpectedRows = {u"1|許功蓋碁 & <店>|行1\r\n行2|12.50"_qs, u"2|Tom's \"A\"|~|0.00"_qs};

// Names no encoding, so the reader has to tell from the bytes what they are. The tests put it in
// front of pure ASCII with references and of raw Big5.
const QByteArray kDelphiDeclaration = R"(<?xml version="1.0" standalone="yes"?>)";

// A packet with one field, declared UTF-8.
QByteArray oneFieldPacket(const QString& fieldAttributes, const QString& value)
{
    // The value goes into a double-quoted attribute as it stands, so callers write their own
    // references and a bare quote would end it. fieldAttributes may be empty, which gives a field
    // without a fieldtype.
    return (uR"(<?xml version="1.0" encoding="UTF-8"?><DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="V" )"_qs +
            fieldAttributes + uR"(/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW V=")"_qs + value +
            uR"("/></ROWDATA></DATAPACKET>)"_qs)
        .toUtf8();
}

// The argument is all that stands between the metadata and the closing root tag, the ROWDATA tags
// included. Callers can therefore leave ROWDATA out, give it twice or leave it unclosed.
QByteArray packetWithRows(const QByteArray& rows)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/><FIELD attrname="NAME" fieldtype="string" WIDTH="10"/></FIELDS><PARAMS/></METADATA>)" +
           rows + "</DATAPACKET>";
}

// Opens the set with one row, so that a later check for "closed and empty" proves that the load
// under test cleared it. On a fresh set that check would pass without any work done.
void loadSomething(RecordSet& rs)
{
    loadDataPacket(rs, packetWithRows(R"(<ROWDATA><ROW ID="1" NAME="x"/></ROWDATA>)"));
    QVERIFY(rs.Active());
}

// Looks at the definitions as well as the open state and the fields, so that nothing of an earlier
// packet can show through after a refused or empty load.
void verifyClosedAndEmpty(RecordSet& rs)
{
    QVERIFY(!rs.Active());
    QCOMPARE(rs.FieldCount(), 0);
    QCOMPARE(rs.fieldDefs().count(), 0);
}

} // namespace

// Qt Test pairs the slots by name: it runs x_data() first and then x() once for each row added
// there. QFETCH finds a column by its name and type, so both must agree with addColumn; a slot
// without a _data partner runs once.
class TestDataPacket : public QObject {
    Q_OBJECT
private slots:
    void sameTextFromEveryForm_data();
    void sameTextFromEveryForm();
    void otherDeclaredEncodings_data();
    void otherDeclaredEncodings();
    void fieldTypes_data();
    void fieldTypes();
    void floatsReadAsTheCLocaleReadsThem_data();
    void floatsReadAsTheCLocaleReadsThem();
    void cp950TrailByte5CRead_data();
    void cp950TrailByte5CRead();
    void cp950TrailByte5CWritten_data();
    void cp950TrailByte5CWritten();
    void fieldAttributes();
    void nullsRowStateAndDetails();
    void missingOrEmptyRowData();
    void emptyBytesCloseAndSucceed();
    void refused_data();
    void refused();
    void cutAtEveryOffsetRefused_data();
    void cutAtEveryOffsetRefused();
    void hostileInputStaysCheap();
    void streamedAsTree_data();
    void streamedAsTree();
    void sortSettingsApplyToLoadedRows();
    void writtenForm();
    void roundTrip_data();
    void roundTrip();
};

// The rows carry the same two records in different bytes and spellings. The "name" column exists
// for the last row alone, where the second field is called 許名 instead of NAME.
void TestDataPacket::sameTextFromEveryForm_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("name");
    const QString onePacket = QString::fromUtf8(kDelphiDeclaration) + kBody;
    const QString utf8Declared = uR"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"_qs + kBody;
    QTest::newRow("Delphi, references, no encoding") << withReferences(onePacket, false) << u"NAME"_qs;
    QTest::newRow("hex references") << withReferences(onePacket, true) << u"NAME"_qs;
    QTest::newRow("Delphi UTF-8") << utf8Declared.toUtf8() << u"NAME"_qs;
    QTest::newRow("pretty UTF-8") << kPretty.toUtf8() << u"NAME"_qs;
    // trimmed() takes off the two blanks kBody begins with, so the root element follows the byte
    // order mark directly.
    QTest::newRow("UTF-8 with BOM, no declaration") << "\xEF\xBB\xBF" + kBody.trimmed().toUtf8() << u"NAME"_qs;
    // XML's own rule for a packet that names no encoding is UTF-8. These bytes are not valid UTF-8
    // and have to be taken as code page 950 instead.
    QTest::newRow("raw Big5, no declaration") << cp950::encode(onePacket) << u"NAME"_qs;
    QTest::newRow("raw Big5 declared") << cp950::encode(uR"(<?xml version="1.0" encoding="big5"?>)"_qs + kBody)
                                       << u"NAME"_qs;
    QTest::newRow("raw windows-950 declared")
        << cp950::encode(uR"(<?xml version='1.0' encoding='windows-950'?>)"_qs + kBody) << u"NAME"_qs;
    // 33995 is 蓋 (U+84CB). Replacing its two bytes leaves raw Big5 characters on both sides of a
    // reference within one value.
    QTest::newRow("Big5 with references mixed in")
        << cp950::encode(onePacket).replace(cp950::encode(u"蓋"), "&#33995;") << u"NAME"_qs;
    QTest::newRow("UTF-16 with BOM") << utf16le(uR"(<?xml version="1.0" encoding="UTF-16"?>)"_qs + kBody) << u"NAME"_qs;
    // A Big5 field name whose trail byte is "\" (許): read as well.
    QString chineseName = onePacket;
    // The first replacement renames the field definition, the second the attribute in the rows.
    // They must change together: a row attribute that matches no field is passed over, and the
    // values would load as null.
    chineseName.replace(u"\"NAME\""_qs, u"\"許名\""_qs).replace(u" NAME="_qs, u" 許名="_qs);
    QTest::newRow("Big5 attribute name with trail byte 5C") << cp950::encode(chineseName) << u"許名"_qs;
}

// One set of expectations serves all forms, so a new row in the data function has to hold the same
// four fields and the same two records.
void TestDataPacket::sameTextFromEveryForm()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, name);
    RecordSet rs(u"CDS_USER"_qs);
    loadDataPacket(rs, packet);
    QVERIFY(rs.Active());
    QCOMPARE(rs.FieldCount(), 4);
    QCOMPARE(rs.Fields(0).DataType(), FieldType::Integer);
    // In the hand-edited packet the field has attrname "N" and fieldname "NAME". The field takes
    // its name from fieldname, while the rows still carry the value under attrname.
    QCOMPARE(rs.Fields(1).FieldName(), name);
    QCOMPARE(rs.Fields(1).DataType(), FieldType::String);
    QCOMPARE(rs.Fields(1).Size(), 30);
    QCOMPARE(rs.Fields(2).DataType(), FieldType::Memo);
    QCOMPARE(rs.Fields(3).DataType(), FieldType::FmtBcd);
    QCOMPARE(rs.Fields(3).def().decimals, 2);
    QCOMPARE(rs.Fields(3).Size(), 19);
    QCOMPARE(rowsOf(rs), kExpectedRows);
}

// Each text holds only characters its encoding can express, since the test stops when encoding
// loses one. The last row is there for the spelling "utf8" without a hyphen.
void TestDataPacket::otherDeclaredEncodings_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("text");
    QTest::newRow("windows-1252") << u"windows-1252"_qs << u"Café € “x”"_qs;
    QTest::newRow("ISO-8859-1") << u"ISO-8859-1"_qs << u"Café"_qs;
    QTest::newRow("GBK") << u"GBK"_qs << u"中文汉字"_qs;
    QTest::newRow("Shift_JIS") << u"Shift_JIS"_qs << u"日本語テキスト"_qs;
    QTest::newRow("UTF-8 spelled utf8") << u"utf8"_qs << u"許功蓋碁"_qs;
}

// The second field holds 許 as the reference 35377 whatever the encoding is. That shows references
// being resolved as Unicode numbers, also in ISO-8859-1, which has no such character.
void TestDataPacket::otherDeclaredEncodings()
{
    QFETCH(QString, encoding);
    QFETCH(QString, text);
    const QByteArray name = encoding.toLatin1();
    // Qt takes encodings such as GBK and Shift_JIS from ICU. On a Qt built without it the encoder
    // is not valid and the row fails here, before the reader is involved.
    QStringEncoder encoder(name.constData());
    QVERIFY(encoder.isValid());
    const QString packet =
        uR"(<?xml version="1.0" encoding="%1"?><DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="V" fieldtype="string"/><FIELD attrname="W" fieldtype="string"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW V="%2" W="&#35377;"/></ROWDATA></DATAPACKET>)"_qs
            .arg(encoding, text);
    // encode() returns a proxy, and the conversion runs when it is assigned to a QByteArray. With
    // "auto" here, hasError() in the next statement would be asked before anything had been
    // encoded.
    const QByteArray bytes = encoder.encode(packet);
    QVERIFY(!encoder.hasError());
    RecordSet rs(u"CDS_USER"_qs);
    loadDataPacket(rs, bytes);
    QCOMPARE(rowsOf(rs), QStringList{text + u"|許"_qs});
}

// The columns are the attributes of the FIELD element, the raw attribute value as written in the
// packet, the type expected, and the text AsString() has to give.
void TestDataPacket::fieldTypes_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QString>("text");

    // WIDTH is a description and no limit: the text of 15 characters loads whole into a field of
    // width 4, leading blanks included.
    QTest::newRow("string longer than its width")
        << uR"(fieldtype="string" WIDTH="4")"_qs << u"    NYSE market"_qs << FieldType::String << u"    NYSE market"_qs;
    QTest::newRow("string.uni") << uR"(fieldtype="string.uni" WIDTH="4")"_qs << u"名稱欄位"_qs << FieldType::String
                                << u"名稱欄位"_qs;
    QTest::newRow("i1") << uR"(fieldtype="i1")"_qs << u"-5"_qs << FieldType::SmallInt << u"-5"_qs;
    QTest::newRow("i2") << uR"(fieldtype="i2")"_qs << u"32767"_qs << FieldType::SmallInt << u"32767"_qs;
    QTest::newRow("i4 autoinc") << uR"(fieldtype="i4" readonly="true" SUBTYPE="Autoinc")"_qs << u"7"_qs
                                << FieldType::Integer << u"7"_qs;
    // Numbers drop the blanks around them, whereas strings keep theirs.
    QTest::newRow("i4 with blanks") << uR"(fieldtype="i4")"_qs << u" 42 "_qs << FieldType::Integer << u"42"_qs;
    // The value is 2^53 + 1. Passing through a double would turn it into 9007199254740992.
    QTest::newRow("i8 beyond double") << uR"(fieldtype="i8")"_qs << u"9007199254740993"_qs << FieldType::LargeInt
                                      << u"9007199254740993"_qs;
    // A negative number in an unsigned field wraps at the field's width: -1 + 256 = 255.
    QTest::newRow("ui1 written signed") << uR"(fieldtype="ui1")"_qs << u"-1"_qs << FieldType::Word << u"255"_qs;
    QTest::newRow("ui2") << uR"(fieldtype="ui2")"_qs << u"65535"_qs << FieldType::Word << u"65535"_qs;
    // Here the wrap is at 32 bits: -1 + 4294967296 = 4294967295. That is beyond a 32-bit signed
    // integer, so the field has to be LargeInt.
    QTest::newRow("ui4 written signed") << uR"(fieldtype="ui4")"_qs << u"-1"_qs << FieldType::LargeInt
                                        << u"4294967295"_qs;
    QTest::newRow("r8") << uR"(fieldtype="r8")"_qs << u"1234.25"_qs << FieldType::Float << u"1234.25"_qs;
    QTest::newRow("r8 exponent") << uR"(fieldtype="r8")"_qs << u"1.5E-5"_qs << FieldType::Float << u"1.5E-5"_qs;
    QTest::newRow("r4") << uR"(fieldtype="r4")"_qs << u"-3.5"_qs << FieldType::Float << u"-3.5"_qs;
    QTest::newRow("r10") << uR"(fieldtype="r10")"_qs << u"0.1"_qs << FieldType::Float << u"0.1"_qs;
    // The SUBTYPE decides: the same fieldtype "r8" without it gives Float.
    QTest::newRow("money") << uR"(fieldtype="r8" SUBTYPE="Money")"_qs << u"1449.5"_qs << FieldType::Currency
                           << u"1449.5"_qs;
    // Decimal numbers keep their text. Read through a double, "12.50" would come back as "12.5".
    QTest::newRow("fixed kept as written")
        << uR"(fieldtype="fixed" DECIMALS="2" WIDTH="19")"_qs << u"12.50"_qs << FieldType::Bcd << u"12.50"_qs;
    QTest::newRow("fixedFMT kept as written") << uR"(fieldtype="fixedFMT" DECIMALS="8" WIDTH="19")"_qs
                                              << u"1.00000000"_qs << FieldType::FmtBcd << u"1.00000000"_qs;
    QTest::newRow("boolean TRUE") << uR"(fieldtype="boolean")"_qs << u"TRUE"_qs << FieldType::Boolean << u"True"_qs;
    QTest::newRow("boolean False") << uR"(fieldtype="boolean")"_qs << u"False"_qs << FieldType::Boolean << u"False"_qs;
    QTest::newRow("date") << uR"(fieldtype="date")"_qs << u"19880412"_qs << FieldType::Date << u"1988/04/12"_qs;
    // Milliseconds follow the seconds without a separator, so "10:00:00000" is 00 seconds and 000
    // milliseconds. A zero fraction is left out of the text.
    QTest::newRow("time") << uR"(fieldtype="time")"_qs << u"10:00:00000"_qs << FieldType::Time << u"10:00:00"_qs;
    // "56123" splits into 56 seconds and 123 milliseconds.
    QTest::newRow("time with ms") << uR"(fieldtype="time")"_qs << u"13:45:56123"_qs << FieldType::Time
                                  << u"13:45:56.123"_qs;
    QTest::newRow("time without ms") << uR"(fieldtype="time")"_qs << u"13:45:56"_qs << FieldType::Time
                                     << u"13:45:56"_qs;
    QTest::newRow("dateTime") << uR"(fieldtype="dateTime")"_qs << u"19950202T01:05:03000"_qs << FieldType::DateTime
                              << u"1995/02/02 01:05:03"_qs;
    // A dateTime value may stop after the date. It then means midnight, and the text shows the
    // date alone.
    QTest::newRow("dateTime midnight") << uR"(fieldtype="dateTime")"_qs << u"19880418"_qs << FieldType::DateTime
                                       << u"1988/04/18"_qs;
    // The fieldtype is compared without regard to case; other packets write "dateTime".
    QTest::newRow("DATETIME upper case") << uR"(fieldtype="DATETIME")"_qs << u"20240531T13:45:56"_qs
                                         << FieldType::DateTime << u"2024/05/31 13:45:56"_qs;
    QTest::newRow("SQLdateTime") << uR"(fieldtype="SQLdateTime")"_qs << u"20240531T13:45:56789"_qs
                                 << FieldType::TimeStamp << u"2024/05/31 13:45:56.789"_qs;
    // Text that cannot be read as a date stays in the field as it is, where a bad integer or float
    // makes the whole packet refused.
    QTest::newRow("date not a date kept")
        << uR"(fieldtype="dateTime")"_qs << u"31-1-24 13:45:56"_qs << FieldType::DateTime << u"31-1-24 13:45:56"_qs;
    // Eight digits have the right shape, but the day does not exist. The value must not roll over
    // to 1 March.
    QTest::newRow("date 30 February kept")
        << uR"(fieldtype="date")"_qs << u"20240230"_qs << FieldType::Date << u"20240230"_qs;
    // Line breaks and tabs written as references survive. The same characters written raw in an
    // attribute turn into blanks, as the row for raw white space shows.
    QTest::newRow("memo") << uR"(fieldtype="bin.hex" SUBTYPE="Text" WIDTH="100")"_qs << u"a&#13;&#10;b&#9;c"_qs
                          << FieldType::Memo << u"a\r\nb\tc"_qs;
    QTest::newRow("wide memo, lower-case subtype")
        << uR"(fieldtype="bin.hex" subtype="WideText")"_qs << u"許"_qs << FieldType::Memo << u"許"_qs;
    // The content is Base64, and AsString() gives one character for each byte. The length of 4 has
    // to be passed to fromLatin1 because the first byte is zero and would end the literal.
    QTest::newRow("blob") << uR"(fieldtype="bin.hex" SUBTYPE="Binary" WIDTH="1")"_qs << u"AAEC/w=="_qs
                          << FieldType::Blob << QString::fromLatin1("\x00\x01\x02\xff", 4);
    // Line breaks inside the Base64 text are skipped; the result equals that of the unbroken text
    // above.
    QTest::newRow("graphics with line break")
        << uR"(fieldtype="bin.hex" SUBTYPE="Graphics")"_qs << u"AAEC&#13;&#10;/w=="_qs << FieldType::Blob
        << QString::fromLatin1("\x00\x01\x02\xff", 4);
    QTest::newRow("unknown type kept as text")
        << uR"(fieldtype="adt")"_qs << u"(1,2)"_qs << FieldType::Unknown << u"(1,2)"_qs;
    QTest::newRow("no fieldtype kept as text") << QString() << u"x"_qs << FieldType::Unknown << u"x"_qs;
    // A carriage return with its line feed counts as one line end, so "b\r\nc" gives "b c" with
    // one blank and not two.
    QTest::newRow("raw white space is a blank")
        << uR"(fieldtype="string")"_qs << u"a\tb\r\nc\nd"_qs << FieldType::String << u"a b c d"_qs;
    QTest::newRow("predefined entities") << uR"(fieldtype="string")"_qs << u"&lt;&gt;&amp;&quot;&apos;"_qs
                                         << FieldType::String << u"<>&\"'"_qs;
    // 0x1F600 and 128512 are the same character. Each reference becomes two UTF-16 units in the
    // QString.
    QTest::newRow("reference outside the BMP")
        << uR"(fieldtype="string")"_qs << u"&#x1F600;&#128512;"_qs << FieldType::String << u"😀😀"_qs;
    // XML 1.0 forbids this character even as a reference. The reader takes it because the writer
    // sends control characters this way.
    QTest::newRow("reference to a control character")
        << uR"(fieldtype="string")"_qs << u"&#1;"_qs << FieldType::String << u"\x01"_qs;
}

// The type and the text are both checked, since several types share one text form: "7" would look
// the same in a string field.
void TestDataPacket::fieldTypes()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(FieldType, type);
    QFETCH(QString, text);
    RecordSet rs(u"CDS_USER"_qs);
    loadDataPacket(rs, oneFieldPacket(field, value));
    QCOMPARE(rs.FieldCount(), 1);
    QCOMPARE(rs.Fields(0).DataType(), type);
    QCOMPARE(rs.RecordCount(), 1);
    // Text kept because it could not be interpreted counts as a value as well, and must not become
    // null.
    QVERIFY(!rs.Fields(0).IsNull());
    QCOMPARE(rs.Fields(0).AsString(), text);
}

// "accepted" false means that the load has to throw. The digit counts lie on both sides of what a
// double holds exactly: any 15-digit integer is below 2^53 (9007199254740992), while longer ones
// may need rounding.
void TestDataPacket::floatsReadAsTheCLocaleReadsThem_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("amount") << u"44212.24"_qs << true;
    QTest::newRow("tenth") << u"0.1"_qs << true;
    QTest::newRow("negative") << u"-2287.64"_qs << true;
    // Negative zero equals zero in a comparison with ==; only the comparison of bytes in the test
    // notices a lost sign.
    QTest::newRow("negative zero") << u"-0"_qs << true;
    QTest::newRow("negative zero with decimals") << u"-0.00"_qs << true;
    QTest::newRow("plus sign") << u"+2.5"_qs << true;
    QTest::newRow("leading zeros") << u"007.50"_qs << true;
    QTest::newRow("point last") << u"5."_qs << true;
    QTest::newRow("point first") << u".5"_qs << true;
    QTest::newRow("15 digits") << u"123456789012345"_qs << true;
    QTest::newRow("15 digits, 15 decimals") << u"0.123456789012345"_qs << true;
    QTest::newRow("15 digits with a point") << u"1234567.89012345"_qs << true;
    QTest::newRow("16 digits") << u"8.800000000000001"_qs << true;
    QTest::newRow("17 digits") << u"0.30000000000000004"_qs << true;
    // 12345678901234567890 is above the largest signed 64-bit integer (9223372036854775807), so
    // gathering the digits in one would overflow.
    QTest::newRow("20 digits") << u"12345678901234567890"_qs << true;
    QTest::newRow("exponent") << u"4.4E+3"_qs << true;
    QTest::newRow("two points") << u"1.2.3"_qs << false;
    QTest::newRow("point alone") << u"."_qs << false;
    QTest::newRow("sign alone") << u"-"_qs << false;
    // The point is the decimal separator whatever the user's locale is.
    QTest::newRow("decimal comma") << u"1,5"_qs << false;
    QTest::newRow("letters after") << u"12abc"_qs << false;
}

// Every float is the double a correctly rounding C-locale reader makes of its text, to the bit.
void TestDataPacket::floatsReadAsTheCLocaleReadsThem()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    RecordSet rs(u"CDS_USER"_qs);
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(Failure, loadDataPacket(rs, oneFieldPacket(uR"(fieldtype="r8")"_qs, value)));
        return;
    }
    loadDataPacket(rs, oneFieldPacket(uR"(fieldtype="r8")"_qs, value));
    const std::string text = value.toStdString();
    // std::from_chars takes a minus sign but no plus, so a leading "+" is stepped over. front()
    // needs a text that is not empty, which holds for all rows.
    const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
    double expected = 0;
    QVERIFY(std::from_chars(begin, text.data() + text.size(), expected).ec == std::errc());
    const double loaded = rs.Fields(0).AsFloat();
    // Bytes are compared to tell -0 from 0 and to catch an error in the last bit. The message
    // prints 17 significant digits, enough to tell any two different doubles apart.
    QVERIFY2(std::memcmp(&loaded, &expected, sizeof loaded) == 0,
             qPrintable(u"%1 read as %2"_qs.arg(value).arg(loaded, 0, 'g', 17)));
}

// Text whose code page 950 bytes hold the trail byte 0x5C, read from a packet of every form the
// gateway may send, by the stream and by the document tree, as a value and beside a field name
// that holds the byte as well.
void TestDataPacket::cp950TrailByte5CRead_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // %1 stands both in the definition and in the row, which keeps the two names equal. The
    // two-argument arg() fills all places in one pass, so a "%1" inside the text would not be
    // replaced again. The text is not escaped, so a case with markup characters would need
    // references.
    const auto packet = [](const QString& declaration, const QString& name, const QString& text) {
        return declaration +
               uR"(<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/><FIELD attrname="%1" fieldtype="string" WIDTH="20"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW ID="1" %1="%2"/></ROWDATA></DATAPACKET>)"_qs
                   .arg(name, text);
    };
    const QString undeclared = QString::fromLatin1(kDelphiDeclaration);
    const QString big5 = uR"(<?xml version="1.0" encoding="Big5"?>)"_qs;
    const QString utf8 = uR"(<?xml version="1.0" encoding="UTF-8"?>)"_qs;
    for (const Cp950TrailByteCase& c : cp950TrailByteCases()) {
        // newRow() returns a reference, which a lambda with a deduced return type would turn into
        // a copy, and QTestData cannot be copied. Hence the address here and the "*" at the calls.
        // The temporary name may go at once, as Qt keeps its own copy.
        const auto row = [&](const char* form) {
            return &QTest::newRow(qPrintable(QString::fromUtf8(c.name) + u", "_qs + QLatin1StringView(form)));
        };
        // Each case gives eight rows. The one with a comment in front of the root goes by the
        // document tree, the same bytes without it by the stream.
        const QString name = u"NAME"_qs, chinese = u"許功"_qs;
        *row("Big5 undeclared") << cp950::encode(packet(undeclared, name, c.text)) << name << c.text;
        *row("Big5 declared") << cp950::encode(packet(big5, name, c.text)) << name << c.text;
        *row("Big5, document tree") << cp950::encode(packet(undeclared + u"<!-- tree -->"_qs, name, c.text)) << name
                                    << c.text;
        *row("Big5, field name with 5C") << cp950::encode(packet(undeclared, chinese, c.text)) << chinese << c.text;
        *row("UTF-8") << packet(utf8, name, c.text).toUtf8() << name << c.text;
        *row("UTF-8, field name with 5C") << packet(utf8, chinese, c.text).toUtf8() << chinese << c.text;
        *row("references") << withReferences(packet(undeclared, name, c.text), false) << name << c.text;
        *row("UTF-16") << utf16le(packet(uR"(<?xml version="1.0" encoding="UTF-16"?>)"_qs, name, c.text)) << name
                       << c.text;
    }
}

// A reader that took the byte 5C for an escape, or looked for markup inside a two-byte character,
// would lose characters or end a value in the wrong place. Both show in the name or in the row
// text.
void TestDataPacket::cp950TrailByte5CRead()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, name);
    QFETCH(QString, text);
    RecordSet rs(u"CDS_USER"_qs);
    loadDataPacket(rs, packet);
    QCOMPARE(rs.FieldCount(), 2);
    QCOMPARE(rs.Fields(1).FieldName(), name);
    QCOMPARE(rowsOf(rs), QStringList{u"1|"_qs + text});
}

// Each case is written once in each of the three encodings the writer offers.
void TestDataPacket::cp950TrailByte5CWritten_data()
{
    QTest::addColumn<PacketEncoding>("encoding");
    QTest::addColumn<QString>("text");
    for (const Cp950TrailByteCase& c : cp950TrailByteCases()) {
        const auto row = [&](const char* form) {
            return &QTest::newRow(qPrintable(QString::fromUtf8(c.name) + u", "_qs + QLatin1StringView(form)));
        };
        *row("Big5") << PacketEncoding::Cp950 << c.text;
        *row("UTF-8") << PacketEncoding::Utf8 << c.text;
        *row("ASCII") << PacketEncoding::Ascii << c.text;
    }
}

// Written in code page 950 the bytes stand as they are, in values and in a field name; every
// form reads back to the same text.
void TestDataPacket::cp950TrailByte5CWritten()
{
    QFETCH(PacketEncoding, encoding);
    QFETCH(QString, text);
    RecordSet rs(u"ClientDataSet1"_qs);
    rs.fieldDefs().add(u"NAME"_qs, FieldType::String, 20);
    rs.fieldDefs().add(u"許功"_qs, FieldType::String, 20);
    rs.CreateDataSet();
    rs.Append();
    rs.Fields(0).setAsString(text);
    rs.Fields(1).setAsString(text);
    rs.Post();
    // Both fields hold the same text, so the test sees the byte in values under a plain name and
    // under a name that holds it too.
    const QByteArray packet = writeXmlPacket(rs, encoding);
    switch (encoding) {
    case PacketEncoding::Cp950: {
        const QByteArray bytes = cp950::encode(text);
        // The pattern runs from the blank before NAME to the end of the row, so it also fixes that
        // attributes follow the order of the fields and that nothing is put between them.
        QVERIFY(packet.contains(" NAME=\"" + bytes + "\" " + cp950::encode(u"許功") + "=\"" + bytes + "\"/>"));
        break;
    }
    case PacketEncoding::Utf8:
        QVERIFY(packet.contains(" NAME=\"" + text.toUtf8() + "\" 許功=\"" + text.toUtf8() + "\"/>"));
        break;
    // An attribute name cannot hold references, so in ASCII the second field has to travel under
    // another name. The pattern stops after the first value for that reason, and the name is
    // checked after reading back.
    case PacketEncoding::Ascii: QVERIFY(packet.contains(" NAME=\"" + withReferences(text, false) + "\" ")); break;
    }
    RecordSet back(u"ClientDataSet1"_qs);
    loadDataPacket(back, packet);
    QCOMPARE(back.Fields(1).FieldName(), u"許功"_qs);
    QCOMPARE(rowsOf(back), rowsOf(rs));
}

// Covers what a FIELD element can say beyond name and type, with attribute names and true/false
// values in mixed case: "Decimals", "Width", "width", "TRUE".
void TestDataPacket::fieldAttributes()
{
    // The delimiter "x" is needed: the text contains COUNT(*) followed by a quote, and that pair
    // would end a raw string without a delimiter.
    const QByteArray packet = R"x(<?xml version="1.0" encoding="UTF-8"?>
<DATAPACKET Version="2.0"><METADATA><FIELDS>
  <FIELD attrname="ID" fieldtype="i4" readonly="TRUE" required="true" SUBTYPE="Autoinc"/>
  <FIELD attrname="COUNT_1" fieldname="COUNT(*)" fieldtype="i4" required="false"/>
  <FIELD attrname="AMT" fieldtype="fixedFMT" Decimals="4" Width="12"><PARAM Name="x" Value="1"/></FIELD>
  <FIELD attrname="Lines" fieldtype="nested"><FIELDS><FIELD attrname="A" fieldtype="i4"/></FIELDS><PARAMS/></FIELD>
  <FIELD attrname="CODE" fieldtype="string" width="6" hidden="true" linkfield="true"/>
</FIELDS><PARAMS DEFAULT_ORDER="1" PRIMARY_KEY="1" LCID="1028"/></METADATA>
<ROWDATA><ROW ID="1" COUNT_1="3" AMT="1.2500" CODE="V01"><Lines><ROWLines A="9"/></Lines></ROW></ROWDATA></DATAPACKET>)x";
    RecordSet rs(u"ClientDataSet3"_qs);
    loadDataPacket(rs, packet);
    QCOMPARE(rs.FieldCount(), 4); // the nested detail is left out
    const FieldDef& id = rs.Fields(0).def();
    QVERIFY(id.readOnly && id.required);
    QCOMPARE(id.subtype, u"Autoinc"_qs);
    QVERIFY(rs.Fields(0).ReadOnly());
    // The row carries the value as COUNT_1, a legal XML name, while the program sees the column
    // name COUNT(*).
    QCOMPARE(rs.Fields(1).FieldName(), u"COUNT(*)"_qs);
    QVERIFY(!rs.Fields(1).def().required);
    QCOMPARE(rs.Fields(2).def().decimals, 4);
    QCOMPARE(rs.Fields(2).Size(), 12);
    // CODE is the fifth FIELD in the packet but has index 3, because the nested field takes no
    // index.
    QCOMPARE(rs.Fields(3).Size(), 6);
    QCOMPARE(rs.fieldDefs().count(), 4);
    QCOMPARE(rowsOf(rs), QStringList{u"1|3|1.2500|V01"_qs});
}

// Of the RowState values here, 1 and 2 leave the row out, while 4, 8, 64 and none at all keep it.
// So the state before an edit is dropped and the one after it stays: record 3 loads as "after". In
// the deleted row RowState comes last, so a row cannot be accepted before all its attributes are
// seen.
void TestDataPacket::nullsRowStateAndDetails()
{
    const QByteArray packet = packetWithRows(R"(<ROWDATA>
  <ROW RowState="4" ID="1" NAME=""/>
  <ROW ID="2"/>
  <ROW RowState="1" ID="3" NAME="before"/>
  <ROW RowState="8" ID="3" NAME="after"/>
  <ROW ID="4" NAME="deleted" RowState="2"/>
  <ROW ID="5" EXTRA="ignored" NAME="detail"><Lines><ROWLines A="1"><Deep/></ROWLines></Lines></ROW>
  <!-- a comment -->
  <OTHER ID="9"/>
  <ROW NAME="no id" RowState="64"/>
</ROWDATA>)");
    RecordSet rs(u"CDS_USER"_qs);
    loadDataPacket(rs, packet);
    // Record 1 has an empty NAME and ends in nothing, record 2 has no NAME and gives "~". Unknown
    // attributes, nested elements and elements other than ROW leave no trace, and a row without ID
    // loads with a null there.
    QCOMPARE(rowsOf(rs), (QStringList{u"1|"_qs, u"2|~"_qs, u"3|after"_qs, u"5|detail"_qs, u"~|no id"_qs}));
    rs.First();
    QVERIFY(!rs.FieldByName(u"NAME").IsNull()); // present and empty is not null
}

// A query without results is still a result: the set opens with its fields and no records, whether
// ROWDATA is absent, self-closed or holds only a line break.
void TestDataPacket::missingOrEmptyRowData()
{
    for (const QByteArray& rows : {QByteArray(), QByteArray("<ROWDATA/>"), QByteArray("<ROWDATA>\n</ROWDATA>")}) {
        RecordSet rs(u"CDS_USER"_qs);
        loadDataPacket(rs, packetWithRows(rows));
        QVERIFY(rs.Active());
        QCOMPARE(rs.FieldCount(), 2);
        QCOMPARE(rs.RecordCount(), 0);
    }
}

// Zero bytes are the one input without a packet that is no error. They close the set, while input
// of blanks alone is refused.
void TestDataPacket::emptyBytesCloseAndSucceed()
{
    RecordSet rs(u"CDS_USER"_qs);
    loadSomething(rs);
    loadDataPacket(rs, QByteArrayView());
    verifyClosedAndEmpty(rs);
}

// Many rows take a packet that loads and change one thing in it, so the refusal can only come from
// that change. A new case should do the same.
void TestDataPacket::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = packetWithRows(R"(<ROWDATA><ROW ID="1" NAME="x"/></ROWDATA>)");
    // The value is placed raw between the quotes, so that broken references and invalid bytes
    // reach the reader untouched.
    const auto withName = [](const QByteArray& value) {
        return packetWithRows(R"(<ROWDATA><ROW ID="1" NAME=")" + value + R"("/></ROWDATA>)");
    };
    QTest::newRow("plain text") << QByteArray("Access denied for user");
    QTest::newRow("blanks only") << QByteArray("  \r\n");
    QTest::newRow("lower-case result") << QByteArray("<result>ORA-00942: table or view does not exist</result>");
    QTest::newRow("HTML error page") << QByteArray("<html><body><h1>500</h1></body></html>");
    QTest::newRow("Big5 error text") << cp950::encode(u"錯誤: 許功蓋"_qs);
    QTest::newRow("document type with entity")
        << QByteArray(R"(<?xml version="1.0"?><!DOCTYPE DATAPACKET [<!ENTITY e "x">]>)") +
               good.mid(good.indexOf("<DATAPACKET"));
    // The entities multiply by ten at each step: 10 characters, then 100, then 1000. The expansion
    // is small on purpose, as the test is about the refusal and not about running out of memory.
    QTest::newRow("billion laughs")
        << QByteArray(
               R"(<?xml version="1.0"?><!DOCTYPE DATAPACKET [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>)") +
               withName("&c;").mid(good.indexOf("<DATAPACKET"));
    // Puts the document type right behind the XML declaration, where XML allows it, and the given
    // text into NAME.
    const auto withDoctype = [&](const QByteArray& doctype, const QByteArray& name) {
        return QByteArray(withName(name)).replace("?>", "?>" + doctype);
    };
    // A document type is refused for being there, even when it declares nothing and the rest is a
    // good packet.
    QTest::newRow("document type without declarations") << withDoctype("<!DOCTYPE DATAPACKET>", "x");
    QTest::newRow("external entity") << withDoctype(
        R"(<!DOCTYPE DATAPACKET [<!ENTITY e SYSTEM "file:///etc/passwd">]>)", "&e;");
    QTest::newRow("parameter entity") << withDoctype(R"(<!DOCTYPE DATAPACKET [<!ENTITY % p "<!ENTITY e 'x'>"> %p;]>)",
                                                     "&e;");
    QTest::newRow("entity declared outside a document type") << withDoctype(R"(<!ENTITY e "x">)", "&e;");
    QTest::newRow("document type inside the packet")
        << packetWithRows(R"(<!DOCTYPE ROWDATA><ROWDATA><ROW ID="1"/></ROWDATA>)");
    // These tags are balanced and well formed; what is missing is any field. Deep nesting by
    // itself is accepted inside a row, as hostileInputStaysCheap shows.
    QTest::newRow("nesting 10,000 deep") << QByteArray("<DATAPACKET>").repeated(10000) +
                                                QByteArray("</DATAPACKET>").repeated(10000);
    QTest::newRow("nesting 10,000 deep in a row, never closed")
        << packetWithRows(R"(<ROWDATA><ROW ID="1">)" + QByteArray("<D>").repeated(10000) + "</ROW></ROWDATA>");
    const QByteArray tenMegabytes(10 << 20, 'x');
    QTest::newRow("10 MB attribute never closed") << packetWithRows(R"(<ROWDATA><ROW ID="1" NAME=")" + tenMegabytes);
    QTest::newRow("10 MB attribute in no packet") << R"(<DATAPACKET Version=")" + tenMegabytes + R"("/>)";
    // XML defines five named entities, and the HTML name "nbsp" is not among them.
    QTest::newRow("undeclared entity") << withName("&nbsp;");
    QTest::newRow("stray ampersand") << withName("Tom & Jerry");
    QTest::newRow("reference without semicolon") << withName("&#35377");
    QTest::newRow("reference to NUL") << withName("&#0;");
    // One above the last Unicode character, U+10FFFF.
    QTest::newRow("reference beyond Unicode") << withName("&#x110000;");
    QTest::newRow("reference to a surrogate") << withName("&#xD800;");
    QTest::newRow("raw control character") << withName("a\x01z");
    // The length is given because the literal would otherwise end at its zero byte, and the case
    // would test a plain "a".
    QTest::newRow("NUL in a value") << withName(QByteArray("a\0z", 3));
    QTest::newRow("Big5 bytes declared UTF-8") << withName(cp950::encode(u"許功蓋"));
    // C0 AF is a two-byte spelling of "/" (2F), which UTF-8 forbids because one byte is enough.
    QTest::newRow("overlong UTF-8") << withName("\xC0\xAF");
    // Without the declaration the bytes are read as code page 950. There 30 cannot follow a lead
    // byte, as trail bytes start at 40. The copy of "good" is needed because replace() changes its
    // object.
    QTest::newRow("invalid Big5 trail byte") << QByteArray(good)
                                                    .replace(R"(<?xml version="1.0" encoding="UTF-8"?>)", "")
                                                    .replace("NAME=\"x\"", "NAME=\"\xA4\x30\"");
    // The byte after A4 is the closing quote. A decoder that took the two as a pair would swallow
    // the quote and run on into the markup.
    QTest::newRow("Big5 lead byte at the end of a value")
        << QByteArray(good)
               .replace(R"(<?xml version="1.0" encoding="UTF-8"?>)", "")
               .replace("NAME=\"x\"", "NAME=\"x\xA4\"");
    QTest::newRow("invalid UTF-8 in an attribute name")
        << QByteArray(good).replace(R"(NAME="x")", "NAME=\"x\" N\xFF\xFEX=\"y\"");
    QTest::newRow("invalid UTF-8 in an element name") << QByteArray(good).replace("<ROWDATA>", "<ROWDATA><X\xC0\xAF/>");
    // ED A0 80 spells the surrogate D800. Comments carry no data, yet their bytes have to be valid
    // as well.
    QTest::newRow("invalid UTF-8 in a comment")
        << QByteArray(good).replace("<ROWDATA>", "<!-- \xED\xA0\x80 --><ROWDATA>");
    QTest::newRow("invalid Big5 in a comment") << QByteArray(good)
                                                      .replace(R"(<?xml version="1.0" encoding="UTF-8"?>)", "")
                                                      .replace("<ROWDATA>", "<!-- \xA4\x30 --><ROWDATA>");
    QTest::newRow("invalid Big5 in an attribute name") << QByteArray(good)
                                                              .replace(R"(<?xml version="1.0" encoding="UTF-8"?>)", "")
                                                              .replace(R"(NAME="x")", "NAME=\"x\" N\xA4\x30=\"y\"");
    // A declaration that names another encoding than the bytes are in.
    QTest::newRow("UTF-8 text declared Big5")
        << QByteArray(withName(u"中文€"_qs.toUtf8())).replace(R"(encoding="UTF-8")", R"(encoding="Big5")");
    // The bytes stay plain ASCII while the declaration promises two bytes per character.
    QTest::newRow("UTF-8 text declared UTF-16") << QByteArray(good).replace("UTF-8", "UTF-16");
    QTest::newRow("UTF-8 with BOM declared Big5")
        << "\xEF\xBB\xBF" + QByteArray(good).replace(R"(encoding="UTF-8")", R"(encoding="Big5")");
    // The converted text still says "UTF-8" in its declaration, so the byte order mark and the
    // declaration contradict each other.
    QTest::newRow("UTF-16 with BOM declared UTF-8") << utf16le(QString::fromUtf8(good));
    QTest::newRow("UTF-16 without BOM declared UTF-8") << utf16le(QString::fromUtf8(good)).sliced(2);
    QTest::newRow("unknown encoding") << QByteArray(good).replace("UTF-8", "x-no-such-encoding");
    QTest::newRow("invalid in a declared single-byte encoding")
        << QByteArray(good).replace("UTF-8", "US-ASCII").replace("NAME=\"x\"", "NAME=\"\xE9\"");
    QTest::newRow("declaration not ended") << QByteArray(R"(<?xml version="1.0" encoding="UTF-8")");
    QTest::newRow("declaration cannot be read") << QByteArray(good).replace(R"(encoding="UTF-8")", "encoding=UTF-8");
    QTest::newRow("no fields") << QByteArray(
        R"(<DATAPACKET Version="2.0"><METADATA><FIELDS></FIELDS></METADATA><ROWDATA/></DATAPACKET>)");
    QTest::newRow("no metadata") << QByteArray(R"(<DATAPACKET Version="2.0"><ROWDATA/></DATAPACKET>)");
    QTest::newRow("field without attrname") << QByteArray(good).replace(R"(attrname="ID" )", "");
    // Field names are compared without regard to case, so "id" collides with the first field "ID".
    QTest::newRow("two fields of one name") << QByteArray(good).replace(R"(attrname="NAME")", R"(attrname="id")");
    QTest::newRow("integer that is no number") << QByteArray(good).replace(R"(ID="1")", R"(ID="12a")");
    // Twenty nines exceed 9223372036854775807, the largest signed 64-bit value; the number must
    // not wrap.
    QTest::newRow("integer beyond 64 bits") << QByteArray(good).replace(R"(ID="1")", R"(ID="99999999999999999999")");
    QTest::newRow("text before the root") << "Warning: x" + good;
    QTest::newRow("text after the root") << good + "trailing";
    QTest::newRow("two roots") << good + "<DATAPACKET/>";
    // The length is needed because of the zero bytes inside; 20 counts the 19 characters written
    // and the zero that ends the literal.
    QTest::newRow("damaged draft") << QByteArray("\x89ZDF\r\n\x1A\n\x01\x00\x01\x00garbage", 20);
}

// The set is filled first, so the last check shows that a refusal also clears what was there
// before.
void TestDataPacket::refused()
{
    QFETCH(QByteArray, bytes);
    RecordSet rs(u"CDS_USER"_qs);
    loadSomething(rs);
    // The message is the complete input, decoded as code page 950 with tolerance for bad bytes. A
    // server's plain-text error thus reaches the user in its own words, and the rule is the same
    // for a damaged packet of 10 MB.
    QCOMPARE(failureOf([&] { loadDataPacket(rs, bytes); }), cp950::decodeLenient(bytes));
    verifyClosedAndEmpty(rs);
}

// The packets mix multi-byte characters, an entity, blanks after the declaration and, in the last
// one, comments, so the cuts fall inside each of these.
void TestDataPacket::cutAtEveryOffsetRefused_data()
{
    QTest::addColumn<QByteArray>("packet");
    const QString body =
        uR"(<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/><FIELD attrname="NAME" fieldtype="string" WIDTH="10"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW ID="1" NAME="許功蓋&amp;"/><ROW ID="22"/></ROWDATA></DATAPACKET>)"_qs;
    QTest::newRow("UTF-8") << (uR"(<?xml version="1.0" encoding="UTF-8"?>  )"_qs + body).toUtf8();
    QTest::newRow("raw Big5") << cp950::encode(uR"(<?xml version="1.0" standalone="yes"?>  )"_qs + body);
    // trimmed() is essential: with the final line break kept, the longest cut would remove only
    // that and leave a complete packet, which loads.
    QTest::newRow("pretty") << kPretty.trimmed().toUtf8();
}

// A download that broke off must not pass for a shorter result. The whole packet is loaded first,
// to prove that nothing but the cut causes the refusals.
void TestDataPacket::cutAtEveryOffsetRefused()
{
    QFETCH(QByteArray, packet);
    RecordSet rs(u"CDS_USER"_qs);
    loadDataPacket(rs, packet);
    QVERIFY(rs.Active());
    // Starts at 1 because a cut of length 0 is the empty input, which succeeds.
    for (qsizetype n = 1; n < packet.size(); ++n) {
        const QByteArray cut = packet.left(n);
        // Filled again on each pass, since the cut before has left the set closed.
        loadSomething(rs);
        QVERIFY2(failureOf([&] { loadDataPacket(rs, cut); }) == cp950::decodeLenient(cut),
                 qPrintable(u"cut at %1"_qs.arg(n)));
        verifyClosedAndEmpty(rs);
    }
}

// Each input is large enough that recursion by level, repeated scanning or repeated copying would
// show as a crash or as a run beyond the time limit. One timer covers all loads together.
void TestDataPacket::hostileInputStaysCheap()
{
    QElapsedTimer timer;
    timer.start();
    RecordSet rs(u"CDS_USER"_qs);

    // Deep nesting inside a row is a detail nobody reads; at the top it is no packet.
    const int depth = 200000;
    const QByteArray deep = QByteArray("<D>").repeated(depth) + QByteArray("</D>").repeated(depth);
    loadDataPacket(rs, packetWithRows(R"(<ROWDATA><ROW ID="1">)" + deep + "</ROW></ROWDATA>"));
    QCOMPARE(rs.RecordCount(), 1);
    // The same depth, but the root is no DATAPACKET. The third input leaves all levels open as
    // well.
    const QByteArray deepRoot = QByteArray("<A>").repeated(depth) + QByteArray("</A>").repeated(depth);
    QVERIFY_THROWS_EXCEPTION(Failure, loadDataPacket(rs, deepRoot));
    QVERIFY_THROWS_EXCEPTION(Failure, loadDataPacket(rs, QByteArray("<A>").repeated(depth)));

    // Huge values load whole, in linear time.
    const QByteArray huge(16 << 20, 'x');
    loadDataPacket(rs, packetWithRows(R"(<ROWDATA><ROW ID="1" NAME=")" + huge + R"("/></ROWDATA>)"));
    // All 16,777,216 bytes must arrive, although the field is declared with WIDTH 10.
    QCOMPARE(rs.FieldByName(u"NAME").asUtf8().size(), std::size_t(huge.size()));
    // Five bytes of input shrink to one character: 5,242,880 bytes of references give 1,048,576
    // ampersands.
    loadDataPacket(rs, packetWithRows(R"(<ROWDATA><ROW ID="1" NAME=")" + QByteArray("&amp;").repeated(1 << 20) +
                                      R"("/></ROWDATA>)"));
    QCOMPARE(rs.FieldByName(u"NAME").asUtf8().size(), std::size_t(1 << 20));
    const QByteArray chinese = cp950::encode(u"許功蓋碁").repeated(1 << 20);
    loadDataPacket(rs, QByteArray(packetWithRows(R"(<ROWDATA><ROW ID="1" NAME=")" + chinese + R"("/></ROWDATA>)"))
                           .replace(R"(<?xml version="1.0" encoding="UTF-8"?>)", ""));
    // Four characters repeated 1,048,576 times make 4,194,304. The declaration was removed so that
    // the bytes, two for each character, are read as code page 950.
    QCOMPARE(rs.FieldByName(u"NAME").AsString().size(), 4 << 20);
    // No semicolon ends any of these. If each ampersand searched the rest of the value for one,
    // the work would grow with the square of the length.
    const QByteArray ampersands(8 << 20, '&');
    QVERIFY_THROWS_EXCEPTION(Failure, loadDataPacket(rs, packetWithRows(R"(<ROWDATA><ROW ID="1" NAME=")" + ampersands +
                                                                        R"("/></ROWDATA>)")));
    const QByteArray unclosed = packetWithRows(R"(<ROWDATA><ROW ID="1" NAME=")" + huge);
    QVERIFY_THROWS_EXCEPTION(Failure, loadDataPacket(rs, unclosed));
    // Generous: only a blow-up (quadratic work, expansion) would come near it.
    QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
}

// The rows do not say whether a packet is good. They only have to be treated alike by both routes,
// so odd and malformed packets belong here as much as good ones.
void TestDataPacket::streamedAsTree_data()
{
    QTest::addColumn<QByteArray>("packet");
    const auto rows = [](const QByteArray& r) { return packetWithRows(r); };
    // Ends inside the open ROWDATA element; the rows built on it add their own closing tags. It
    // has no declaration, so raw Big5 can follow.
    const QByteArray undeclared = QByteArray(
        R"(<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/><FIELD attrname="NAME" fieldtype="string" WIDTH="10"/></FIELDS></METADATA><ROWDATA>)");
    QTest::newRow("one-line packet, UTF-8") << (uR"(<?xml version="1.0" encoding="UTF-8"?>)"_qs + kBody).toUtf8();
    QTest::newRow("one-line packet, raw Big5") << cp950::encode(QString::fromLatin1(kDelphiDeclaration) + kBody);
    QTest::newRow("undeclared Big5 names")
        << undeclared +
               cp950::encode(uR"(<ROW ID="1" NAME="許功蓋"/><ROW ID="2" NAME="碁峰&amp;"/></ROWDATA></DATAPACKET>)"_qs);
    // XML forbids an attribute given twice, and the stream meets the second NAME only after it has
    // seen the first.
    QTest::newRow("attributes out of order, repeated, unknown")
        << rows(R"(<ROWDATA><ROW NAME="a" ID="1" NAME="b" X="?"/><ROW X="1" ID="2"/></ROWDATA>)");
    // Varies the spelling of RowState: lower case, blanks around the number, given twice, and no
    // number at all.
    QTest::newRow("stale rows") << rows(
        R"(<ROWDATA><ROW RowState="4" ID="1"/><ROW ID="2" rowstate=" 8 "/><ROW ID="3" RowState="1" RowState="x"/><ROW ID="4" RowState="x"/></ROWDATA>)");
    QTest::newRow("stale row with a bad value after") << rows(R"(<ROWDATA><ROW RowState="4" ID="x"/></ROWDATA>)");
    // Mixes both kinds of quotes, blanks around "=", a tab between name and attributes, and a raw
    // line end inside a value.
    QTest::newRow("references, raw line ends, quotes and blanks")
        << rows("<ROWDATA><ROW ID = '5' NAME=\"a&#x8A31;&lt;\r\n\tz\"/><ROW\tNAME='\"&apos;' ID=\"6\" /></ROWDATA>");
    // A scan for the next ">" would end the tag inside this value; the quotes have to be
    // respected.
    QTest::newRow("markup characters in values") << rows(R"(<ROWDATA><ROW ID="1" NAME="a<b>c/>"/></ROWDATA>)");
    // ROW also appears here below other elements, so the depth matters and not the name alone.
    QTest::newRow("other elements and details") << rows(
        R"(<ROWDATA><X A="1"><ROW ID="9"/></X><ROW ID="1"><DETAIL ID="7"><ROW ID="8"/></DETAIL></ROW><row ID="2"></row ></ROWDATA>)");
    QTest::newRow("no rows") << rows("<ROWDATA/>");
    QTest::newRow("no ROWDATA") << rows("");
    QTest::newRow("second ROWDATA") << rows(R"(<ROWDATA><ROW ID="1"/></ROWDATA><ROWDATA><ROW ID="2"/></ROWDATA>)");
    QTest::newRow("second METADATA") << rows(
        R"(<METADATA><FIELDS><FIELD attrname="Z" fieldtype="i4"/></FIELDS></METADATA><ROWDATA><ROW ID="1" Z="3"/></ROWDATA>)");
    // The stream comes to the rows before it knows any field, while a tree can be searched in any
    // order.
    QTest::newRow("ROWDATA before METADATA") << QByteArray(
        R"(<DATAPACKET><ROWDATA><ROW ID="1"/></ROWDATA><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/></FIELDS></METADATA></DATAPACKET>)");
    QTest::newRow("second FIELDS, names in lower case") << QByteArray(
        R"(<datapacket><metadata><fields><field attrname="ID" fieldtype="i4"/></fields><fields><field attrname="Q" fieldtype="i4"/></fields></metadata><rowdata><row ID="4" Q="5"/></rowdata></datapacket>)");
    QTest::newRow("METADATA without FIELDS") << QByteArray(
        R"(<DATAPACKET><METADATA><PARAMS/></METADATA><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4"/></FIELDS></METADATA></DATAPACKET>)");
    QTest::newRow("names with colon, dash and dot") << QByteArray(
        R"(<DATAPACKET a:b="1"><METADATA><FIELDS><FIELD attrname="A.B-C:D" fieldtype="string"/></FIELDS></METADATA><ROWDATA><ROW A.B-C:D="x"/></ROWDATA></DATAPACKET>)");
    // Cuts the template just before the end of METADATA to slip in a PARAMS element whose bytes
    // are of interest only to the decoder.
    QTest::newRow("Chinese in an element the reader passes over")
        << undeclared.left(undeclared.indexOf("</METADATA>")) +
               cp950::encode(uR"(<PARAMS NOTE="許功蓋"/></METADATA><ROWDATA><ROW ID="1"/></ROWDATA></DATAPACKET>)"_qs);
    QTest::newRow("invalid Big5 in an element the reader passes over")
        << undeclared.left(undeclared.indexOf("</METADATA>")) +
               "<PARAMS NOTE=\"\xA4\x30\"/></METADATA><ROWDATA/></DATAPACKET>";
    QTest::newRow("invalid UTF-8 in an attribute the reader passes over")
        << rows("<ROWDATA><ROW ID=\"1\" X=\"\xED\xA0\x80\"/></ROWDATA>");
    QTest::newRow("Chinese field names, raw Big5") << cp950::encode(
        uR"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="許" fieldtype="string"/><FIELD attrname="功能" fieldtype="i4"/></FIELDS></METADATA><ROWDATA><ROW 許="蓋" 功能="2"/></ROWDATA></DATAPACKET>)"_qs);
    QTest::newRow("Chinese field names, UTF-8")
        << uR"(<?xml version="1.0" encoding="UTF-8"?><DATAPACKET><METADATA><FIELDS><FIELD attrname="許" fieldtype="string"/></FIELDS></METADATA><ROWDATA><ROW 許="蓋"/></ROWDATA></DATAPACKET>)"_qs
               .toUtf8();
    // The first row is good, so the stream may already have taken it when the second one fails.
    QTest::newRow("value that is no number") << rows(R"(<ROWDATA><ROW ID="1"/><ROW ID="1.5"/></ROWDATA>)");
    QTest::newRow("attributes not set apart") << rows(R"(<ROWDATA><ROW ID="1"NAME="x"/></ROWDATA>)");
    QTest::newRow("end tag of another case") << rows(R"(<ROWDATA><ROW ID="1"></Row></ROWDATA>)");
    QTest::newRow("text in a row") << rows(R"(<ROWDATA><ROW ID="1">text</ROW></ROWDATA>)");
    QTest::newRow("unquoted value") << rows(R"(<ROWDATA><ROW ID=1/></ROWDATA>)");
    QTest::newRow("second root") << rows("<ROWDATA/>") + "<DATAPACKET/>";
    QTest::newRow("deep details") << rows(R"(<ROWDATA><ROW ID="1">)" + QByteArray("<D>").repeated(100) +
                                          QByteArray("</D>").repeated(100) + "</ROW></ROWDATA>");
}

// A packet read as it streams in gives what the document tree gives: the same fields and rows,
// or a refusal. A comment in front of the root makes the reader take the tree.
void TestDataPacket::streamedAsTree()
{
    QFETCH(QByteArray, packet);
    // Finds the root by its first letter in either case. The search works on bytes and fails for
    // UTF-16 packets, where a zero byte follows the "<"; such a row would stop at the check below.
    const qsizetype root = packet.indexOf("<D") >= 0 ? packet.indexOf("<D") : packet.indexOf("<d");
    QVERIFY(root >= 0);
    const QByteArray viaTree = packet.left(root) + "<!-- tree -->" + packet.mid(root);
    // Each load gets a fresh set. On a refusal "contents" stays empty, so two refusals compare as
    // equal. encodeDraft() turns the whole set into bytes, which compares fields and rows in one
    // step.
    const auto load = [](const QByteArray& bytes, QByteArray& contents) {
        RecordSet rs(u"CDS_USER"_qs);
        try {
            loadDataPacket(rs, bytes);
        } catch (const Failure&) {
            return false;
        }
        contents = encodeDraft(rs);
        return true;
    };
    QByteArray streamed, tree;
    const bool streamedOk = load(packet, streamed);
    QCOMPARE(streamedOk, load(viaTree, tree));
    QCOMPARE(streamed, tree);
}

// The sort field is named while the set is closed and has no such field yet. Loading must keep the
// setting and apply it: the names c, a, b arrive as records 1, 2, 3 and are read as 2, 3, 1.
void TestDataPacket::sortSettingsApplyToLoadedRows()
{
    RecordSet rs(u"ClientDataSet3"_qs);
    rs.setIndexFieldNames(u"NAME"_qs);
    loadDataPacket(
        rs, packetWithRows(R"(<ROWDATA><ROW ID="1" NAME="c"/><ROW ID="2" NAME="a"/><ROW ID="3" NAME="b"/></ROWDATA>)"));
    QCOMPARE(rowsOf(rs), (QStringList{u"2|a"_qs, u"3|b"_qs, u"1|c"_qs}));
    QCOMPARE(rs.IndexFieldNames(), u"NAME"_qs);
}

// Fixes the output byte for byte, including the two blanks after the declaration and the order of
// the attributes. A change in the writer that still reads back well would show here.
void TestDataPacket::writtenForm()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    // A set that has not been opened has nothing to write, and that is a failure and not an empty
    // packet.
    QVERIFY_THROWS_EXCEPTION(Failure, writeXmlPacket(rs));
    rs.fieldDefs().add(u"CODE"_qs, FieldType::String, 10);
    rs.fieldDefs().add(u"AMT"_qs, FieldType::Float);
    // Filled in by hand because the short form of add() used above passes only name, type and
    // size.
    FieldDef price;
    price.name = u"PRICE"_qs;
    price.type = FieldType::FmtBcd;
    price.size = 19;
    price.decimals = 2;
    price.required = true;
    rs.fieldDefs().add(price);
    rs.CreateDataSet();
    QCOMPARE(
        writeXmlPacket(rs),
        QByteArray(
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>  <DATAPACKET Version="2.0"><METADATA><FIELDS>)"
            R"(<FIELD attrname="CODE" fieldtype="string" WIDTH="10"/><FIELD attrname="AMT" fieldtype="r8"/>)"
            R"(<FIELD attrname="PRICE" fieldtype="fixedFMT" required="true" DECIMALS="2" WIDTH="19"/>)"
            R"(</FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>)"));
    // PRICE stays null in this record and is left out of its row, although the field is marked as
    // required. The next Append() posts the record.
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(u"V'01"_qs);
    rs.FieldByName(u"AMT").setAsFloat(100000);
    rs.Append();
    rs.FieldByName(u"CODE").setAsString(u"<&>\""_qs);
    // The sum is not the double 0.3. It takes all 17 digits, 0.30000000000000004, to read the same
    // bits back, while 100000 is written without exponent or decimals.
    rs.FieldByName(u"AMT").setAsFloat(0.1 + 0.2);
    rs.FieldByName(u"PRICE").setAsString(u"12.50"_qs); // still pending: writing posts it
    const QByteArray written = writeXmlPacket(rs, PacketEncoding::Ascii);
    QCOMPARE(rs.State(), DataSetState::Browse);
    const QByteArray rows = written.mid(written.indexOf("<ROWDATA>"));
    QCOMPARE(
        rows,
        QByteArray(
            R"(<ROWDATA><ROW CODE="V&apos;01" AMT="100000"/>)"
            R"(<ROW CODE="&lt;&amp;&gt;&quot;" AMT="0.30000000000000004" PRICE="12.50"/></ROWDATA></DATAPACKET>)"));
    // The ASCII form names no encoding, unlike the default form checked above; its bytes mean the
    // same in UTF-8 and Big5.
    QVERIFY(written.startsWith(R"(<?xml version="1.0" standalone="yes"?>  <DATAPACKET)"));
}

void TestDataPacket::roundTrip_data()
{
    QTest::addColumn<PacketEncoding>("encoding");
    QTest::newRow("UTF-8") << PacketEncoding::Utf8;
    QTest::newRow("Big5") << PacketEncoding::Cp950;
    QTest::newRow("ASCII") << PacketEncoding::Ascii;
}

// One record has a value in each field and a second one has nulls, empty strings and extremes. The
// packet is checked by its bytes, by Qt's own XML reader and by loading it into a second set,
// whose definitions and rows must equal the first.
void TestDataPacket::roundTrip()
{
    QFETCH(PacketEncoding, encoding);
    RecordSet rs(u"ClientDataSet1"_qs);
    // The parts of a field definition that differ from field to field. A size of 0 stands for a
    // type without a width or a string that states none.
    struct Def {
        QString name;
        FieldType type;
        int size;
        QString subtype;
    };
    // "COUNT(*)" is no legal XML attribute name and 名稱 is not ASCII, so the writer may need other
    // attribute names, yet both must come back unchanged. The order matters: the values and the
    // indexes 15 to 17 below refer to it.
    const std::vector<Def> defs = {
        {u"NAME"_qs, FieldType::String, 40, QString()},     {u"名稱"_qs, FieldType::String, 0, QString()},
        {u"COUNT(*)"_qs, FieldType::Integer, 0, QString()}, {u"F3"_qs, FieldType::SmallInt, 0, QString()},
        {u"BIG"_qs, FieldType::LargeInt, 0, QString()},     {u"W"_qs, FieldType::Word, 0, QString()},
        {u"AMT"_qs, FieldType::Float, 0, QString()},        {u"CUR"_qs, FieldType::Currency, 0, QString()},
        {u"BCD"_qs, FieldType::Bcd, 19, QString()},         {u"FMT"_qs, FieldType::FmtBcd, 19, QString()},
        {u"OK"_qs, FieldType::Boolean, 0, QString()},       {u"D"_qs, FieldType::Date, 0, QString()},
        {u"T"_qs, FieldType::Time, 0, QString()},           {u"DT"_qs, FieldType::DateTime, 0, QString()},
        {u"TS"_qs, FieldType::TimeStamp, 0, QString()},     {u"MEMO"_qs, FieldType::Memo, 100, u"Text"_qs},
        {u"PIC"_qs, FieldType::Blob, 0, u"Graphics"_qs},    {u"GUID"_qs, FieldType::String, 38, u"Guid"_qs},
    };
    for (const Def& d : defs) {
        FieldDef def;
        def.name = d.name;
        def.type = d.type;
        def.size = d.size;
        def.subtype = d.subtype;
        def.decimals = d.type == FieldType::FmtBcd || d.type == FieldType::Bcd ? 2 : 0;
        def.readOnly = d.name == u"BIG"_qs;
        def.required = d.name == u"NAME"_qs;
        rs.fieldDefs().add(def);
    }
    rs.CreateDataSet();
    // The loop that fills the record sets each field in turn, this one included.
    rs.FieldByName(u"BIG").setReadOnly(false); // the definition stays read-only
    // One value for each definition, in the same order. Among them are the smallest 32-bit and
    // 64-bit integers, a number with eight decimals in a field that declares two, and 1899/12/30,
    // day zero of Delphi's dates, which must not be taken for null.
    const QStringList values = {u"許功蓋碁 € & < > \" ' end"_qs,
                                u"😀 한국 中文"_qs,
                                u"-2147483648"_qs,
                                u"-7"_qs,
                                u"-9223372036854775808"_qs,
                                u"65535"_qs,
                                u"8.8"_qs,
                                u"1449.5"_qs,
                                u"-0.01"_qs,
                                u"1.00000000"_qs,
                                u"True"_qs,
                                u"2024/02/29"_qs,
                                u"23:59:59.999"_qs,
                                u"2024/05/31 13:45:56"_qs,
                                u"1899/12/30"_qs,
                                u"行1\r\n行2\tTAB end"_qs,
                                QString::fromLatin1("\x00\x01\xfe\xff", 4),
                                u"{0F7A9C10-1D2B-4C5D-8E9F-A0B1C2D3E4F5}"_qs};
    rs.Append();
    for (int f = 0; f < rs.FieldCount(); ++f)
        rs.Fields(f).setAsString(values[f]);
    rs.Post();
    rs.Append(); // nulls and empty strings
    rs.FieldByName(u"NAME").setAsString(QString());
    rs.FieldByName(u"MEMO").setAsString(QString());
    rs.FieldByName(u"PIC").setAsString(QString());
    rs.FieldByName(u"AMT").setAsFloat(1e300);
    // Text that is no date has to survive writing as well as reading.
    rs.FieldByName(u"D").setAsString(u"not a date"_qs);
    rs.Post();

    const QByteArray packet = writeXmlPacket(rs, encoding);
    if (encoding == PacketEncoding::Ascii)
        QVERIFY(std::all_of(packet.begin(), packet.end(), [](char c) { return uchar(c) < 0x80; }));
    if (encoding == PacketEncoding::Cp950) {
        // Qt's decoder judges the bytes independently of cp950. The text is assigned to a QString
        // first, because only that runs the decoding which hasError() reports on.
        QStringDecoder decoder("Big5");
        const QString text = decoder.decode(packet);
        QVERIFY(!decoder.hasError());
        // Big5 has neither the emoji nor Korean letters, so these become references (한 is 54620, 국
        // is 44397) while 中文 stays raw in the same value.
        QVERIFY(text.contains(u" 名稱=\"&#128512; &#54620;&#44397; 中文\""_qs));
    }
    // Another XML reader takes it as a well-formed document with the same memo text.
    QXmlStreamReader xml(packet);
    QString memo;
    while (!xml.atEnd()) {
        // The isEmpty() condition keeps the memo of the first row; the second row's empty one
        // would otherwise replace it.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"ROW" && memo.isEmpty())
            memo = xml.attributes().value(u"MEMO"_qs).toString();
    }
    // atEnd() also becomes true on an error, so a packet broken halfway ends the loop quietly and
    // is noticed only here.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // values[15] holds a line break and a tab. An XML reader turns raw ones in attributes into
    // blanks, so equality proves that they were written as references.
    QCOMPARE(memo, values[15]);

    RecordSet back(u"ClientDataSet1"_qs);
    loadDataPacket(back, packet);
    QCOMPARE(back.FieldCount(), rs.FieldCount());
    for (int f = 0; f < rs.FieldCount(); ++f) {
        const FieldDef& a = rs.Fields(f).def();
        const FieldDef& b = back.Fields(f).def();
        QCOMPARE(b.name, a.name);
        QCOMPARE(b.type, a.type);
        QCOMPARE(b.size, a.size);
        QCOMPARE(b.decimals, a.decimals);
        QCOMPARE(b.required, a.required);
        QCOMPARE(b.readOnly, a.readOnly);
    }
    // Indexes 16 and 17 are PIC and GUID in the list of definitions. The subtype has to come back
    // for a string as well as for a blob.
    QCOMPARE(back.Fields(16).def().subtype, u"Graphics"_qs);
    QCOMPARE(back.Fields(17).def().subtype, u"Guid"_qs);
    QCOMPARE(rowsOf(back), rowsOf(rs));

    // Control characters travel as references, which this reader takes back (XML 1.0 readers
    // in general refuse them).
    rs.First();
    rs.Edit();
    // The literal is split because \x takes all hexadecimal digits that follow: "\x01b" would be
    // the one character 1B, and "\x1fc" the character 1FC.
    rs.FieldByName(u"MEMO").setAsString(u"a\x01"
                                        u"b\x1f"
                                        u"c"_qs);
    rs.Post();
    // "back" still holds the first packet; loading again has to replace its contents and not add
    // to them.
    loadDataPacket(back, writeXmlPacket(rs, encoding));
    QCOMPARE(rowsOf(back), rowsOf(rs));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDataPacket)
#include "TestDataPacket.moc"
