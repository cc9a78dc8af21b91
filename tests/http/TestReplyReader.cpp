// The reply reader fed from memory, cut into receives every way that matters: the hostile
// reply table the client is tested against over loopback, and the reader's own cases of waits,
// time limits and cookies that a peer's timing alone would decide.

#include "HttpChecks.h"
#include "HttpClient.h"
#include "ReplyCases.h"
#include "ReplyReader.h"

#include <QTest>

using namespace platform;

Q_DECLARE_METATYPE(MemorySource::End)

namespace {

// Replies up to this size are also cut in two at every byte; longer ones are played whole and
// one byte per receive.
constexpr qsizetype kSplitEveryByteUpTo = 400;

// The cuts to play a reply with at a receive size: every split for a small reply read in large
// receives, else the reply whole.
QList<QList<qsizetype>> splitsFor(qsizetype size, qsizetype receiveSize)
{
    if (receiveSize > 1 && size <= kSplitEveryByteUpTo)
        return replySplits(size);
    return QList<QList<qsizetype>>(1);
}

QString splitName(const QList<qsizetype>& cuts, qsizetype receiveSize)
{
    if (receiveSize == 1)
        return u"one byte per receive"_qs;
    if (cuts.isEmpty())
        return u"whole"_qs;
    if (cuts.size() == 1)
        return u"cut at %1"_qs.arg(cuts.first());
    return u"cut at every byte"_qs;
}

} // namespace

class TestReplyReader : public QObject {
    Q_OBJECT
private slots:
    void hostileReplies_data();
    void hostileReplies();
    void reader_data();
    void reader();
};

void TestReplyReader::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<MemorySource::End>("end");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    // Every case of the shared table that one connection decides. Resets are the transport's
    // to report, and the byte-by-byte rows are played here by the reader's own splits.
    for (const ReplyCase& c : replyCases()) {
        if (c.oneByteReads || c.requests != 1 || c.replies.size() != 1 || (c.delivery & Reset))
            continue;
        const MemorySource::End end = (c.delivery & KeepOpen) ? MemorySource::End::Stall : MemorySource::End::Close;
        QTest::newRow(c.name.constData()) << c.replies.first() << end << c.body << c.failure;
    }
}

void TestReplyReader::hostileReplies()
{
    // What the client makes of each reply over loopback, it makes of the same bytes from
    // memory, however they are cut.
    QFETCH(QByteArray, reply);
    QFETCH(MemorySource::End, end);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    for (const qsizetype receiveSize : {qsizetype(64 * 1024), qsizetype(1)}) {
        for (const QList<qsizetype>& cuts : splitsFor(reply.size(), receiveSize)) {
            MemorySource source(reply, end, cuts);
            HttpClient client(shortTimeouts());
            client.setReceiveSize(int(receiveSize));
            QString outcome;
            QByteArray received;
            QByteArray redirectTo; // resolved, and so refused when it leaves the origin
            try {
                received = client.readReply(source, "http://127.0.0.1:1/Tirno/ado/index.php", &redirectTo);
            } catch (const HttpFailure& e) {
                outcome = e.message();
            }
            const QByteArray where = splitName(cuts, receiveSize).toUtf8();
            QVERIFY2(outcome == failure, QByteArray(where + ": " + outcome.toUtf8()).constData());
            QVERIFY2(received == body, QByteArray(where + ": " + received.left(100)).constData());
        }
    }
}

void TestReplyReader::reader_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<MemorySource::End>("end");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("location"); // of a redirect, as received
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QList<int>>("waits");
    QTest::addColumn<QList<QByteArray>>("cookies");
    using End = MemorySource::End;
    const QString timeLimit = u"The request exceeded its time limit of 1.5 s."_qs;
    const QString readTimeout = u"Read Timeout"_qs;
    const QList<int> read{500};
    const QList<int> errorBody{500, 200};
    const QList<int> redirectBody{500, 300};
    const QByteArray redirect = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 9\r\n\r\nabc";
    const QByteArray failing = "HTTP/1.1 500 Oops\r\nContent-Length: 9\r\n\r\nabc";
    auto row = [](const char* name, const QByteArray& reply, End end, const QByteArray& body,
                  const QByteArray& location, const QString& failure, const QList<int>& waits,
                  const QList<QByteArray>& cookies = {}) {
        QTest::newRow(name) << reply << end << body << location << failure << waits << cookies;
    };

    // The body of a failing reply waits its own shorter wait: running out of it is reported,
    // a close within it is not. A redirect is followed whatever became of its body, unless the
    // request ran out of time.
    row("failing reply, its body stalls", failing, End::Stall, {}, {}, readTimeout, errorBody);
    row("failing reply, closed within its body", failing, End::Close, {}, {}, u"HTTP/1.1 500 Oops"_qs, errorBody);
    row("failing reply, out of time within its body", failing, End::TimeLimit, {}, {}, timeLimit, errorBody);
    row("redirect, its body stalls", redirect, End::Stall, {}, "/next", {}, redirectBody);
    row("redirect, closed within its body", redirect, End::Close, {}, "/next", {}, redirectBody);
    row("redirect, out of time within its body", redirect, End::TimeLimit, {}, {}, timeLimit, redirectBody);
    row("redirect without a body waits no more", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
        End::Stall, {}, "/next", {}, redirectBody);
    row("304 redirect has no body to wait for", "HTTP/1.1 304 Not Modified\r\nLocation: /next\r\n\r\n", End::Stall, {},
        "/next", {}, read);
    row("out of time within the headers", "HTTP/1.1 200 OK\r\nContent-Le", End::TimeLimit, {}, {}, timeLimit, read);
    row("out of time within the body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe", End::TimeLimit, {}, {},
        timeLimit, read);
    row("whole reply, then out of time", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", End::TimeLimit, "ok", {}, {},
        read);
    row("read to the close", "HTTP/1.0 200 OK\r\n\r\nto the end", End::Close, "to the end", {}, {}, read);
    row("read to the close, stalls instead", "HTTP/1.0 200 OK\r\n\r\nto the", End::Stall, {}, {}, readTimeout, read);

    // Where a line ends: CR LF, a lone LF, and a CR that ends nothing.
    row("first Location wins, a lone CR stays in it", "HTTP/1.1 301 Moved\nLocation: /a\rb\r\nLocation: /c\r\n\r\n",
        End::Close, {}, "/a\rb", {}, redirectBody);
    row("chunked with extensions and trailers",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3;x=\"y\"\r\nabc\r\n0001\nd\r\n0\r\nT: 1\r\n\r\n",
        End::Close, "abcd", {}, {}, read);

    // Cookies are stored as their headers arrive, from replies of any status, and those of a
    // reply that fails later stay stored.
    row("cookies of a redirect", "HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\nLocation: /n\r\nSet-Cookie:  b=2 \r\n\r\n",
        End::Close, {}, "/n", {}, redirectBody, {"a=1", "b=2"});
    row("cookies of a 100 Continue head",
        "HTTP/1.1 100 Continue\r\nSet-Cookie: c=3\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", End::Close, {}, {}, {}, read,
        {"c=3"});
    row("cookie before a line over the limit",
        "HTTP/1.1 200 OK\r\nSet-Cookie: d=4\r\nX: " + QByteArray(70000, 'x') + "\r\n\r\n", End::Close, {}, {},
        u"Max line length exceeded."_qs, read, {"d=4"});
}

void TestReplyReader::reader()
{
    QFETCH(QByteArray, reply);
    QFETCH(MemorySource::End, end);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, location);
    QFETCH(QString, failure);
    QFETCH(QList<int>, waits);
    QFETCH(QList<QByteArray>, cookies);
    ReplyRules rules;
    rules.readMs = 500;
    rules.errorBodyMs = 200;
    rules.redirectBodyMs = 300;
    for (const qsizetype receiveSize : {qsizetype(64 * 1024), qsizetype(1)}) {
        for (const QList<qsizetype>& cuts : splitsFor(reply.size(), receiveSize)) {
            MemorySource source(reply, end, cuts, 1500);
            rules.receiveSize = receiveSize;
            QList<QByteArray> stored;
            ReplyReader reader(source, rules, [&](const QByteArray& setCookie) { stored.append(setCookie); });
            HttpReply outcome;
            QString message;
            try {
                outcome = reader.read();
            } catch (const HttpFailure& e) {
                message = e.message();
            }
            const QByteArray where = splitName(cuts, receiveSize).toUtf8();
            QVERIFY2(message == failure, QByteArray(where + ": " + message.toUtf8()).constData());
            QVERIFY2(outcome.body == body, where.constData());
            QVERIFY2(outcome.redirected == !location.isEmpty(), where.constData());
            QVERIFY2(outcome.location == location, QByteArray(where + ": " + outcome.location).constData());
            QVERIFY2(source.waits() == waits, where.constData());
            QVERIFY2(stored == cookies, where.constData());
        }
    }
}

QTEST_GUILESS_MAIN(TestReplyReader)
#include "TestReplyReader.moc"
