/*
 * Checks how IniFile turns the bytes of a settings file into the values ReadString hands out. Each
 * table holds file contents as raw bytes with the expected texts, and the function after it feeds
 * one row at a time through the reader. Syntax and length are tested in memory through fromBytes,
 * while the rows with undecodable bytes go through a real file, because their log messages name
 * the path and the line. The text DEFAULT marks a value that was not read.
 */
#include "Cp950.h"
#include "Failure.h"
#include "IniFile.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

// Qt Test calls a slot ending in _data once and then runs its namesake for each row, so the two
// must agree on column names and types.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void reading_data();
    void reading();
    void longValueCutAt2047Bytes();
    void missingFileGivesDefaults();
    void textNotCodePage950_data();
    void textNotCodePage950();
};

void TestIniFile::reading_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QByteArray("[set]\r\nhost=10.0.0.5\r\n") << u"host"_qs << u"10.0.0.5"_qs;
    QTest::newRow("section and key in capitals") << QByteArray("[SET]\nHOST=gw\n") << u"host"_qs << u"gw"_qs;
    QTest::newRow("blanks around") << QByteArray("[set]\n  host  =   gw a  \n") << u"host"_qs << u"gw a"_qs;
    QTest::newRow("double quotes") << QByteArray("[set]\nhost=\" gw \"\n") << u"host"_qs << u" gw "_qs;
    QTest::newRow("single quotes") << QByteArray("[set]\nhost='gw'\n") << u"host"_qs << u"gw"_qs;
    QTest::newRow("one pair only") << QByteArray("[set]\nhost=\"\"gw\"\"\n") << u"host"_qs << u"\"gw\""_qs;
    QTest::newRow("unbalanced quote kept") << QByteArray("[set]\nhost=\"gw\n") << u"host"_qs << u"\"gw"_qs;
    QTest::newRow("other section ignored")
        << QByteArray("[other]\nhost=x\n[set]\nport=1\n") << u"host"_qs << u"DEFAULT"_qs;
    QTest::newRow("first of two wins") << QByteArray("[set]\nhost=a\nhost=b\n") << u"host"_qs << u"a"_qs;
    QTest::newRow("comment") << QByteArray("[set]\n;host=a\n") << u"host"_qs << u"DEFAULT"_qs;
    // A key with nothing after the equals sign counts as present, so the result is empty and not
    // DEFAULT.
    QTest::newRow("empty value") << QByteArray("[set]\nhost=\n") << u"host"_qs << QString();
    QTest::newRow("equals in value") << QByteArray("[set]\npassword=a=b\n") << u"password"_qs << u"a=b"_qs;
    // Both characters end in 0x5C, the ASCII backslash (B3 5C and A5 5C), so a reader that took
    // backslashes for escapes would break them.
    QTest::newRow("big5 value") << QByteArray("[set]\nuser_name=\xb3\x5c\xa5\x5c\n") << u"user_name"_qs << u"許功"_qs;
    QTest::newRow("no section") << QByteArray("host=a\n") << u"host"_qs << u"DEFAULT"_qs;
}

void TestIniFile::reading()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(IniFile::fromBytes(file).ReadString(u"set", key, u"DEFAULT"_qs), value);
}

void TestIniFile::longValueCutAt2047Bytes()
{
    const QByteArray ascii(3000, 'a');
    QCOMPARE(IniFile::fromBytes("[set]\nk=" + ascii).ReadString(u"set", u"k", {}).size(), 2047);
    // 2047 bytes hold 1023 double-byte characters; the one that would be split is dropped.
    QByteArray big5;
    // 1500 characters of two bytes make 3000 bytes; 2047 is odd, so the limit falls inside the
    // 1024th character.
    for (int i = 0; i < 1500; ++i)
        big5 += "\xb3\x5c";
    const QString value = IniFile::fromBytes("[set]\nk=" + big5).ReadString(u"set", u"k", {});
    QCOMPARE(value.size(), 1023);
    QCOMPARE(cp950::byteLength(value), 2046);
}

void TestIniFile::missingFileGivesDefaults()
{
    const IniFile ini(u"/nonexistent/httpset.ini"_qs);
    QVERIFY(!ini.exists());
    QCOMPARE(ini.ReadString(u"set", u"host", u"127.0.0.1"_qs), u"127.0.0.1"_qs);
}

void TestIniFile::textNotCodePage950_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("values"); // host, port, password; "DEFAULT" when not read
    QTest::addColumn<QStringList>("log");
    // "€" in UTF-8 (E2 82 AC) is no code page 950 text, nor is a lead byte at the line's end.
    const QByteArray euro = "\xe2\x82\xac";
    // The folder the test writes to does not exist yet when the rows are made, so the expected
    // messages carry this fixed path, which textNotCodePage950 puts in place of the real one.
    const QString file = QDir::toNativeSeparators(QDir::temp().filePath(u"httpset.ini"_qs));
    auto line = [&](int n, const QString& what) { return file + u", line "_qs + QString::number(n) + u": "_qs + what; };
    const QString notRead = u"the value of \"host\" is not code page 950 text; its default is used"_qs;

    QTest::newRow("comment in UTF-8") << QByteArray("; gateway " + euro + "\r\n[set]\r\nhost=gw\r\n  ;" + euro +
                                                    "\r\nport=81\r\n")
                                      << QStringList{u"gw"_qs, u"81"_qs, u"DEFAULT"_qs} << QStringList();
    QTest::newRow("one value") << QByteArray("[set]\nhost=gw" + euro + "\nport=81\npassword=pw\n")
                               << QStringList{u"DEFAULT"_qs, u"81"_qs, u"pw"_qs} << QStringList{line(2, notRead)};
    QTest::newRow("cut double-byte character")
        << QByteArray("[set]\r\nhost=\xb3\r\nport=81\r\n") << QStringList{u"DEFAULT"_qs, u"81"_qs, u"DEFAULT"_qs}
        << QStringList{line(2, notRead)};
    QTest::newRow("first of two unreadable")
        << QByteArray("[set]\nhost=" + euro + "\nhost=b\n") << QStringList{u"DEFAULT"_qs, u"DEFAULT"_qs, u"DEFAULT"_qs}
        << QStringList{line(2, notRead)};
    QTest::newRow("key") << QByteArray("[set]\nho" + euro + "st=a\nport=81\n")
                         << QStringList{u"DEFAULT"_qs, u"81"_qs, u"DEFAULT"_qs}
                         << QStringList{line(2, u"the key is not code page 950 text; the line is not read"_qs)};
    // The host line belongs to the unreadable section and is passed over without a message of its
    // own; reading resumes at [set].
    QTest::newRow("section name") << QByteArray("[s" + euro + "]\nhost=a\n[set]\nport=81\n")
                                  << QStringList{u"DEFAULT"_qs, u"81"_qs, u"DEFAULT"_qs}
                                  << QStringList{line(
                                         1, u"the section name is not code page 950 text; its keys are not read"_qs)};
    // What follows the closing bracket is not checked, so the section still opens and nothing is
    // logged.
    QTest::newRow("after the section name") << QByteArray("[set] ; " + euro + "\nhost=a\n")
                                            << QStringList{u"a"_qs, u"DEFAULT"_qs, u"DEFAULT"_qs} << QStringList();
    // The three bytes EF BB BF before the bracket must be skipped, or the first section would not
    // be recognised.
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xef\xbb\xbf[set]\nhost=a\n")
                                           << QStringList{u"a"_qs, u"DEFAULT"_qs, u"DEFAULT"_qs} << QStringList();
}

void TestIniFile::textNotCodePage950()
{
    // One line that is not code page 950 spoils nothing but its own key.
    QFETCH(QByteArray, file);
    QFETCH(QStringList, values);
    QFETCH(QStringList, log);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"httpset.ini"_qs);
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    LogCapture captured;
    const IniFile ini(path);
    QStringList read;
    for (const char16_t* key : {u"host", u"port", u"password"})
        read << ini.ReadString(u"set", QStringView(key), u"DEFAULT"_qs);
    QCOMPARE(read, values);
    const QString tempFile = QDir::toNativeSeparators(QDir::temp().filePath(u"httpset.ini"_qs));
    // replaceInStrings changes the captured lines in place and returns them. An absent key and an
    // unreadable one both read as DEFAULT, so only this comparison tells them apart.
    QCOMPARE(captured.lines.replaceInStrings(QDir::toNativeSeparators(path), tempFile), log);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "TestIniFile.moc"
