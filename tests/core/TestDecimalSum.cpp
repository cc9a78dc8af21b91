// Exact totals of amounts, each taken as the decimal the general format writes for it.

#include "DecimalSum.h"
#include "NumberFormat.h"

#include <QTest>
#include <limits>

using namespace platform;

using Amounts = QList<QPair<double, int>>; // an amount and how many times it is added

// Checks that a running decimal total stays exact where a sum of doubles would drift. Each data
// row pairs amounts and repeat counts with the exact plain text and the grouped display text
// expected, and one test body replays the rows. A second test works without rows, mixing
// additions, subtractions and merges of whole totals. The alias keeps the comma of the pair type
// out of the metatype macro, which would otherwise read it as two arguments.
Q_DECLARE_METATYPE(Amounts)

class TestDecimalSum : public QObject {
    Q_OBJECT
private slots:
    void sumsExactly_data();
    void sumsExactly();
    void subtractingAndMerging();
};

void TestDecimalSum::sumsExactly_data()
{
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<Amounts>("amounts");
    QTest::addColumn<QString>("text");   // exact, plain
    QTest::addColumn<QString>("amount"); // for the eye
    QTest::newRow("nothing") << Amounts{} << u"0"_qs << u"0"_qs;
    QTest::newRow("cents") << Amounts{{0.01, 100000}} << u"1000"_qs << u"1,000"_qs;
    QTest::newRow("a million of the widest")
        << Amounts{{99999999.99, 1000000}} << u"99999999990000"_qs << u"99,999,999,990,000"_qs;
    QTest::newRow("the widest and a cent beyond 1E14")
        << Amounts{{99999999.99, 1000001}, {0.01, 1}} << u"100000099990000"_qs << u"100,000,099,990,000"_qs;
    QTest::newRow("the widest and a cent, a million each")
        << Amounts{{99999999.99, 1000000}, {0.03, 1000000}, {-0.01, 1}} << u"100000000019999.99"_qs
        << u"100,000,000,019,999.99"_qs;
    QTest::newRow("negative cents") << Amounts{{-0.09, 100000}} << u"-9000"_qs << u"-9,000"_qs;
    QTest::newRow("cancelling") << Amounts{{0.1, 3}, {-0.3, 1}} << u"0"_qs << u"0"_qs;
    QTest::newRow("below a cent") << Amounts{{0.004, 1}} << u"0.004"_qs << u"0.004"_qs;
    // The exact total is 0.012, so the display rounds to 0.01; the single 0.004 above is shown in
    // full, since cents would leave nothing of it.
    QTest::newRow("below a cent, thrice") << Amounts{{0.004, 3}} << u"0.012"_qs << u"0.01"_qs;
    QTest::newRow("below a cent, negative") << Amounts{{-4e-5, 1}} << u"-0.00004"_qs << u"-0.00004"_qs;
    QTest::newRow("mills and cents") << Amounts{{0.004, 1}, {-1, 1}} << u"-0.996"_qs << u"-1"_qs;
    // The tie must be decided on the decimal digits: the double nearest 2.005 lies slightly below
    // it and would round to 2.00.
    QTest::newRow("half a cent rounds away from zero") << Amounts{{-0.005, 1}, {-2, 1}} << u"-2.005"_qs << u"-2.01"_qs;
    // 0.1 + 0.2 is stored as 0.30000000000000004, but at 15 digits it reads 0.3, so ten of them
    // make exactly 3.
    QTest::newRow("as sent, not as stored") << Amounts{{0.1 + 0.2, 10}} << u"3"_qs << u"3"_qs;
    // A payable as a post computes it, purchase − discount in doubles: near its cents, or
    // (when the two nearly cancel) a decimal of 15 digits of its own.
    QTest::newRow("payables") << Amounts{{99999999.99 - 0.01, 3}, {3300.5 - 0.01, 1}, {99999999.98 - 99999999.99, 2}}
                              << u"300003300.41000001907348632"_qs << u"300,003,300.41"_qs;
    QTest::newRow("beyond 1E13") << Amounts{{12345678901234.5, 2}} << u"24691357802469"_qs << u"24,691,357,802,469"_qs;
    // The total spans 31 significant digits, far more than a double holds, so a floating
    // accumulator would lose both small amounts.
    QTest::newRow("far apart") << Amounts{{1e20, 1}, {0.01, 1}, {1e-10, 1}} << u"100000000000000000000.0100000001"_qs
                               << u"100,000,000,000,000,000,000.01"_qs;
    QTest::newRow("15 digits") << Amounts{{1.23456789012345, 2}} << u"2.4691357802469"_qs << u"2.47"_qs;
    QTest::newRow("not finite counts 0") << Amounts{{inf, 1},
                                                    {-inf, 2},
                                                    {std::numeric_limits<double>::quiet_NaN(), 1},
                                                    {1.5, 1}}
                                         << u"1.5"_qs << u"1.50"_qs;
}

void TestDecimalSum::sumsExactly()
{
    QFETCH(Amounts, amounts);
    QFETCH(QString, text);
    QFETCH(QString, amount);
    DecimalSum sum;
    // Adds one at a time instead of multiplying, so the large counts exercise carrying across a
    // million calls.
    for (const auto& [value, times] : amounts)
        for (int i = 0; i < times; ++i)
            sum.add(value);
    QCOMPARE(QString::fromStdString(sum.text()), text);
    QCOMPARE(sum.amountText(), amount);
    // QCOMPARE on doubles allows a small relative difference, so exactness rests on the text
    // comparison above.
    QCOMPARE(sum.value(), text.toDouble());
}

// A total changed by a record's amounts ends where a fresh sum of the records ends.
void TestDecimalSum::subtractingAndMerging()
{
    DecimalSum total;
    for (const double amount : {99999999.99, 0.004, 1e-7, 12345678901234.5})
        total.add(amount);
    DecimalSum change;
    change.subtract(0.004);
    change.add(99999999.99);
    change.subtract(1e-7);
    // The merge cancels 0.004 and 1e-7 and doubles 99999999.99: 12345678901234.5 + 199999999.98 =
    // 12345878901234.48.
    total += change;
    QCOMPARE(QString::fromStdString(total.text()), u"12345878901234.48"_qs);
    // Undoing the merge restores the four original amounts; removing three of them must leave just
    // 1e-7.
    total -= change;
    total.subtract(99999999.99);
    total.subtract(12345678901234.5);
    total.subtract(0.004);
    QCOMPARE(QString::fromStdString(total.text()), u"0.0000001"_qs);
    total.subtract(1e-7);
    QCOMPARE(QString::fromStdString(total.text()), u"0"_qs);
}

QTEST_GUILESS_MAIN(TestDecimalSum)
#include "TestDecimalSum.moc"
