/*
 * Checks the conversions between numbers, text and Big5 bytes. Numbers are written in a short
 * general format and read back leniently, with 0 for text that is no number. The Big5 part encodes
 * and decodes a known byte sequence, expects a Failure where a character has no encoding or a lead
 * byte stands alone, and cuts text to a byte length without splitting a character.
 */
#include "Big5.h"
#include "Failure.h"
#include "NumberFormat.h"

#include <QTest>

using namespace platform;

class TestText : public QObject {
    Q_OBJECT
private slots:
    void generalFormat_data();
    void generalFormat();
    void numberFromText_data();
    void numberFromText();
    void big5RoundTrip();
    void big5Errors();
    void big5Cut_data();
    void big5Cut();
};

void TestText::generalFormat_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << u"0"_qs;
    QTest::newRow("integer") << 1000.0 << u"1000"_qs;
    QTest::newRow("fraction") << 50.5 << u"50.5"_qs;
    QTest::newRow("payable") << 949.5 << u"949.5"_qs;
    QTest::newRow("negative") << -150.0 << u"-150"_qs;
    // The last value written without an exponent on the small side: 0.0001 stays fixed, while
    // 0.00009 becomes 9E-5.
    QTest::newRow("smallest fixed") << 0.0001 << u"0.0001"_qs;
    QTest::newRow("below fixed") << 9e-5 << u"9E-5"_qs;
    QTest::newRow("small scientific") << 1.5e-5 << u"1.5E-5"_qs;
    QTest::newRow("1E15") << 1e15 << u"1E15"_qs;
    QTest::newRow("largest fixed") << 999999999999999.0 << u"999999999999999"_qs;
    // Rounding to 15 significant digits carries into a sixteenth digit, so the choice of notation
    // has to follow the rounding.
    QTest::newRow("rounds to 1E15") << 999999999999999.9 << u"1E15"_qs;
    // The sum is 0.30000000000000004 as a double, and 15 digits hide the tail.
    QTest::newRow("15 digits") << 0.1 + 0.2 << u"0.3"_qs;
    QTest::newRow("float noise") << 8.800000000000001 << u"8.8"_qs;
    QTest::newRow("negative scientific") << -1.25e20 << u"-1.25E20"_qs;
}

void TestText::generalFormat()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatGeneral(value), text);
}

void TestText::numberFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("integer") << u"1000"_qs << 1000.0;
    QTest::newRow("blanks") << u"  12.5 "_qs << 12.5;
    QTest::newRow("negative") << u"-3"_qs << -3.0;
    QTest::newRow("exponent") << u"1.5E-5"_qs << 1.5e-5;
    QTest::newRow("leading point") << u".5"_qs << 0.5;
    QTest::newRow("letters") << u"abc"_qs << 0.0;
    // A comma makes the whole text invalid. The result is 0, neither 1000 nor the leading 1.
    QTest::newRow("grouping") << u"1,000"_qs << 0.0;
    QTest::newRow("trailing junk") << u"12x"_qs << 0.0;
    QTest::newRow("only sign") << u"-"_qs << 0.0;
    QTest::newRow("fullwidth digits") << u"１２"_qs << 0.0;
}

void TestText::numberFromText()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // The qualifier is needed because the test method of the same name hides the function inside
    // the class.
    QCOMPARE(platform::numberFromText(text), value);
}

void TestText::big5RoundTrip()
{
    // Trail byte 0x5C (許功蓋), Windows additions (碁 €) and a user-defined character.
    const QString text = u"許功蓋碁€測試\uE000abc"_qs;
    const QByteArray bytes = big5::encode(text);
    QCOMPARE(bytes.toHex(' '), QByteArray("b3 5c a5 5c bb 5c f9 d6 a3 e1 b4 fa b8 d5 fa 40 61 62 63"));
    QCOMPARE(big5::decode(bytes), text);
    // Eight double-byte characters and three letters make 16 + 3 = 19 bytes.
    QCOMPARE(big5::byteLength(text), 19);
}

void TestText::big5Errors()
{
    // The length is given so that the array ends right at the lone lead byte.
    QVERIFY_THROWS_EXCEPTION(Failure, big5::decode(QByteArray("\xb3\x5c\xa5", 3))); // lead byte cut off
    QVERIFY_THROWS_EXCEPTION(Failure, big5::encode(u"a😀b"));
    QVERIFY_THROWS_EXCEPTION(Failure, big5::encode(u"한국어"));
    // Only the readable part is compared. What stands in for the cut byte is left open.
    QCOMPARE(big5::decodeLenient(QByteArray("ok\xa5", 3)).left(2), u"ok"_qs);
}

void TestText::big5Cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("cut");
    QTest::newRow("fits") << u"V01"_qs << 10 << u"V01"_qs;
    QTest::newRow("ascii cut") << u"ABCDEFGHIJKL"_qs << 10 << u"ABCDEFGHIJ"_qs;
    QTest::newRow("double byte whole") << u"許功蓋碁測"_qs << 10 << u"許功蓋碁測"_qs;
    // A and four characters take 9 bytes. The fifth would end at byte 11, past the 10 allowed.
    QTest::newRow("split dropped") << u"A許功蓋碁測"_qs << 10 << u"A許功蓋碁"_qs;
    // The first four characters take 2 + 1 + 2 + 1 = 6 bytes, and the next one needs two more
    // where one is left.
    QTest::newRow("mixed") << u"店A店B店C"_qs << 7 << u"店A店B"_qs;
}

void TestText::big5Cut()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QString, cut);
    QCOMPARE(big5::cutToBytes(text, size).toString(), cut);
}

QTEST_GUILESS_MAIN(TestText)
#include "TestText.moc"
