/*
 * Checks the conversion of numbers to text and back, and of text to code page 950 and back. The
 * number tests compare fixed rows, then hold formatGeneral and its shortcut numberFromGeneralText
 * against printf's rounding, over chosen values and a long pseudo-random run. The code page tests
 * go from chosen texts to loops over the byte pairs and the characters of the basic plane, with
 * Qt's Big5 converter and the gateway's code list as the references. Functions that throw Failure
 * and functions that report how far they came are held to the same results.
 */
#include "Cp950.h"
#include "Cp950TrailByteCases.h"
#include "Failure.h"
#include "NumberFormat.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

using namespace platform;

namespace {

// Comparing bit patterns is stricter than ==: it tells -0.0 from 0.0 and lets a NaN equal itself.
// memcpy is the well-defined way to read them.
std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The value printf's "%.14e" rounds to: the rounding the general format is defined by.
double printfRounded(double value)
{
    // One digit before the point and 14 after it make 15 significant digits. The longest result,
    // with sign and a three-digit exponent, is 22 characters, so the buffer has ample room.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    return std::strtod(buf, nullptr);
}

// What the general format promises for a finite value, and what the shortcut must give:
// the text reads back as printf's 15 digits (as 0 when they are beyond a double), and the
// shortcut as that text.
bool generalFormatHolds(double value, QString& why)
{
    const QString text = formatGeneral(value);
    const double fromText = numberFromText(text);
    // Rounding to 15 digits can lead past the largest double, where strtod returns infinity; the
    // general text then has to read back as 0.
    const double rounded = std::isfinite(printfRounded(value)) ? printfRounded(value) : 0.0;
    // Zeros and values that are not finite are left out, as printf keeps the sign of -0.0 and
    // spells out infinity and NaN, while the general format writes 0 for infinity and NaN. The
    // shortcut is still compared for them below.
    if (std::isfinite(value) && value != 0 && bits(fromText) != bits(rounded)) {
        why =
            u"%1 reads back as %2, printf rounds to %3"_qs.arg(text).arg(fromText, 0, 'g', 17).arg(rounded, 0, 'g', 17);
        return false;
    }
    if (bits(numberFromGeneralText(value)) != bits(fromText)) {
        why = u"shortcut gives %1 for %2, the text reads %3"_qs.arg(numberFromGeneralText(value), 0, 'g', 17)
                  .arg(text)
                  .arg(fromText, 0, 'g', 17);
        return false;
    }
    return true;
}

} // namespace

class TestText : public QObject {
    Q_OBJECT
private slots:
    void generalFormat_data();
    void generalFormat();
    void amountFormat_data();
    void amountFormat();
    void numberFromText_data();
    void numberFromText();
    void numberFromGeneralText_data();
    void numberFromGeneralText();
    void numberFromGeneralTextSweep();
    void cp950TrailByte5C_data();
    void cp950TrailByte5C();
    void cp950Errors();
    void cp950TablesMatchConverter();
    void cp950Cut_data();
    void cp950Cut();
    void cp950DecodablePart_data();
    void cp950DecodablePart();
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
    QTest::newRow("smallest fixed") << 0.0001 << u"0.0001"_qs;
    QTest::newRow("below fixed") << 9e-5 << u"9E-5"_qs;
    QTest::newRow("small scientific") << 1.5e-5 << u"1.5E-5"_qs;
    QTest::newRow("1E15") << 1e15 << u"1E15"_qs;
    QTest::newRow("largest fixed") << 999999999999999.0 << u"999999999999999"_qs;
    // The choice between fixed and scientific falls after rounding: this value is below 1E15 but
    // its 15 digits round up to it, while 999999999999999 in the row above stays fixed.
    QTest::newRow("rounds to 1E15") << 999999999999999.9 << u"1E15"_qs;
    QTest::newRow("15 digits") << 0.1 + 0.2 << u"0.3"_qs;
    QTest::newRow("float noise") << 8.800000000000001 << u"8.8"_qs;
    QTest::newRow("negative scientific") << -1.25e20 << u"-1.25E20"_qs;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << u"0"_qs;
    QTest::newRow("negative infinity") << -std::numeric_limits<double>::infinity() << u"0"_qs;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << u"0"_qs;
}

void TestText::generalFormat()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatGeneral(value), text);
}

void TestText::amountFormat_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << u"0"_qs;
    QTest::newRow("under a thousand") << 999.0 << u"999"_qs;
    QTest::newRow("thousands") << 12500.0 << u"12,500"_qs;
    QTest::newRow("cents") << 1234.5 << u"1,234.50"_qs;
    QTest::newRow("negative") << -70.0 << u"-70"_qs;
    QTest::newRow("negative cents") << -1234567.89 << u"-1,234,567.89"_qs;
    QTest::newRow("under one") << 0.5 << u"0.50"_qs;
    // The double nearest 1.005 lies slightly below it, about 1.00499999999999989, so rounding the
    // binary value would give 1.00. The expected 1.01 requires rounding from the decimal digits.
    QTest::newRow("half a cent up") << 1.005 << u"1.01"_qs;
    QTest::newRow("carry into thousands") << 999.995 << u"1,000"_qs;
    // Less than half a cent, yet not nothing: all its digits.
    QTest::newRow("below a cent") << 0.004 << u"0.004"_qs;
    QTest::newRow("below a cent, negative") << -0.004 << u"-0.004"_qs;
    QTest::newRow("scientific small") << 4e-5 << u"0.00004"_qs;
    QTest::newRow("scientific small, negative") << -1.25e-7 << u"-0.000000125"_qs;
    QTest::newRow("half a cent") << 0.005 << u"0.01"_qs;
    // Digits beyond the cents are dropped once a cent remains; only amounts that would round to
    // nothing, such as 0.004, keep them all.
    QTest::newRow("a cent and less") << 0.014 << u"0.01"_qs;
    QTest::newRow("float noise") << 0.1 + 0.2 << u"0.30"_qs;
    QTest::newRow("largest fixed") << 999999999999999.0 << u"999,999,999,999,999"_qs;
    QTest::newRow("1E15") << 1e15 << u"1E15"_qs;
    // Not finite: no amount, written 0 as in the general format.
    QTest::newRow("infinity") << -std::numeric_limits<double>::infinity() << u"0"_qs;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << u"0"_qs;
}

void TestText::amountFormat()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatAmount(value), text);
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
    // Grouping commas are refused, so amount text does not read back: formatAmount writes 999.995
    // as "1,000", and that text gives 0 here.
    QTest::newRow("grouping") << u"1,000"_qs << 0.0;
    QTest::newRow("trailing junk") << u"12x"_qs << 0.0;
    QTest::newRow("only sign") << u"-"_qs << 0.0;
    // Beyond a double: no number; below its least: 0.
    QTest::newRow("overflow") << u"1e999"_qs << 0.0;
    QTest::newRow("negative overflow") << u"-1E400"_qs << 0.0;
    QTest::newRow("underflow") << u"1e-999"_qs << 0.0;
    QTest::newRow("spelled infinity") << u"inf"_qs << 0.0;
    // A Chinese input method types full-width forms.
    QTest::newRow("fullwidth digits") << u"１２"_qs << 12.0;
    QTest::newRow("fullwidth point and minus") << u"－１２．５"_qs << -12.5;
    QTest::newRow("fullwidth blank around") << u"\u3000８"_qs << 8.0;
    QTest::newRow("fullwidth letters") << u"１２ａ"_qs << 0.0;
}

void TestText::numberFromText()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // The qualifier is needed, since inside the class the plain name finds this test slot.
    // QCOMPARE accepts doubles that differ slightly, so exact bits are left to generalFormatHolds.
    QCOMPARE(platform::numberFromText(text), value);
}

void TestText::numberFromGeneralText_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("negative infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("whole") << 12500.0;
    QTest::newRow("cents") << 12345.67;
    // In binary, 0.29 * 100 gives 28.999999999999996, so a shortcut that multiplies by 100 and
    // expects a whole number must not cut it down to 28.
    QTest::newRow("cents off by a bit when multiplied") << 0.29;
    QTest::newRow("negative cents") << -1234.05;
    QTest::newRow("half a cent") << 0.005;
    QTest::newRow("largest with cents") << 99999999999.99;
    QTest::newRow("beyond 1E13 with cents") << 12345678901234.56;
    QTest::newRow("payable") << 3300.5 - 0.01;
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2;
    QTest::newRow("one third") << 1.0 / 3;
    QTest::newRow("two thirds, negative") << -2.0 / 3;
    QTest::newRow("largest 15-digit whole") << 999999999999999.0;
    QTest::newRow("rounds up to 1E15") << 999999999999999.9;
    QTest::newRow("tie at the 16th digit") << 1000000000000000.5;
    QTest::newRow("odd tie at the 16th digit") << 1000000000000001.5;
    QTest::newRow("2^60") << 1152921504606846976.0;
    QTest::newRow("17 digits") << 0.30000000000000004;
    QTest::newRow("below fixed") << 0.000123456789012345678;
    QTest::newRow("large, 15 digits") << 9.99999999999999e22;
    QTest::newRow("large, rounds up") << 9.999999999999999e22;
    // Fifteen digits give 2.2250738585072E-308, slightly less than DBL_MIN itself, so the result
    // drops into the subnormal range.
    QTest::newRow("smallest normal") << DBL_MIN;
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
    QTest::newRow("subnormal") << 1.2345678901234567e-310;
    // Fifteen digits give 1.79769313486232E308, more than a double can hold, so both the text and
    // the shortcut must yield 0. The next row ends in 231 instead and stays finite.
    QTest::newRow("largest, rounds past it") << DBL_MAX;
    QTest::newRow("near largest, 15 digits") << 1.79769313486231e308;
    QTest::newRow("negative near largest") << -1.7976931348623e308;
}

void TestText::numberFromGeneralText()
{
    QFETCH(double, value);
    QString why;
    QVERIFY2(generalFormatHolds(value, why), qPrintable(why));
}

void TestText::numberFromGeneralTextSweep()
{
    // Amounts with cents, arbitrary bit patterns and decimals of every magnitude.
    std::mt19937_64 random(950);
    std::uniform_int_distribution<std::int64_t> cents(-10'000'000'000, 10'000'000'000);
    std::uniform_int_distribution<int> exponent(-320, 308);
    QString why;
    for (int i = 0; i < 100000; ++i) {
        const double amount = double(cents(random)) / 100;
        double pattern;
        const std::uint64_t b = random();
        // Any 64 bits may come up here, so NaN, infinities and subnormals are among the values
        // tried.
        std::memcpy(&pattern, &b, sizeof pattern);
        // The shift leaves 53 random bits, which a double holds exactly; divided by 2^53 they give
        // a fraction from 0 up to but not including 1. The power of ten then spreads it down into
        // the subnormals.
        const double scaled = double(random() >> 11) / 9007199254740992.0 * std::pow(10.0, exponent(random));
        // Thirds have digits without end, and the factor 1e-7 moves amounts towards the border
        // between fixed and scientific text.
        for (double value : {amount, pattern, scaled, amount / 3, amount * 1e-7})
            QVERIFY2(generalFormatHolds(value, why), qPrintable(why));
    }
}

void TestText::cp950TrailByte5C_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    for (const Cp950TrailByteCase& c : cp950TrailByteCases())
        QTest::newRow(c.name) << c.text << c.bytes;
}

// Every way text becomes code page 950 and back keeps the trail byte 0x5C inside its character.
void TestText::cp950TrailByte5C()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::string utf8 = text.toStdString();
    const std::string_view raw(bytes.constData(), std::size_t(bytes.size()));

    // Bytes are compared as spaced hex so that a failed row prints readable codes.
    QCOMPARE(cp950::encode(text).toHex(' '), bytes.toHex(' '));
    QCOMPARE(cp950::decode(bytes), text);
    QCOMPARE(cp950::decodeLenient(bytes), text);
    QCOMPARE(cp950::byteLength(text), bytes.size());
    QCOMPARE(cp950::encodeUtf8(utf8).toHex(' '), bytes.toHex(' '));
    QCOMPARE(cp950::decodeToUtf8(raw), utf8);

    // The byte forms append to what out holds.
    std::string out = "x";
    QVERIFY(cp950::appendDecoded(out, raw));
    QCOMPARE(out, "x" + utf8);
    out = "x";
    // The return value counts the UTF-8 bytes taken from the input, not the code page 950 bytes
    // written, so equality with utf8.size() means the whole text was converted.
    QCOMPARE(cp950::appendEncoded(out, utf8), utf8.size());
    QCOMPARE(out, "x" + std::string(raw));
    QVERIFY(cp950::isValid(raw));

    // Cut at every byte count: whole characters only, as many as fit.
    for (int limit = 0; limit <= bytes.size() + 1; ++limit) {
        // For 許功 (B3 5C A5 5C) a limit of 3 must give 許 alone: two bytes fit, and one more
        // character would make four. The check on first(cut.size() + 1) below proves that the cut
        // is the longest possible and not merely short enough.
        const QStringView cut = cp950::cutToBytes(text, limit);
        const QByteArray cutBytes = cp950::encode(cut);
        QVERIFY2(bytes.startsWith(cutBytes) && cutBytes.size() <= limit, qPrintable(QString::number(limit)));
        if (cut.size() < text.size())
            QVERIFY2(cp950::encode(text.first(cut.size() + 1)).size() > limit, qPrintable(QString::number(limit)));
        QCOMPARE(cp950::byteLength(cut), cutBytes.size());
    }
}

void TestText::cp950Errors()
{
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::decode(QByteArray("\xb3\x5c\xa5", 3))); // lead byte cut off
    // The user-defined areas and 0xFF: Windows maps them, the gateway refuses them.
    for (const char* code : {"\xfa\x40", "\xfe\xfe", "\x81\x40", "\xa0\xfe", "\xa3\xc0", "\xff"})
        QVERIFY2(!cp950::isValid(code), code);
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::encode(u"廠商\uE000"));
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::encode(u"\uF8F8"));
    // The message names the character and shows a line of the text, however long.
    try {
        // The bad character follows 1 + 1000000 others, so the message has to count from one to
        // say 1000002.
        cp950::encode(u"許"_qs + QString(1000000, u'名') + u"Ā"_qs);
        QFAIL("encoded");
    } catch (const Failure& e) {
        QVERIFY2(e.message().contains(u"character 1000002"_qs) && e.message().contains(u"U+0100"_qs),
                 qPrintable(e.message()));
        QVERIFY(e.message().size() < 300);
    }
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::decodeToUtf8("\xb3\x5c\xa5"));
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::encode(u"a😀b"));
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::encode(u"한국어"));
    // 0xB3 is a continuation byte in UTF-8 and cannot begin a character.
    QVERIFY_THROWS_EXCEPTION(Failure, cp950::encodeUtf8("\xb3\x5c")); // no UTF-8
    // Lenient decoding does not throw on the cut-off lead byte. What it puts in its place is left
    // open here; only the text before it is checked.
    QCOMPARE(cp950::decodeLenient(QByteArray("ok\xa5", 3)).left(2), u"ok"_qs);

    // The byte forms stop where the text stops being theirs, keeping what came before.
    std::string out;
    QVERIFY(!cp950::appendDecoded(out, "\xb3\x5c\xa5"));
    QCOMPARE(out, u"許"_qs.toStdString());
    QVERIFY(!cp950::isValid("\xb3\x5c\xa5"));
    QVERIFY(!cp950::isValid("\xa4\x30")); // no trail byte
    out.clear();
    // 許 takes three bytes in UTF-8, so 3 is the offset of the character that stopped the
    // conversion. 功 after it could be written but must not be, or the output would have a gap.
    QCOMPARE(cp950::appendEncoded(out, u"許😀功"_qs.toStdString()), std::size_t(3));
    QCOMPARE(out, std::string("\xb3\x5c"));
    out.clear();
    QCOMPARE(cp950::appendEncoded(out, "a\xb3\x5c"), std::size_t(1));
    QCOMPARE(out, std::string("a"));
}

namespace {

// Both ends belong to the range. A code is a single byte as it stands or a pair as lead << 8 |
// trail, such as 0xB35C for B3 5C.
struct CodeRange {
    unsigned first;
    unsigned last;
};

// The list the gateway checks requests against.
constexpr CodeRange kGatewayCodes[] = {
#include "Cp950Codes.inc"
};

// Ranges compare codes as plain numbers, so one that runs across a lead byte's whole row also
// covers trail values such as 0x7F that no character has. The trail byte is therefore checked
// before the list is searched.
bool gatewayTakes(unsigned code)
{
    const unsigned trail = code & 0xFF;
    if (code > 0xFF && !((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE)))
        return false;
    return std::any_of(std::begin(kGatewayCodes), std::end(kGatewayCodes),
                       [&](const CodeRange& r) { return code >= r.first && code <= r.last; });
}

// Whether every byte sequence of the bytes is a code of the list.
bool gatewayTakesAll(QByteArrayView bytes)
{
    // Bytes 0x81 to 0xFE start a pair and others stand alone, so B3 5C 41 is read as 0xB35C and
    // then 0x41. The end is tested before the next byte is touched, so a lead byte at the end is
    // refused. Without uchar, bytes from 0x80 up could turn negative and give wrong codes. Empty
    // input passes.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned c = uchar(bytes[i]);
        if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 == bytes.size() || !gatewayTakes(c << 8 | uchar(bytes[i + 1])))
                return false;
            ++i;
        } else if (!gatewayTakes(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Text is converted through tables taken from the converter: over every single byte, every
// lead and trail byte pair and every character, a code is a character exactly when the list the
// gateway reads holds it, and then it is the converter's own.
void TestText::cp950TablesMatchConverter()
{
    // Stateless makes a cut-off pair an error instead of holding it for a next call. decode() does
    // its work when the result is assigned to the string, so hasError() must be asked only after
    // that.
    const auto viaConverter = [](QByteArrayView bytes, QString& text) {
        QStringDecoder decoder("Big5", QStringConverter::Flag::Stateless);
        text = decoder.decode(bytes);
        return !decoder.hasError();
    };
    // Turns the exception into a bool to match viaConverter. On failure text keeps what it held
    // before, so it may be compared only after true.
    const auto viaTables = [](QByteArrayView bytes, QString& text) {
        try {
            text = cp950::decode(bytes);
            return true;
        } catch (const Failure&) {
            return false;
        }
    };
    QString expected, actual;
    int characters = 0;
    int userDefined = 0;
    for (unsigned first = 0x80; first <= 0xFF; ++first) {
        // 'A' is 0x41, itself a valid trail byte, so a first byte from 0x81 to 0xFE is tried as a
        // pair with it, while 0x80 and 0xFF are tried as single bytes with a letter after them.
        const char single[] = {char(first), 'A'};
        const bool ok = viaConverter(QByteArrayView(single, 2), expected) && gatewayTakesAll(QByteArrayView(single, 2));
        QCOMPARE(viaTables(QByteArrayView(single, 2), actual), ok);
        if (ok)
            QCOMPARE(actual, expected);
        for (unsigned second = 0; second <= 0xFF; ++second) {
            // Letters on both sides show that a bad pair does not damage or swallow its neighbours
            // unnoticed, and that conversion goes on correctly after a good one.
            const char pair[] = {'a', char(first), char(second), 'z'};
            const bool converterOk = viaConverter(QByteArrayView(pair, 4), expected);
            const bool pairOk = converterOk && gatewayTakesAll(QByteArrayView(pair, 4));
            // Every code of the list is one of the converter's.
            QVERIFY2(converterOk || !gatewayTakesAll(QByteArrayView(pair, 4)),
                     qPrintable(QString::number(first << 8 | second, 16)));
            QVERIFY2(viaTables(QByteArrayView(pair, 4), actual) == pairOk,
                     qPrintable(QString::number(first << 8 | second, 16)));
            const std::string_view raw(pair, 4);
            std::string utf8;
            QCOMPARE(cp950::appendDecoded(utf8, raw), pairOk);
            QCOMPARE(cp950::isValid(raw), pairOk);
            if (!pairOk) {
                // Counts pairs that the converter maps into the private use area, U+E000 to
                // U+F8FF, and the gateway's list refuses. The size is tested first, so index 1
                // exists.
                userDefined += converterOk && expected.size() == 3 && expected[1].unicode() >= 0xE000 &&
                               expected[1].unicode() <= 0xF8FF;
                continue;
            }
            QCOMPARE(actual, expected);
            QCOMPARE(utf8, expected.toStdString());
            characters += expected.size() == 3;
        }
    }
    // The loop would also pass if the references and the tables refused nearly everything; these
    // two floors rule that out.
    QVERIFY(characters > 13000);
    QVERIFY(userDefined > 5000);

    for (char32_t u = 0x80; u < 0x10000; ++u) {
        const QString text = u"a"_qs + QChar(char16_t(u)) + u"z"_qs;
        QStringEncoder encoder("Big5", QStringConverter::Flag::Stateless);
        // The type has to be QByteArray and not auto: encode() converts on assignment, and
        // hasError() in the next line depends on that having happened.
        const QByteArray bytes = encoder.encode(text);
        const bool ok = !encoder.hasError() && gatewayTakesAll(bytes);
        // Either encode returns, and then the bytes must match and the list must hold them, or it
        // throws, and then the list or the converter must refuse the character as well.
        try {
            QCOMPARE(cp950::encode(text), bytes);
            QVERIFY2(ok, qPrintable(QString::number(u, 16)));
        } catch (const Failure&) {
            QVERIFY2(!ok, qPrintable(QString::number(u, 16)));
        }
        // The byte form writes what the converter writes, or stops at the character: the tables
        // hold every character the converter writes. (A lone surrogate has no UTF-8.)
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        const std::string utf8 = text.toStdString();
        std::string out;
        const std::size_t taken = cp950::appendEncoded(out, utf8);
        if (ok)
            QVERIFY2(taken == utf8.size() && out == bytes.toStdString(), qPrintable(QString::number(u, 16)));
        else
            QVERIFY2(taken == 1 && out == "a", qPrintable(QString::number(u, 16)));
    }
}

void TestText::cp950Cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("cut");
    QTest::newRow("fits") << u"V01"_qs << 10 << u"V01"_qs;
    QTest::newRow("ascii cut") << u"ABCDEFGHIJKL"_qs << 10 << u"ABCDEFGHIJ"_qs;
    // 店A店B takes 2 + 1 + 2 + 1 = 6 bytes, and the next 店 would make 8. The last C would still fit
    // in the seventh byte but is not taken, because the cut is a prefix of the text.
    QTest::newRow("mixed") << u"店A店B店C"_qs << 7 << u"店A店B"_qs;
    // The character of the single byte 0x80 takes one byte, as encoding gives it.
    const QString singles = cp950::decode("\x80\x80");
    // Two characters of one byte each leave one byte of the three, too little for 店. Counting two
    // bytes for every character outside ASCII would keep just one of them.
    QTest::newRow("single-byte characters") << singles + u"店"_qs << 3 << singles;
}

void TestText::cp950Cut()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QString, cut);
    QCOMPARE(cp950::cutToBytes(text, size).toString(), cut);
    QCOMPARE(cp950::byteLength(cut), cp950::encode(cut).size());
}

void TestText::cp950DecodablePart_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // One row below writes a lead byte and the digit 0 as two adjacent literals, because a hex
    // escape would otherwise take the digit as part of itself.
    const QByteArray xu = QByteArray::fromHex("b35cb04f"); // 許記
    QTest::newRow("all text") << xu << u"許記"_qs;
    QTest::newRow("a lead byte cut off") << xu + "\xb3" << u"許記"_qs;
    QTest::newRow("a user-defined pair, both bytes left out") << "\xfa\x40" + xu << u"許記"_qs;
    QTest::newRow("FF between") << "A\xff" + xu << u"A許記"_qs;
    // A lead byte before a byte that is no trail byte goes alone: the next one is a character.
    QTest::newRow("a lead byte before a digit") << QByteArray("\xb3"
                                                              "0") +
                                                       xu
                                                << u"0許記"_qs;
    QTest::newRow("nothing left") << QByteArray("\xfe\xfe\xff") << QString();
}

// The characters the bytes hold, in order, and whether that is all of them.
void TestText::cp950DecodablePart()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // It starts as false, so a call that failed to set it would show up in the row that is all
    // text.
    bool whole = false;
    QCOMPARE(cp950::decodeDecodable(bytes, whole), text);
    // The flag has to agree with isValid, so the two cannot drift apart on what counts as a
    // character.
    QCOMPARE(whole, cp950::isValid(bytes.toStdString()));
}

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// after it.
QTEST_GUILESS_MAIN(TestText)
#include "TestText.moc"
