// The log file: every message of the program with its category, no password in it, and never
// more than the newest file and one rotated file of about a megabyte each.

#include "Canaries.h"
#include "Cp950.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

// A file that cannot be opened gives the same empty bytes as an empty one, so callers must also
// look for text that has to be there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLog : public QObject {
    Q_OBJECT
private slots:
    void linesNameTheirLibrary();
    void passwordsAreMasked_data();
    void passwordsAreMasked();
    void rotatesAtTheLimit();
    void unwritableFileCostsOnlyTheLine();
    void longLinesKeepTheirEnds_data();
    void longLinesKeepTheirEnds();
};

void TestLog::linesNameTheirLibrary()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"zelvo.log"_qs);
    {
        // The log file takes in messages, Qt's own included, while this object lives; the block
        // ends it before the file is read and before the warning that must stay out.
        LogFile log(path);
        logLine(storeLog(), u"attach failed: I/O error"_qs);
        logLine(gatewayLog(), u"Socket Error # 10061\r\nConnection refused"_qs);
        logLine(u"settings line 3"_qs);
        qWarning("a warning of Qt's own");
    }
    qWarning("after the log file is gone: not in it");
    const QList<QByteArray> lines = readFile(path).split('\n');
    QCOMPARE(lines.size(), 6); // five lines (the socket error takes two) and the last line feed
    QVERIFY2(lines[0].endsWith(" W zelvo.storedb: attach failed: I/O error"), lines[0].constData());
    QVERIFY2(lines[1].endsWith(" W zelvo.gateway: Socket Error # 10061"), lines[1].constData());
    // The CR LF inside a message starts a continuation line: four blanks in place of the category,
    // and no CR left behind.
    QCOMPARE(lines[2], QByteArray("    Connection refused"));
    QVERIFY2(lines[3].endsWith(" W zelvo: settings line 3"), lines[3].constData());
    QVERIFY2(lines[4].endsWith(" W default: a warning of Qt's own"), lines[4].constData());
    QCOMPARE(lines[5], QByteArray());
}

void TestLog::passwordsAreMasked_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("line");
    QTest::newRow("gateway, as it is") << kGatewayCanary << u"POST password="_qs + kGatewayCanary;
    QTest::newRow("gateway, percent-encoded")
        << kGatewayCanary << u"?password="_qs + QString::fromLatin1(kGatewayCanary.toUtf8().toPercentEncoding());
    // Here toLower() changes the whole encoded text, not just the hex digits of the escapes, which
    // is why the last check of passwordsAreMasked lowers both sides.
    QTest::newRow("gateway, percent-encoded in lower case")
        << kGatewayCanary
        << u"?password="_qs + QString::fromLatin1(kGatewayCanary.toUtf8().toPercentEncoding()).toLower();
    QTest::newRow("store database, twice") << kStoreCanary << kStoreCanary + u" and "_qs + kStoreCanary;
    QTest::newRow("a blank written +") << u"open sesame 9"_qs << u"POST password=open+sesame+9"_qs;
    // The secret is escaped as %B3%5C%A5%5C%BB%5C9: the bytes of code page 950, not of UTF-8, so
    // the masking has to know this as a further form of it.
    QTest::newRow("percent-escaped in code page 950")
        << u"許功蓋9"_qs << u"?password="_qs + QString::fromLatin1(cp950::encode(u"許功蓋9"_qs).toPercentEncoding());
}

void TestLog::passwordsAreMasked()
{
    QFETCH(QString, secret);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"zelvo.log"_qs);
    // The secret must be registered before the line is logged. Nothing here withdraws it, so later
    // rows run with the secrets of earlier ones registered too.
    addLogSecret(secret);
    {
        LogFile log(path);
        logLine(appLog(), line);
    }
    const QByteArray text = readFile(path);
    // A line that was dropped would hold no password either, so the mask itself has to be found
    // first.
    QVERIFY(text.contains("****"));
    for (const QByteArray& canary : canaryForms())
        QVERIFY2(!text.contains(canary), text.constData());
    QVERIFY(!text.toLower().contains(kGatewayCanary.toUtf8().toPercentEncoding().toLower()));
}

void TestLog::rotatesAtTheLimit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"zelvo.log"_qs);
    const QString filler(60, u'x');
    {
        // A hundred lines of at least 69 characters each come to far more than two files of 1000
        // bytes, so the log is rotated several times and the oldest lines are lost.
        LogFile log(path, 1000, 1);
        for (int i = 0; i < 100; ++i)
            logLine(u"line "_qs + QString::number(i).rightJustified(3, u'0') + u' ' + filler);
    }
    // Two files at most, each within the limit, the newest lines in zelvo.log and the ones just
    // before them in zelvo.log.1.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({u"zelvo.log"_qs, u"zelvo.log.1"_qs}));
    const QByteArray newest = readFile(path);
    const QByteArray rotated = readFile(path + u".1"_qs);
    QVERIFY(newest.size() <= 1000 && rotated.size() <= 1000);
    QVERIFY(rotated.size() > 900);
    QVERIFY2(newest.contains("line 099 "), newest.constData());
    const int firstNewest = newest.mid(newest.indexOf("line ") + 5, 3).toInt();
    QVERIFY(rotated.contains("line " + QByteArray::number(firstNewest - 1).rightJustified(3, '0') + ' '));
    QVERIFY(!rotated.contains("line 000 "));

    // With two rotated files kept, the oldest moves on to zelvo.log.2.
    {
        LogFile log(path, 1000, 2);
        for (int i = 0; i < 20; ++i)
            logLine(u"more %1 "_qs.arg(i) + filler);
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList({u"zelvo.log"_qs, u"zelvo.log.1"_qs, u"zelvo.log.2"_qs}));
}

void TestLog::longLinesKeepTheirEnds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::newRow("at the limit") << QString(LogFile::kMaxLineChars, u'a') << true;
    QTest::newRow("1,000,000 characters") << u'<' + QString(1000000 - 2, u'許') + u'>' << false;
    // The password lies in the part that is kept, so shortening a line must not let it past the
    // masking.
    QTest::newRow("20 MB, a password at its end")
        << u"<"_qs + QString(20 * 1024 * 1024, u'v') + u" password="_qs + kGatewayCanary + u'>' << false;
    // Each character is two UTF-16 units, so the text is twice the limit. A cut inside a pair
    // would leave half of it, which UTF-8 can only write as a replacement character.
    QTest::newRow("characters of two units at the cuts") << u"𠀀"_qs.repeated(LogFile::kMaxLineChars) << false;
}

// A value of a draft or a reply may be of megabytes: its line keeps the start and the end and
// says how much is left out between them.
void TestLog::longLinesKeepTheirEnds()
{
    QFETCH(QString, text);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"zelvo.log"_qs);
    addLogSecret(kGatewayCanary);
    {
        LogFile log(path, 100 * 1024 * 1024);
        logLine(gatewayLog(), text);
    }
    const QString written = QString::fromUtf8(readFile(path));
    QCOMPARE(written.count(u'\n'), 1);
    QVERIFY(!written.contains(QChar::ReplacementCharacter));
    if (whole) {
        QVERIFY(written.endsWith(text + u'\n'));
        return;
    }
    QVERIFY2(written.size() < LogFile::kMaxLineChars + 200, qPrintable(QString::number(written.size())));
    // The kept ends are measured on the masked text. A quarter of the limit at the start and an
    // eighth at the end are the least that must survive, not the exact cuts.
    const QString masked = QString(text).replace(kGatewayCanary, u"****"_qs);
    QVERIFY(written.contains(u": "_qs + masked.first(LogFile::kMaxLineChars / 4)));
    QVERIFY(written.endsWith(masked.last(LogFile::kMaxLineChars / 8) + u'\n'));
    QVERIFY(written.contains(u"characters left out"_qs));
}

void TestLog::unwritableFileCostsOnlyTheLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"zelvo.log"_qs);
    QVERIFY(QDir().mkdir(path)); // a folder where the file would be
    LogFile log(path, 100, 1);
    // Ten lines of 44 characters come to more than four times the limit of 100 bytes, so a
    // rotation would be due had they been written.
    for (int i = 0; i < 10; ++i)
        logLine(u"cannot be written anywhere, and no harm done"_qs);
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(!QFileInfo::exists(path + u".1"_qs)); // the folder is not taken for a full log
}

QTEST_GUILESS_MAIN(TestLog)
#include "TestLog.moc"
