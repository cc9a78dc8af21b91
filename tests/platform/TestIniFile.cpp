/*
 * Checks how IniFile turns the bytes of a settings file into text values. Most cases go through
 * fromBytes, so no file is needed on disk, and then ask ReadString for one key of section "set"
 * with a default to fall back on. The table of rows covers sections, blanks, quotes and repeated
 * keys. The other tests cover the length limit, an absent file and bytes that do not decode.
 */
#include "Big5.h"
#include "Failure.h"
#include "IniFile.h"

#include <QTest>

using namespace platform;

class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void reading_data();
    void reading();
    void longValueCutAt2047Bytes();
    void missingFileGivesDefaults();
    void invalidCodePage950Refused();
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
    // Stripping stops after the outer pair: ""gw"" gives "gw" with its inner quotes still there.
    QTest::newRow("one pair only") << QByteArray("[set]\nhost=\"\"gw\"\"\n") << u"host"_qs << u"\"gw\""_qs;
    QTest::newRow("unbalanced quote kept") << QByteArray("[set]\nhost=\"gw\n") << u"host"_qs << u"\"gw"_qs;
    QTest::newRow("other section ignored") << QByteArray("[other]\nhost=x\n[set]\nport=1\n") << u"host"_qs << u"DEFAULT"_qs;
    QTest::newRow("first of two wins") << QByteArray("[set]\nhost=a\nhost=b\n") << u"host"_qs << u"a"_qs;
    QTest::newRow("comment") << QByteArray("[set]\n;host=a\n") << u"host"_qs << u"DEFAULT"_qs;
    // The key is present, so its empty value is returned and the default is not used.
    QTest::newRow("empty value") << QByteArray("[set]\nhost=\n") << u"host"_qs << QString();
    QTest::newRow("equals in value") << QByteArray("[set]\npassword=a=b\n") << u"password"_qs << u"a=b"_qs;
    // Both characters end in byte 0x5C, the ASCII backslash, which must not be read as an escape.
    QTest::newRow("big5 value") << QByteArray("[set]\nuser_name=\xb3\x5c\xa5\x5c\n") << u"user_name"_qs << u"許功"_qs;
    QTest::newRow("no section") << QByteArray("host=a\n") << u"host"_qs << u"DEFAULT"_qs;
}

void TestIniFile::reading()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // No row holds the word DEFAULT in its file, so getting it back means that the key was not
    // found.
    QCOMPARE(IniFile::fromBytes(file).ReadString(u"set", key, u"DEFAULT"_qs), value);
}

void TestIniFile::longValueCutAt2047Bytes()
{
    const QByteArray ascii(3000, 'a');
    QCOMPARE(IniFile::fromBytes("[set]\nk=" + ascii).ReadString(u"set", u"k", {}).size(), 2047);
    // 2047 bytes hold 1023 double-byte characters; the one that would be split is dropped.
    QByteArray big5;
    for (int i = 0; i < 1500; ++i)
        big5 += "\xb3\x5c";
    const QString value = IniFile::fromBytes("[set]\nk=" + big5).ReadString(u"set", u"k", {});
    QCOMPARE(value.size(), 1023);
    QCOMPARE(big5::byteLength(value), 2046);
}

void TestIniFile::missingFileGivesDefaults()
{
    const IniFile ini(u"/nonexistent/httpset.ini"_qs);
    QVERIFY(!ini.exists());
    QCOMPARE(ini.ReadString(u"set", u"host", u"127.0.0.1"_qs), u"127.0.0.1"_qs);
}

void TestIniFile::invalidCodePage950Refused()
{
    // 0xB3 opens a double-byte character and the line feed cannot complete it. The failure comes
    // from fromBytes itself, before any key is read.
    QVERIFY_THROWS_EXCEPTION(Failure, IniFile::fromBytes("[set]\nhost=\xb3\n"));
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "TestIniFile.moc"
