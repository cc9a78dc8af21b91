/*
 * Exercises an HTTP client end to end against small servers started inside the test process,
 * against replies fed from memory, and against PHP's own server where it is installed. Most tests
 * are table driven: a _data method fills rows, and the method of the same name fetches one row,
 * builds a fresh server and client, posts a form and compares body, failure text and recorded
 * requests. Tests of request bytes, cookie rules and expiry need no connection, since they store
 * cookies and build requests directly. A settable clock makes boundaries and cookie lifetimes
 * repeatable, and shortened or lengthened time limits decide which wait ends a request.
 */
#include "CookieJar.h"
#include "HttpChecks.h"
#include "HttpClient.h"
#include "PhpServer.h"
#include "ReplyCases.h"
#include "ScriptedServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform;

namespace {

// Written as month, day, two-digit year, hour, minute, second and millisecond, this moment reads
// 030724140509042, the digits the expected boundaries carry. No two neighbouring parts share a
// value, so swapped parts would show up.
QDateTime fixedTime()
{
    return QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9, 42));
}

// Default form for tests that care about the reply and not about what is sent.
const std::vector<FormField> kFields = {{"user_name", "SYSDBA"}, {"password", "pw"}, {"sql", "SELECT 1"}};

// What post returns, or the failure's message.
struct Outcome {
    // Stays empty when the request failed, so a row expecting a failure expects an empty body as
    // well.
    QByteArray body;
    // Empty on success, which lets a test compare this one string for both outcomes.
    QString failure;
};

// Turns the client's HttpFailure into a value that QCOMPARE can check. No other exception type is
// named here, so progressHookStops, which needs the report inside Cancelled, calls postForm
// itself.
Outcome post(HttpClient& client, const QByteArray& url, const std::vector<FormField>& fields = kFields)
{
    try {
        return {client.postForm(url, fields), QString()};
    } catch (const HttpFailure& failure) {
        return {QByteArray(), failure.message()};
    }
}

} // namespace

// Qt Test runs each private slot as a test, except the ones ending in _data, which it calls first
// to fill the table for the slot of the same name. The class keeps no fields, so nothing carries
// over from one row or test to the next.
class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void boundary_data();
    void boundary();
    void formBody();
    void requestTarget_data();
    void requestTarget();
    void requestOnTheWire();
    void lineBreakInTargetRefused_data();
    void lineBreakInTargetRefused();
    void replies_data();
    void replies();
    void redirectResendsTheSamePost();
    void redirectToAnotherOriginRefused_data();
    void redirectToAnotherOriginRefused();
    void requestTimeLimit_data();
    void requestTimeLimit();
    void replyLimits_data();
    void replyLimits();
    void bodyWaitLimits_data();
    void bodyWaitLimits();
    void longLineIsNotBuffered_data();
    void longLineIsNotBuffered();
    void lineLimitIsTheClientsSetting();
    void readReplyFromAByteSource_data();
    void readReplyFromAByteSource();
    void connectFailures_data();
    void connectFailures();
    void connectTimeout_data();
    void connectTimeout();
    void progressHookStops_data();
    void progressHookStops();
    void cookieSentWithNextRequest();
    void cookieMatching_data();
    void cookieMatching();
    void cookieExpiry_data();
    void cookieExpiry();
    void cookiesPiledUp();
    void cookieShareOfADomain_data();
    void cookieShareOfADomain();
    void phpParsesTheRequest();
    void phpCookieRoundTrip();
};

void TestHttpClient::boundary_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("boundary");
    // 7 March 2024, 14:05:09.042 gives eight dashes, then 030724 for the date, 140509 for the time
    // and 042 for the millisecond.
    QTest::newRow("afternoon") << fixedTime() << QByteArray("--------030724140509042");
    // Every part needs its leading zeros: year 2000 is written 00 and the time 000000000, so the
    // text keeps its length of 23 characters.
    QTest::newRow("midnight") << QDateTime(QDate(2000, 1, 1), QTime(0, 0)) << QByteArray("--------010100000000000");
    QTest::newRow("last millisecond") << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59, 999))
                                      << QByteArray("--------123199235959999");
}

void TestHttpClient::boundary()
{
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, boundary);
    // boundaryFor takes the time as an argument, so no client or clock has to be set up here.
    QCOMPARE(HttpClient::boundaryFor(time), boundary);
}

void TestHttpClient::formBody()
{
    // Values go out as raw bytes: code page 950, CR LF and "%%" untouched.
    const std::vector<FormField> fields = {
        {"user_name", "SYSDBA"},
        {"password", ""},
        {"sql", "INSERT INTO T VALUES ('\xb3\x5c', '50%%')\r\n\"x\""},
    };
    // Each part ends with one CR LF after its value, even an empty one. After the last part comes
    // one more CR LF before the closing boundary, so that line break is on the wire in addition to
    // the two bytes that end the sql value.
    const QByteArray expected = "--B\r\n"
                                "Content-Disposition: form-data; name=\"user_name\"\r\n\r\n"
                                "SYSDBA\r\n"
                                "--B\r\n"
                                "Content-Disposition: form-data; name=\"password\"\r\n\r\n"
                                "\r\n"
                                "--B\r\n"
                                "Content-Disposition: form-data; name=\"sql\"\r\n\r\n"
                                "INSERT INTO T VALUES ('\xb3\x5c', '50%%')\r\n\"x\"\r\n"
                                "\r\n"
                                "--B--\r\n";
    QCOMPARE(HttpClient::formBody(fields, "B"), expected);
    // With no fields what remains is the extra CR LF and the closing boundary.
    QCOMPARE(HttpClient::formBody({}, "B"), QByteArray("\r\n--B--\r\n"));
}

void TestHttpClient::requestTarget_data()
{
    // The columns are the URL given to the client, the request line expected from it and the whole
    // Host line.
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("host");
    // Nothing is percent-encoded or decoded: the blank, the "%41" and the "+" reach the request
    // line as they were typed.
    QTest::newRow("query kept as written")
        << QByteArray("http://gw:8080/Tirno/ado/index.php?user_name=SYSDBA&password=a b&c%41+d")
        << QByteArray("POST /Tirno/ado/index.php?user_name=SYSDBA&password=a b&c%41+d HTTP/1.0")
        << QByteArray("Host: gw:8080");
    QTest::newRow("code page 950 in query")
        << QByteArray("http://gw:8080/x.php?sql=\xb3\x5c\xa5\x5c")
        << QByteArray("POST /x.php?sql=\xb3\x5c\xa5\x5c HTTP/1.0") << QByteArray("Host: gw:8080");
    // The bytes are B3 5C 5C 5C. The first 5C is the second half of a double-byte character and
    // must survive; the next two are real backslashes and become slashes. A plain byte-by-byte
    // replacement would damage the character.
    QTest::newRow("backslash after double-byte character")
        << QByteArray("http://gw/x.php?p=\xb3\x5c\\\x5c") << QByteArray("POST /x.php?p=\xb3\x5c// HTTP/1.0")
        << QByteArray("Host: gw");
    // The cut drops everything from the hash on, so "&e=f" is lost along with "cd".
    QTest::newRow("hash cuts the query") << QByteArray("http://gw:8080/x.php?password=ab#cd&e=f")
                                         << QByteArray("POST /x.php?password=ab HTTP/1.0")
                                         << QByteArray("Host: gw:8080");
    // The cut comes before the check for line breaks, so a CR LF in the part that is never sent
    // does not refuse the request.
    QTest::newRow("line break after the hash cut away")
        << QByteArray("http://gw/x.php?p=a#b\r\nc") << QByteArray("POST /x.php?p=a HTTP/1.0") << QByteArray("Host: gw");
    // Without a query the hash is an ordinary character of the path, unlike in the two rows above.
    QTest::newRow("hash in path kept") << QByteArray("http://gw/a#b") << QByteArray("POST /a#b HTTP/1.0")
                                       << QByteArray("Host: gw");
    // Backslashes turn into slashes in the query as well as in the path, and the one after the
    // port ends the authority.
    QTest::newRow("backslashes") << QByteArray("http://gw:80\\Tirno\\ado\\index.php?p=a\\b")
                                 << QByteArray("POST /Tirno/ado/index.php?p=a/b HTTP/1.0") << QByteArray("Host: gw");
    QTest::newRow("port 80 left out") << QByteArray("http://127.0.0.1:80/Tirno/ado/index.php")
                                      << QByteArray("POST /Tirno/ado/index.php HTTP/1.0")
                                      << QByteArray("Host: 127.0.0.1");
    QTest::newRow("no port") << QByteArray("http://gw/x") << QByteArray("POST /x HTTP/1.0") << QByteArray("Host: gw");
    // The port is left out of Host for the text "80" and kept for "080", although both name the
    // same port.
    QTest::newRow("port text 080") << QByteArray("http://gw:080/x") << QByteArray("POST /x HTTP/1.0")
                                   << QByteArray("Host: gw:080");
    QTest::newRow("no path") << QByteArray("http://gw:8080") << QByteArray("POST / HTTP/1.0")
                             << QByteArray("Host: gw:8080");
    // A missing path becomes "/", also when a query follows the authority directly.
    QTest::newRow("query without path") << QByteArray("http://gw:8080?a=1") << QByteArray("POST /?a=1 HTTP/1.0")
                                        << QByteArray("Host: gw:8080");
    // The scheme is matched without regard to case, while the host keeps the spelling it was
    // given.
    QTest::newRow("scheme in capitals") << QByteArray("HTTP://Gw.Example:81/x") << QByteArray("POST /x HTTP/1.0")
                                        << QByteArray("Host: Gw.Example:81");
}

void TestHttpClient::requestTarget()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, host);
    // requestBytes builds the request without opening a connection, so hosts such as "gw" need not
    // exist.
    const QByteArray request = HttpClient().requestBytes(url, "body", "B");
    QCOMPARE(requestLine(request), line);
    QCOMPARE(headerLine(request, "Host"), host);
}

// Compares a complete request byte for byte, so the order, spelling and spacing of the headers are
// fixed here too. A change to any of them fails this test first.
void TestHttpClient::requestOnTheWire()
{
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"});
    HttpClient client(shortTimeouts());
    // The boundary is made from the clock's time, so the clock has to be set before the post for
    // the expected bytes to be known.
    client.setClock(fixedTime);
    const std::vector<FormField> fields = {{"user_name", "SYSDBA"}, {"password", "p&w#"}, {"sql", "SELECT 1\r\n"}};
    QCOMPARE(client.postForm(server.url("/Tirno/ado/index.php?user_name=SYSDBA&password=p&w#"), fields),
             QByteArray("OK"));

    // Inside the body the boundary has ten dashes: two that mark a delimiter line plus the eight
    // that belong to the boundary itself. The Content-Type header below names it with eight.
    const QByteArray body = "----------030724140509042\r\n"
                            "Content-Disposition: form-data; name=\"user_name\"\r\n\r\n"
                            "SYSDBA\r\n"
                            "----------030724140509042\r\n"
                            "Content-Disposition: form-data; name=\"password\"\r\n\r\n"
                            "p&w#\r\n"
                            "----------030724140509042\r\n"
                            "Content-Disposition: form-data; name=\"sql\"\r\n\r\n"
                            "SELECT 1\r\n\r\n"
                            "\r\n"
                            "----------030724140509042--\r\n";
    // The URL's password is "p&w#", but its hash cuts the query, so the request line ends in
    // "p&w". The form field in the body still carries the full "p&w#". Content-Length counts the
    // body from its first dash to the CR LF after the closing boundary.
    const QByteArray expected = "POST /Tirno/ado/index.php?user_name=SYSDBA&password=p&w HTTP/1.0\r\n"
                                "Connection: keep-alive\r\n"
                                "Content-Type: multipart/form-data; boundary=--------030724140509042\r\n"
                                "Content-Length: " +
                                QByteArray::number(body.size()) +
                                "\r\n"
                                "Host: 127.0.0.1:" +
                                QByteArray::number(server.port()) +
                                "\r\n"
                                "Accept: text/html, */*\r\n"
                                "Accept-Encoding: big5\r\n"
                                "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\n"
                                "\r\n" +
                                body;
    // Comparing the whole list also shows that exactly one request was made.
    QCOMPARE(server.requests(), QList<QByteArray>{expected});
    // Given the same URL, body and boundary, requestBytes must yield what postForm sent. The tests
    // that call only requestBytes rely on this.
    QCOMPARE(client.requestBytes(server.url("/Tirno/ado/index.php?user_name=SYSDBA&password=p&w#"), body,
                                 "--------030724140509042"),
             expected);
}

void TestHttpClient::lineBreakInTargetRefused_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("replies");
    // How many requests the server should see: none when the given URL is refused, one when the
    // first request is fine and its redirect is not.
    QTest::addColumn<int>("requests");
    const QList<QByteArray> ok{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    QTest::newRow("LF in the path") << QByteArray("/Tirno/ado\n/index.php") << ok << 0;
    QTest::newRow("CR in the query") << QByteArray("/Tirno/ado/index.php?password=a\rb") << ok << 0;
    // If this were sent, the text after "HTTP/1.0" and the line break would read as a header line
    // of its own.
    QTest::newRow("a header smuggled into the query")
        << QByteArray("/Tirno/ado/index.php?user_name=A HTTP/1.0\r\nX-Injected: 1\r\nX: ") << ok << 0;
    // A header line ends at its LF, but a CR inside it reaches the Location's value.
    QTest::newRow("redirect to a target with CR")
        << QByteArray("/Tirno/ado/index.php")
        << QList<QByteArray>{redirectReply("302 Found", "/next\rX-Injected: 1"), ok.first()} << 1;
}

void TestHttpClient::lineBreakInTargetRefused()
{
    // CR or LF in the request target would end the request line early and let the rest pass
    // for headers: the request is refused before anything reaches the peer.
    QFETCH(QByteArray, target);
    // The second reply of the redirect row is there to be served if the client wrongly followed;
    // the request count then shows it.
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, requests);
    const QString refused = u"The URL holds a line break (CR or LF); the request was not sent."_qs;
    ScriptedServer server(replies);
    HttpClient client(shortTimeouts());
    QCOMPARE(post(client, server.url(target)).failure, refused);
    QCOMPARE(server.requests().size(), requests);
    // In these rows the given URL itself holds the line break, so building the bytes must fail in
    // the same way as posting. The redirect row starts from a good URL, for which requestBytes
    // would not throw.
    if (requests == 0) {
        try {
            client.requestBytes(server.url(target), "body", "B");
            QFAIL("the request bytes were written");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.message(), refused);
        }
    }
}

void TestHttpClient::replies_data()
{
    // One row carries the scripted replies, how the server hands them over, whether the client
    // reads single bytes, and the expected body, failure and number of requests.
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("delivery");
    QTest::addColumn<bool>("oneByteReads");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("requests");
    // The rows come from the shared table replyCases(), so a new case is added there and not in
    // this test.
    for (const ReplyCase& c : replyCases())
        QTest::newRow(c.name.constData())
            << c.replies << c.delivery << c.oneByteReads << c.body << c.failure << c.requests;
}

void TestHttpClient::replies()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, delivery);
    QFETCH(bool, oneByteReads);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    QFETCH(int, requests);
    ScriptedServer server(replies, delivery);
    HttpClient client(shortTimeouts());
    // Receiving one byte at a time puts a buffer end between any two bytes of the reply, so a line
    // break or chunk size split over two reads must still be understood.
    if (oneByteReads)
        client.setReceiveSize(1);
    const Outcome outcome = post(client, server.url("/Tirno/ado/index.php"));
    // The failure is compared before the body because its text says more about what went wrong
    // than an empty body would.
    QCOMPARE(outcome.failure, failure);
    QCOMPARE(outcome.body, body);
    QCOMPARE(server.requests().size(), requests);
}

void TestHttpClient::redirectResendsTheSamePost()
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";
    HttpClient client(shortTimeouts());

    // Relative location, resolved against the folder of the redirecting document.
    ScriptedServer server({redirectReply("302 Found", "../b/c.php"), ok});
    // The folder of /a/x/index.php is /a/x/; ".." leaves /a/, and "b/c.php" makes /a/b/c.php. The
    // old query "q=1" does not carry over.
    QCOMPARE(post(client, server.url("/a/x/index.php?q=1")).body, QByteArray("done"));
    QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requestLine(requests[0]), QByteArray("POST /a/x/index.php?q=1 HTTP/1.0"));
    QCOMPARE(requestLine(requests[1]), QByteArray("POST /a/b/c.php HTTP/1.0"));
    // The client runs on the real clock here, so equal Content-Type lines mean that the boundary
    // made for the first request serves the second as well. The bodies could not match otherwise.
    QCOMPARE(headerLine(requests[1], "Content-Type"), headerLine(requests[0], "Content-Type"));
    QCOMPARE(bodyOf(requests[1]), bodyOf(requests[0]));

    // Absolute location on the same origin (the scheme in capitals), then one relative to it
    // with its own query string.
    ScriptedServer same({redirectReply("302 Found", "HTTP://127.0.0.1:{port}/Tirno/../final.php"),
                         redirectReply("307 Temporary Redirect", "sql_scripts.php?x=1"), ok});
    // The first redirect reduces /Tirno/../final.php to /final.php. The second is relative to that
    // new address, not to the first one, so sql_scripts.php?x=1 lands in the root folder.
    QCOMPARE(post(client, same.url("/Tirno/ado/index.php")).body, QByteArray("done"));
    requests = same.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requestLine(requests[1]), QByteArray("POST /final.php HTTP/1.0"));
    // The port in Host must be the server's own, which shows that "{port}" in the scripted
    // Location was filled in before it was sent.
    QCOMPARE(headerLine(requests[1], "Host"), "Host: 127.0.0.1:" + QByteArray::number(same.port()));
    QCOMPARE(requestLine(requests[2]), QByteArray("POST /sql_scripts.php?x=1 HTTP/1.0"));
    QCOMPARE(bodyOf(requests[1]), bodyOf(requests[0]));
    QCOMPARE(bodyOf(requests[2]), bodyOf(requests[0]));
}

void TestHttpClient::redirectToAnotherOriginRefused_data()
{
    QTest::addColumn<QByteArray>("location"); // "%p" stands for the other server's port
    QTest::addColumn<QString>("origin");
    QTest::newRow("other port") << QByteArray("http://127.0.0.1:%p/Tirno/ado/index.php") << u"http://127.0.0.1:%p"_qs;
    QTest::newRow("other port, scheme-relative") << QByteArray("//127.0.0.1:%p/x") << u"http://127.0.0.1:%p"_qs;
    // Origins are compared by the host's name and not by the address it resolves to, so localhost
    // counts as elsewhere when the request went to 127.0.0.1.
    QTest::newRow("other host name for the same address")
        << QByteArray("http://localhost:%p/x") << u"http://localhost:%p"_qs;
    // What stands before the "@" is user information. The host is localhost, and the message must
    // name that and leave the user information out.
    QTest::newRow("user information before the other host")
        << QByteArray("http://127.0.0.1@localhost:%p/x") << u"http://localhost:%p"_qs;
    // A different scheme alone makes a different origin.
    QTest::newRow("https") << QByteArray("https://127.0.0.1:%p/x") << u"https://127.0.0.1:%p"_qs;
    // Without an authority there is no host to name, so the message shows the scheme. This row has
    // no "%p", and the replacement leaves it unchanged.
    QTest::newRow("no authority") << QByteArray("javascript:alert(1)") << u"javascript:"_qs;
}

void TestHttpClient::redirectToAnotherOriginRefused()
{
    // The gateway answers with a redirect elsewhere; the form with the credentials goes nowhere
    // but to the gateway, and the message names where the redirect pointed.
    QFETCH(QByteArray, location);
    QFETCH(QString, origin);
    // This server would answer properly, so a redirect followed by mistake ends in a body and a
    // recorded request instead of a connection error that could pass for a refusal.
    ScriptedServer other({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstolen"});
    const QByteArray port = QByteArray::number(other.port());
    // The port is known only once the other server exists, hence the placeholder in the table and
    // this order of steps.
    location.replace("%p", port);
    ScriptedServer gateway({redirectReply("302 Found", location)});
    HttpClient client(shortTimeouts());
    const Outcome outcome = post(client, gateway.url("/Tirno/ado/index.php?user_name=SYSDBA&password=pw"));
    QCOMPARE(outcome.failure,
             u"Redirect to another server refused: "_qs + QString(origin).replace(u"%p"_qs, QString::fromLatin1(port)));
    QCOMPARE(gateway.requests().size(), 1);
    // An empty list means that no request with the form reached the other server.
    QCOMPARE(other.requests(), QList<QByteArray>());
}

void TestHttpClient::requestTimeLimit_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("delivery");
    QTest::addColumn<int>("requests");
    // 200 bytes sent slowly one after another take longer than the limit of one second, while no
    // single gap between them comes near the 20 s wait.
    const QByteArray trickle(200, 't');
    QTest::newRow("body trickles") << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\n" + trickle} << int(Drip) << 1;
    QTest::newRow("headers trickle") << QList<QByteArray>{"HTTP/1.1 200 OK\r\n" + QByteArray("X: 1\r\n").repeated(40) +
                                                          "\r\n"}
                                     << int(Drip) << 1;
    QTest::newRow("error body trickles") << QList<QByteArray>{"HTTP/1.1 500 Oops\r\n\r\n" + trickle} << int(Drip) << 1;
    QTest::newRow("redirect body trickles")
        << QList<QByteArray>{"HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n" + trickle, "HTTP/1.0 200 OK\r\n\r\nok"}
        << int(Drip) << 1;
    // Each reply alone well within the limit, the chain of them not.
    QTest::newRow("redirects take their time")
        << QList<QByteArray>(14, "HTTP/1.1 302 F\r\nLocation: /n\r\n\r\n") << int(Drip) << 2;
    // The connection stays open without a single byte, so it is neither a close nor a trickle that
    // ends the request.
    QTest::newRow("stalls before the reply") << QList<QByteArray>{""} << int(KeepOpen) << 1;
}

void TestHttpClient::requestTimeLimit()
{
    // Every wait is allowed far longer than the request as a whole: a peer that keeps sending a
    // byte now and then, or never answers, still ends the request at its time limit.
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, delivery);
    QFETCH(int, requests);
    HttpTimeouts timeouts;
    timeouts.connectMs = timeouts.readMs = timeouts.errorBodyMs = timeouts.redirectBodyMs = 20000;
    // The message gives this limit in seconds: 1000 ms reads "1 s", and the 300 ms in
    // connectTimeout_data read "0.3 s".
    timeouts.requestMs = 1000;
    ScriptedServer server(replies, delivery);
    HttpClient client(timeouts);
    QCOMPARE(post(client, server.url()).failure, u"The request exceeded its time limit of 1 s."_qs);
    QCOMPARE(server.requests().size(), requests);
    // Size of all scripted replies together. In "body trickles" it is 19 bytes of head and 200 of
    // body, 219.
    qint64 total = 0;
    for (const QByteArray& reply : std::as_const(replies))
        total += reply.size();
    // A server that had sent everything would mean the client waited for the end of the reply. The
    // stalling row is left out because its total is 0 and no count can be below that.
    if (delivery & Drip)
        QVERIFY2(server.bytesSent() < total, qPrintable(QString::number(server.bytesSent())));
}

void TestHttpClient::replyLimits_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    const QString tooLarge = u"The reply exceeds the size limit of 1000 bytes."_qs;
    const QString tooManyLines = u"The reply has more than 10 header lines."_qs;
    const QByteArray k1(1000, 'k');
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // The parameter types give the braced lists and the bare {} their meaning, which the <<
    // operator could not do.
    auto row = [](const char* name, const QList<QByteArray>& replies, const QByteArray& body, const QString& failure) {
        QTest::newRow(name) << replies << body << failure;
    };
    // The limit is inclusive: 1000 bytes pass and 1001 fail, both with a declared length and when
    // the body runs to the close.
    row("by length, at the limit", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + k1}, k1, {});
    row("by length, over it", {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + k1 + 'k'}, {}, tooLarge);
    row("to the close, at the limit", {"HTTP/1.0 200 OK\r\n\r\n" + k1}, k1, {});
    row("to the close, over it", {"HTTP/1.0 200 OK\r\n\r\n" + k1 + 'k'}, {}, tooLarge);
    // 3e8 is 1000 in hexadecimal. The data alone would just fit, but the size lines and line
    // breaks bring the body to 1012 bytes, and those count too.
    row("chunked, framing counts",
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + k1 + "\r\n0\r\n\r\n"}, {}, tooLarge);
    // 3d0 is 976. With 5 bytes for the size line, 2 after the data and 5 for the closing chunk the
    // body comes to 988 bytes, below 1000.
    row("chunked, within",
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3d0\r\n" + QByteArray(976, 'k') + "\r\n0\r\n\r\n"},
        QByteArray(976, 'k'), {});
    // The body of a failing reply is thrown away, so its size must not replace the status line as
    // the message.
    row("failing reply, body over it, dropped",
        {"HTTP/1.1 500 Oops\r\nContent-Length: 5000\r\n\r\n" + QByteArray(5000, 'e')}, {}, u"HTTP/1.1 500 Oops"_qs);
    // The same holds for a redirect: its body is not wanted, and being too long does not stop the
    // client from following.
    row("redirect, body over it, followed", {"HTTP/1.1 302 Found\r\nLocation: /n\r\n\r\n" + QByteArray(5000, 'r'), ok},
        "ok", {});
    // Eight X lines and Content-Length are nine fields, and with the status line the head has ten
    // lines. One more X line in the next row passes the limit.
    row("10 lines", {"HTTP/1.1 200 OK\r\n" + QByteArray("X: 1\r\n").repeated(8) + "Content-Length: 2\r\n\r\nok"}, "ok",
        {});
    row("11 lines", {"HTTP/1.1 200 OK\r\n" + QByteArray("X: 1\r\n").repeated(9) + "Content-Length: 2\r\n\r\nok"}, {},
        tooManyLines);
    // The count runs on over interim heads. None of the nine has a field, and the final head is
    // short, yet together they pass ten lines; counting each head by itself would let them go on
    // without end.
    row("100 Continue heads count", {QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(9) + ok}, {}, tooManyLines);
    // The X-Long line alone is longer than 1000 bytes, while the number of lines stays small, so
    // it is the size of the head that fails.
    row("head over its size", {"HTTP/1.1 200 OK\r\nX-Long: " + k1 + "\r\nContent-Length: 2\r\n\r\nok"}, {},
        u"The reply's headers exceed the size limit of 1000 bytes."_qs);
}

void TestHttpClient::replyLimits()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    ScriptedServer server(replies);
    HttpClient client(shortTimeouts());
    // The table's sizes are built around these numbers: 1000 bytes for the body, 1000 for the head
    // and 10 header lines. Change them together.
    client.setLimits({1000, 1000, 10});
    const Outcome outcome = post(client, server.url());
    QCOMPARE(outcome.failure, failure);
    QCOMPARE(outcome.body, body);
}

void TestHttpClient::bodyWaitLimits_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    // A stalled error body ends in a time-out message and not in the status line, unlike the
    // oversized error body in replyLimits_data, which is dropped.
    QTest::newRow("error body stalls") << QList<QByteArray>{"HTTP/1.1 500 Oops\r\n\r\npartial"} << QByteArray()
                                       << u"Read Timeout"_qs;
    // A redirect needs nothing from its body, so once the short wait has run out the client
    // follows it and the request succeeds.
    QTest::newRow("redirect body stalls") << QList<QByteArray>{"HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\npartial",
                                                               "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}
                                          << QByteArray("ok") << QString();
}

void TestHttpClient::bodyWaitLimits()
{
    // The bodies of failing and redirect replies have their own, shorter waits: with the usual
    // wait set far longer, the request still ends within the short one.
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    HttpTimeouts timeouts = shortTimeouts();
    // The usual wait is made a hundred times longer than the two special ones, so the elapsed time
    // tells which of them was applied.
    timeouts.readMs = 20000;
    timeouts.errorBodyMs = 200;
    timeouts.redirectBodyMs = 200;
    // The server leaves the connection open after "partial", and the replies declare no length, so
    // the client cannot know that nothing more will come.
    ScriptedServer server(replies, KeepOpen);
    HttpClient client(timeouts);
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = post(client, server.url());
    // Five seconds lie well above the 200 ms wait, to allow for a slow machine, and well below the
    // 20 s one.
    QVERIFY2(timer.elapsed() < 5000, "waited with the usual time-out");
    QCOMPARE(outcome.failure, failure);
    QCOMPARE(outcome.body, body);
}

void TestHttpClient::longLineIsNotBuffered_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("delivery");
    const QByteArray tenMegabytes(10 * 1024 * 1024, 'a');
    // Three places where the client looks for a line's end: a header line, the status line of a
    // reply that has none, and a chunk size line, whose text after the ";" is an extension that
    // could go on for ever.
    const QList<std::pair<const char*, QByteArray>> replies = {
        {"header line", "HTTP/1.1 200 OK\r\nX-Long: " + tenMegabytes + "\r\n\r\n"},
        {"no line feed at all", tenMegabytes},
        {"chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + tenMegabytes + "\r\n"},
    };
    // Each reply runs twice, since a limit that is checked only when a full buffer arrives and one
    // checked for each byte are different paths.
    for (const auto& [name, reply] : replies) {
        QTest::newRow(name) << reply << int(Whole);
        QTest::newRow((QByteArray(name) + ", byte by byte").constData()) << reply << int(OneBytePerWrite);
    }
}

void TestHttpClient::longLineIsNotBuffered()
{
    // A 10 MB line fails once the limit is passed: the client stops reading, so the server
    // cannot hand over all of it (its send buffer is kept small to make this visible).
    QFETCH(QByteArray, reply);
    QFETCH(int, delivery);
    ScriptedServer server({reply}, delivery, 16 * 1024);
    HttpClient client(shortTimeouts());
    // The client reads single bytes too, so neither side joins them into larger pieces.
    if (delivery & OneBytePerWrite)
        client.setReceiveSize(1);
    QCOMPARE(post(client, server.url()).failure, u"Max line length exceeded."_qs);
    // The bound is a tenth of the line. It leaves room for bytes that were already in the socket
    // buffers when the client stopped reading, so the count may exceed the line limit itself.
    QVERIFY2(server.bytesSent() < 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
}

void TestHttpClient::lineLimitIsTheClientsSetting()
{
    // "X-Long: " and 100 letters make 108 characters, above the limit of 100 set below and far
    // below the 10 MB that the previous test needs.
    ScriptedServer small({"HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(100, 'a') + "\r\n\r\n"});
    HttpClient client(shortTimeouts());
    client.setMaxLineLength(100);
    QCOMPARE(post(client, small.url()).failure, u"Max line length exceeded."_qs);
}

void TestHttpClient::readReplyFromAByteSource_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");
    // Address the reply asks to go on to, empty when it is the final one.
    QTest::addColumn<QByteArray>("redirectTo");
    QTest::addColumn<QString>("failure");
    QTest::newRow("body") << QByteArray("HTTP/1.1 200 OK\r\nSet-Cookie: s=1; Path=/\r\nContent-Length: 2\r\n\r\nok")
                          << QByteArray("ok") << QByteArray() << QString();
    // Resolved against /Tirno/ado/index.php: ".." leaves /Tirno/, "./" adds nothing, the query
    // stays and the fragment "#f" is dropped.
    QTest::newRow("relative redirect resolved") << redirectReply("302 Found", "../b/./c.php?x=1#f") << QByteArray()
                                                << QByteArray("http://gw:8080/Tirno/b/c.php?x=1") << QString();
    // "GW" and "gw" are the same host, so the redirect is allowed, and the address keeps the
    // spelling of the Location.
    QTest::newRow("absolute redirect") << redirectReply("301 Moved", "http://GW:8080/z") << QByteArray()
                                       << QByteArray("http://GW:8080/z") << QString();
    QTest::newRow("absolute redirect elsewhere")
        << redirectReply("301 Moved", "http://other:8080/z") << QByteArray() << QByteArray()
        << u"Redirect to another server refused: http://other:8080"_qs;
    QTest::newRow("failing status") << QByteArray("HTTP/1.1 500 Oops\r\n\r\n") << QByteArray() << QByteArray()
                                    << u"HTTP/1.1 500 Oops"_qs;
    // A peer that closes before the first byte is a failure and not an empty reply.
    QTest::newRow("closed at once") << QByteArray() << QByteArray() << QByteArray()
                                    << u"Connection Closed Gracefully."_qs;
}

void TestHttpClient::readReplyFromAByteSource()
{
    // The reply half of postForm fed from memory, as the fuzzer drives it: whole, one byte per
    // receive and cut in two at every byte, the cookies stored and the redirect resolved.
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, redirectTo);
    QFETCH(QString, failure);
    // Every way of cutting the reply gets its own source and client, so no cookie or half-read
    // state from one pass can hide a fault in the next.
    for (const QList<qsizetype>& cuts : replySplits(reply.size())) {
        MemorySource source(reply, MemorySource::End::Close, cuts);
        HttpClient client(shortTimeouts());
        client.setClock(fixedTime);
        // A value that no row expects: on success readReply must write to it, if only to empty it
        // for a final reply.
        QByteArray next = "unchanged";
        Outcome outcome;
        try {
            // The URL passed in serves as the base for a relative Location, as the origin a
            // redirect must stay on and as the host the cookies belong to.
            outcome.body = client.readReply(source, "http://gw:8080/Tirno/ado/index.php?user_name=A", &next);
        } catch (const HttpFailure& e) {
            outcome.failure = e.message();
        }
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.body, body);
        // After a failure the redirect address has no meaning and is not compared.
        if (failure.isEmpty())
            QCOMPARE(next, redirectTo);
        // Whether the cookie was stored shows in the next request's header. It has Path=/, so the
        // root address is enough to bring it out.
        if (reply.contains("Set-Cookie"))
            QCOMPARE(headerLine(client.requestBytes("http://gw:8080/", {}, "B"), "Cookie"), QByteArray("Cookie: s=1"));
    }
}

void TestHttpClient::connectFailures_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("failure");
    // The expected texts carry Winsock's error numbers, although this test uses POSIX sockets, so
    // the client cannot simply print the system's errno.
    QTest::newRow("refused") << localUrl(closedPort(), "/Tirno/ado/index.php")
                             << u"Socket Error # 10061\r\nConnection refused"_qs;
    // The .invalid domain is reserved and never resolves, so the row does not depend on which
    // names the network knows.
    QTest::newRow("unknown host") << QByteArray("http://no-such-host.invalid:8080/x")
                                  << u"Socket Error # 11001\r\nHost not found."_qs;
    // An empty host gives the same message as an unknown one.
    QTest::newRow("empty host") << QByteArray("http://:8080/x") << u"Socket Error # 11001\r\nHost not found."_qs;
    QTest::newRow("port not a number") << QByteArray("http://127.0.0.1:8o/x") << u"'8o' is not a valid port number"_qs;
    // 65535 is the highest port, so this is the first number out of range. The message quotes the
    // port as text, just as for "8o".
    QTest::newRow("port out of range") << QByteArray("http://127.0.0.1:65536/x")
                                       << u"'65536' is not a valid port number"_qs;
    QTest::newRow("not http") << QByteArray("https://127.0.0.1/x") << u"Unsupported URL: https://127.0.0.1/x"_qs;
}

void TestHttpClient::connectFailures()
{
    QFETCH(QByteArray, url);
    QFETCH(QString, failure);
    HttpClient client(shortTimeouts());
    QCOMPARE(post(client, url).failure, failure);
}

void TestHttpClient::connectTimeout_data()
{
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("requestMs");
    QTest::addColumn<QString>("failure");
    // In each row one limit is far shorter than the other, and the message tells which of them
    // ended the attempt.
    QTest::newRow("connect time-out") << 300 << 600000 << u"Connect timed out."_qs;
    QTest::newRow("request time limit first") << 20000 << 300 << u"The request exceeded its time limit of 0.3 s."_qs;
}

void TestHttpClient::connectTimeout()
{
    // A listener whose backlog is full leaves further connection attempts unanswered.
    QFETCH(int, connectMs);
    QFETCH(int, requestMs);
    // The socket listens but nobody calls accept on it, so a connection that gets in stays in its
    // queue.
    const int listener = listeningSocket(0);
    // Takes the one place in the queue. Its connect succeeds because the kernel completes the
    // handshake without an accept, and from then on the client's own attempt gets no answer.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(portOf(listener));
    QCOMPARE(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    HttpTimeouts timeouts = shortTimeouts();
    timeouts.connectMs = connectMs;
    timeouts.requestMs = requestMs;
    HttpClient client(timeouts);
    // The outcome is kept and checked only after both sockets are closed, because a failing check
    // returns at once and would leave them open.
    const Outcome outcome = post(client, localUrl(portOf(listener)));
    ::close(filler);
    ::close(listener);
    // QTEST fetches the "failure" column itself, so no QFETCH for it is needed above.
    QTEST(outcome.failure, "failure");
}

void TestHttpClient::progressHookStops_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("delivery");
    QTest::addColumn<int>("stopAtCall");     // the hook's call that answers false
    QTest::addColumn<qint64>("stopAtBytes"); // or the first call that sees this many received
    QTest::addColumn<int>("requestsSent");   // whole requests the report counts as sent
    QTest::addColumn<bool>("received");      // whether the report counts received bytes
    // Stopping at the very first call must leave both counters at zero: the hook is asked before
    // anything is sent.
    QTest::newRow("stopped before connecting")
        << QList<QByteArray>{""} << int(KeepOpen) << 1 << qint64(-1) << 0 << false;
    QTest::newRow("peer stalls before the reply")
        << QList<QByteArray>{""} << int(KeepOpen) << 4 << qint64(-1) << 1 << false;
    // The call number -1 never matches, so here the byte count decides. The reply is 419 bytes
    // long, and the hook says stop once 30 or more have arrived.
    QTest::newRow("body trickles") << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\n" + QByteArray(400, 't')} << int(Drip)
                                   << -1 << qint64(30) << 1 << true;
    // The counters run over the whole chain: two requests sent and the redirect's bytes received,
    // although the second reply never starts.
    QTest::newRow("redirected, then stalls")
        << QList<QByteArray>{"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", ""} << int(KeepOpen)
        << 6 << qint64(-1) << 2 << true;
}

void TestHttpClient::progressHookStops()
{
    // Every wait is allowed far longer than the test runs: only the hook can end the request.
    // It is called while the peer says nothing as well as while bytes trickle in, sees the
    // bytes sent and received grow, and the request ends with what it saw.
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, delivery);
    QFETCH(int, stopAtCall);
    QFETCH(qint64, stopAtBytes);
    QFETCH(int, requestsSent);
    QFETCH(bool, received);
    HttpTimeouts timeouts;
    timeouts.connectMs = timeouts.readMs = timeouts.errorBodyMs = timeouts.redirectBodyMs = timeouts.requestMs = 60000;
    ScriptedServer server(replies, delivery);
    HttpClient client(timeouts);
    QList<ProgressReport> reports;
    // The report is stored before the answer is worked out, so the last entry is the one that
    // stopped the request, and with stopAtCall 4 the fourth entry answers false.
    client.setProgress([&](const ProgressReport& report) {
        reports.append(report);
        return reports.size() != stopAtCall && (stopAtBytes < 0 || report.bytesReceived < stopAtBytes);
    });
    // Remains empty if postForm returns normally, which tells a finished request from a cancelled
    // one.
    std::optional<ProgressReport> stopped;
    try {
        client.postForm(server.url(), kFields);
    } catch (const Cancelled& cancelled) {
        stopped = cancelled.report();
    }
    QVERIFY2(stopped, "the request was not cancelled");
    // The exception must carry the same numbers that the hook saw last, not a count taken later or
    // reset on the way out.
    QCOMPARE(stopped->bytesSent, reports.last().bytesSent);
    QCOMPARE(stopped->bytesReceived, reports.last().bytesReceived);
    // Neither counter may fall, not even when a redirect starts a new request on a new address.
    for (qsizetype i = 1; i < reports.size(); ++i) {
        QVERIFY(reports[i].bytesSent >= reports[i - 1].bytesSent);
        QVERIFY(reports[i].bytesReceived >= reports[i - 1].bytesReceived);
    }
    qint64 requestBytes = 0;
    // first() needs at least that many requests in the server's list. Adding up their sizes, heads
    // included, gives the exact number of bytes the report should show.
    for (const QByteArray& request : server.requests().first(requestsSent))
        requestBytes += request.size();
    QCOMPARE(stopped->bytesSent, requestBytes);
    QCOMPARE(stopped->bytesReceived > 0, received);
    // The reply must not have arrived in full, or the hook would not have been what ended the
    // request.
    if (stopAtBytes >= 0)
        QVERIFY(stopped->bytesReceived < replies.first().size());
}

void TestHttpClient::cookieSentWithNextRequest()
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ScriptedServer server(
        {"HTTP/1.1 302 Found\r\nSet-Cookie: sid=abc; Path=/\r\nLocation: /Tirno/ado/index.php\r\n"
         "Set-Cookie: lang=zh-TW\r\nSet-Cookie: other=1; Domain=example.com\r\nContent-Length: 0\r\n\r\n",
         ok, ok});
    HttpClient client(shortTimeouts());
    QCOMPARE(post(client, server.url("/Tirno/ado/index.php")).body, QByteArray("ok"));
    QCOMPARE(post(client, server.url("/Tirno/mssql/index.php")).body, QByteArray("ok"));
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(headerLine(requests[0], "Cookie"), QByteArray());
    // The redirect's own cookies travel with the redirected request; the longer path first.
    QCOMPARE(headerLine(requests[1], "Cookie"), QByteArray("Cookie: lang=zh-TW; sid=abc"));
    // The Cookie line comes last, right after User-Agent and before the blank line.
    QVERIFY(requests[1].contains(
        "User-Agent: Mozilla/4.0 (compatible; Indy Library)\r\nCookie: lang=zh-TW; sid=abc\r\n\r\n"));
    // lang belongs to /Tirno/ado and is not sent to /Tirno/mssql, while sid with Path=/ is.
    QCOMPARE(headerLine(requests[2], "Cookie"), QByteArray("Cookie: sid=abc"));
}

void TestHttpClient::cookieMatching_data()
{
    // Cookies set by "from" are stored in the listed order, and the expected "cookie" is what a
    // request to "to" carries, empty for no Cookie header.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QList<QByteArray>>("setCookies");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("cookie");
    const QByteArray gw = "http://gw.example.com/Tirno/ado/index.php";

    // Cookies ignore the port, unlike the check of a redirect's origin.
    QTest::newRow("same host, other port")
        << gw << QList<QByteArray>{"a=1"} << QByteArray("http://gw.example.com:8080/Tirno/ado/x") << QByteArray("a=1");
    QTest::newRow("host name case") << QByteArray("http://GW.Example.com/") << QList<QByteArray>{"a=1"}
                                    << QByteArray("http://gw.example.COM/") << QByteArray("a=1");
    // Without a Domain attribute the cookie goes back to the exact host and not to hosts below it.
    QTest::newRow("host only, not to subdomain")
        << gw << QList<QByteArray>{"a=1; Path=/"} << QByteArray("http://x.gw.example.com/") << QByteArray();
    QTest::newRow("domain, to subdomain") << gw << QList<QByteArray>{"a=1; Path=/; Domain=example.com"}
                                          << QByteArray("http://x.example.com/") << QByteArray("a=1");
    QTest::newRow("domain with leading dot") << gw << QList<QByteArray>{"a=1; Path=/; Domain=.EXAMPLE.com"}
                                             << QByteArray("http://example.com/") << QByteArray("a=1");
    // "badexample.com" ends in the text "example.com" but has no dot before it, so comparing the
    // ends of the strings is not enough.
    QTest::newRow("domain not on label boundary") << gw << QList<QByteArray>{"a=1; Path=/; Domain=example.com"}
                                                  << QByteArray("http://badexample.com/") << QByteArray();
    QTest::newRow("foreign domain refused")
        << gw << QList<QByteArray>{"a=1; Path=/; Domain=other.com"} << QByteArray("http://other.com/") << QByteArray();
    // "0.0.1" is the tail of the address but no parent domain of it. A Domain equal to the whole
    // address is accepted.
    QTest::newRow("domain on an address refused")
        << QByteArray("http://127.0.0.1/") << QList<QByteArray>{"a=1; Domain=0.0.1", "b=2; Domain=127.0.0.1"}
        << QByteArray("http://127.0.0.1/") << QByteArray("b=2");
    QTest::newRow("default path, same folder")
        << gw << QList<QByteArray>{"a=1"} << QByteArray("http://gw.example.com/Tirno/ado/sql_scripts.php")
        << QByteArray("a=1");
    QTest::newRow("default path, other folder")
        << gw << QList<QByteArray>{"a=1"} << QByteArray("http://gw.example.com/Tirno/mssql/index.php") << QByteArray();
    // "/Tirno/adox" starts with "/Tirno/ado", but a path matches only where a segment ends.
    QTest::newRow("path prefix on segment only")
        << gw << QList<QByteArray>{"a=1; Path=/Tirno/ado"} << QByteArray("http://gw.example.com/Tirno/adox/index.php")
        << QByteArray();
    // The slash inside the query must not be taken for part of the path, which here equals the
    // cookie's path exactly.
    QTest::newRow("path ignores query") << gw << QList<QByteArray>{"a=1; Path=/Tirno/ado/index.php"}
                                        << QByteArray("http://gw.example.com/Tirno/ado/index.php?x=/y")
                                        << QByteArray("a=1");
    // A Path that does not begin with "/" is ignored, and the folder of the setting document
    // applies.
    QTest::newRow("relative path means default") << gw << QList<QByteArray>{"a=1; Path=Tirno"}
                                                 << QByteArray("http://gw.example.com/Tirno/ado/") << QByteArray("a=1");
    QTest::newRow("secure never sent over http") << gw << QList<QByteArray>{"a=1; Path=/; Secure", "b=2; Path=/"}
                                                 << QByteArray("http://gw.example.com/") << QByteArray("b=2");
    QTest::newRow("replaced by name") << gw << QList<QByteArray>{"a=1", "a=2"} << gw << QByteArray("a=2");
    QTest::newRow("Max-Age=0 deletes") << gw << QList<QByteArray>{"a=1", "a=2; Max-Age=0"} << gw << QByteArray();
    // The clock stands in 2024, so a date in 1970 is past and removes the cookie stored just
    // before.
    QTest::newRow("past Expires deletes")
        << gw << QList<QByteArray>{"a=1", "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"} << gw << QByteArray();
    // b has the longest path and goes first. The others share "/", where the older goes first: a=4
    // replaces a=1 but keeps its age, so it stands before c=3.
    QTest::newRow("order: longer path, then older")
        << gw << QList<QByteArray>{"a=1; Path=/", "b=2; Path=/Tirno", "c=3; Path=/", "a=4; Path=/"} << gw
        << QByteArray("b=2; a=4; c=3");
    // No equals sign, no name and no text at all: each of these is skipped, and the good cookie
    // after them is still stored.
    QTest::newRow("malformed ones ignored")
        << gw << QList<QByteArray>{"junk", "=x", "", "a=1"} << gw << QByteArray("a=1");
    QTest::newRow("blanks trimmed, quotes kept")
        << gw << QList<QByteArray>{" a = 1 ; Path = / ", "b=\"x y\"; Path=/"} << QByteArray("http://gw.example.com/")
        << QByteArray("a=1; b=\"x y\"");
    // The first equals sign separates name and value; the later ones belong to the value.
    QTest::newRow("value with equals signs")
        << gw << QList<QByteArray>{"t=a=b==; Path=/"} << gw << QByteArray("t=a=b==");
}

void TestHttpClient::cookieMatching()
{
    QFETCH(QByteArray, from);
    QFETCH(QList<QByteArray>, setCookies);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, cookie);
    HttpClient client;
    client.setClock(fixedTime);
    // The order matters, since later cookies may replace or delete earlier ones and age decides
    // the order of sending.
    for (const QByteArray& setCookie : std::as_const(setCookies))
        client.storeCookie(from, setCookie);
    const QByteArray request = client.requestBytes(to, QByteArray(), "B");
    QCOMPARE(headerLine(request, "Cookie"), cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie);
}

// A gateway setting 9,000 cookies of 300 bytes in one reply: the next request carries what a
// request header can, the newest of them.
void TestHttpClient::cookiesPiledUp()
{
    QByteArray piled = "HTTP/1.1 200 OK\r\n";
    // Names run from c0000 to c8999, padded so that all cookies have the same size: 5 bytes of
    // name, the equals sign and 292 of value, 298 in all.
    for (int i = 0; i < 9000; ++i)
        piled += "Set-Cookie: c" + QByteArray::number(i).rightJustified(4, '0') + '=' + QByteArray(292, 'v') +
                 "; Path=/\r\n";
    piled += "Content-Length: 2\r\n\r\nok";
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ScriptedServer server({piled, ok});
    HttpClient client(shortTimeouts());
    QCOMPARE(post(client, server.url("/Tirno/ado/index.php")).body, QByteArray("ok"));
    QCOMPARE(post(client, server.url("/Tirno/ado/index.php")).body, QByteArray("ok"));
    const QByteArray cookie = headerLine(server.requests().value(1), "Cookie");
    // The 8 bytes are the length of "Cookie: ", which headerLine returns together with the value.
    QVERIFY2(cookie.size() <= 8 + CookieJar::kMaxDomainBytes, QByteArray::number(cookie.size()).constData());
    // All the cookies have the same path, so they are sent by age and the newest stands at the
    // end.
    QVERIFY(cookie.endsWith("c8999=" + QByteArray(292, 'v')));
    QVERIFY(!cookie.contains("c8985="));
    // The thirteen left are c8987 to c8999. Counting separators gives one less than the number of
    // cookies, hence the added 1.
    QCOMPARE(cookie.count("; ") + 1, 13); // 300 bytes and "; " each
}

void TestHttpClient::cookieShareOfADomain_data()
{
    QTest::addColumn<QList<QByteArray>>("setCookies");
    QTest::addColumn<QByteArray>("cookie");
    QList<QByteArray> sixty;
    QByteArray lastFifty;
    // n0 to n59 are stored in turn; from n10 on they also build the expected header, the fifty
    // that should be left.
    for (int i = 0; i < 60; ++i) {
        sixty << "n" + QByteArray::number(i) + "=1";
        if (i >= 10)
            lastFifty += (lastFifty.isEmpty() ? "" : "; ") + sixty.back();
    }
    QTest::newRow("60 small cookies: the newest 50") << sixty << lastFifty;
    // Fifty cookies fill the share, and the fifty-first call replaces n0. It must not count as a
    // new one, or n1 would be pushed out, and n0 must keep its place at the front.
    QList<QByteArray> replaced = sixty.mid(0, 50);
    replaced << "n0=2";
    QByteArray keptInPlace = "n0=2";
    for (int i = 1; i < 50; ++i)
        keptInPlace += "; n" + QByteArray::number(i) + "=1";
    QTest::newRow("a cookie replaced keeps its place, and the others") << replaced << keptInPlace;
    // With its name and equals sign this cookie has 4097 bytes. It is turned away before room is
    // made for it, so a=1 is not lost.
    const QByteArray big = "big=" + QByteArray(4093, 'x');
    QTest::newRow("one cookie above the share is not stored") << QList<QByteArray>{"a=1", big} << QByteArray("a=1");
    // Each cookie has 2002 bytes: two of them, 4004, fit the share, while a third would make 6006
    // and pushes out the oldest.
    const QByteArray half = QByteArray(2000, 'h');
    QTest::newRow("bytes: the oldest goes")
        << QList<QByteArray>{"a=" + half, "b=" + half, "c=" + half} << "b=" + half + "; c=" + half;
    // a and c belong to the host, b and d to example.com. Each pair stays within its own share, so
    // all four are sent, 8008 bytes without the separators, in the order they were stored.
    QTest::newRow("each domain its own share") << QList<QByteArray>{"a=" + half, "b=" + half + "; Domain=example.com",
                                                                    "c=" + half, "d=" + half + "; Domain=example.com"}
                                               << "a=" + half + "; b=" + half + "; c=" + half + "; d=" + half;
}

void TestHttpClient::cookieShareOfADomain()
{
    QFETCH(QList<QByteArray>, setCookies);
    QFETCH(QByteArray, cookie);
    HttpClient client;
    client.setClock(fixedTime);
    for (const QByteArray& setCookie : std::as_const(setCookies))
        client.storeCookie("http://gw.example.com/", setCookie);
    QCOMPARE(headerLine(client.requestBytes("http://gw.example.com/", QByteArray(), "B"), "Cookie"),
             "Cookie: " + cookie);
}

void TestHttpClient::cookieExpiry_data()
{
    QTest::addColumn<QByteArray>("setCookie");
    QTest::addColumn<QDateTime>("storedAt");
    QTest::addColumn<QDateTime>("sentAt");
    QTest::addColumn<bool>("sent");
    // One minute before the Expires time of 07:28:00 in the rows below, so 59 s later such a
    // cookie is valid and 61 s later it is not, just as with Max-Age=60.
    const QDateTime t0(QDate(2015, 10, 21), QTime(7, 27, 0), Qt::UTC);
    QTest::newRow("session cookie") << QByteArray("a=1") << t0 << t0.addYears(5) << true;
    QTest::newRow("Max-Age, still valid") << QByteArray("a=1; Max-Age=60") << t0 << t0.addSecs(59) << true;
    QTest::newRow("Max-Age, run out") << QByteArray("a=1; Max-Age=60") << t0 << t0.addSecs(61) << false;
    // Expires lies in 2100 and would keep the cookie; it is gone because Max-Age decides when both
    // are given.
    QTest::newRow("Max-Age wins over Expires")
        << QByteArray("a=1; Max-Age=60; Expires=Fri, 01 Jan 2100 00:00:00 GMT") << t0 << t0.addSecs(61) << false;
    // "1e3" is not made of digits alone, so the attribute is dropped and the cookie lasts like one
    // without expiry, not for 1000 s or 1 s.
    QTest::newRow("Max-Age not a number ignored") << QByteArray("a=1; Max-Age=1e3") << t0 << t0.addYears(1) << true;
    QTest::newRow("Expires, still valid")
        << QByteArray("a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT") << t0 << t0.addSecs(59) << true;
    QTest::newRow("Expires, run out") << QByteArray("a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT") << t0
                                      << t0.addSecs(61) << false;
    // The older date form with a full weekday name and dashes; the year 15 has to be read as 2015.
    QTest::newRow("Expires, two-digit year")
        << QByteArray("a=1; Expires=Wednesday, 21-Oct-15 07:28:00 GMT") << t0 << t0.addSecs(61) << false;
    QTest::newRow("Expires, asctime form")
        << QByteArray("a=1; Expires=Wed Oct 21 07:28:00 2015") << t0 << t0.addSecs(61) << false;
    QTest::newRow("Expires unreadable ignored") << QByteArray("a=1; Expires=tomorrow") << t0 << t0.addYears(1) << true;
    // The clock answers with an offset of eight hours: 15:28:01 there is 07:28:01 UTC, one second
    // past the expiry. Moments are compared, not the digits of the clock.
    QTest::newRow("expiry against local clock")
        << QByteArray("a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT") << t0.toOffsetFromUtc(8 * 3600)
        << t0.addSecs(61).toOffsetFromUtc(8 * 3600) << false;
}

void TestHttpClient::cookieExpiry()
{
    QFETCH(QByteArray, setCookie);
    QFETCH(QDateTime, storedAt);
    QFETCH(QDateTime, sentAt);
    QFETCH(bool, sent);
    QDateTime now = storedAt;
    HttpClient client;
    // The clock refers to the local variable, so changing "now" moves time forward for the same
    // client without waiting.
    client.setClock([&now] { return now; });
    client.storeCookie("http://gw/", setCookie);
    now = sentAt;
    QCOMPARE(headerLine(client.requestBytes("http://gw/", QByteArray(), "B"), "Cookie"),
             sent ? QByteArray("Cookie: a=1") : QByteArray());
}

void TestHttpClient::phpParsesTheRequest()
{
    // The PHP tests are skipped and not failed on machines without the interpreter.
    if (QStandardPaths::findExecutable(u"php"_qs).isEmpty())
        QSKIP("php is not installed");
    PhpServer php;
    // The server is a separate process, and a request sent before it listens would be refused.
    QVERIFY(php.waitReady());

    // PHP's own server refuses blanks and bytes above 7F in the request line, so the query
    // string here has none.
    const QByteArray password = "a&b#c+d=e%f'g\"h i\r\nj";
    const QByteArray sql = "SELECT * FROM T WHERE A = '\xb3\x5c\xa5\x5c' AND B LIKE '50%'\r\n  AND C = \"x\"";
    // Here the query's password differs from the form's, so the test can tell which one PHP read
    // from where. "%41" is A and "+" a blank once decoded, "r" has no value, and "#s" is never
    // sent.
    const QByteArray url = localUrl(php.port(), "/Tirno/ado/index.php?user_name=SYSDBA&password=p%41+q&r#s");
    HttpClient client;
    const Outcome outcome = post(client, url, {{"user_name", "SYSDBA"}, {"password", password}, {"sql", sql}});
    QCOMPARE(outcome.failure, QString());
    const QJsonObject parsed = QJsonDocument::fromJson(outcome.body).object();
    // If the script's output is not JSON, its raw text becomes the failure message, which shows
    // PHP's own error.
    QVERIFY2(!parsed.isEmpty(), outcome.body.constData());

    QCOMPARE(parsed.value(u"method").toString(), u"POST"_qs);
    QCOMPARE(parsed.value(u"protocol").toString(), u"HTTP/1.0"_qs);
    // The script passes the URI in hexadecimal, so its bytes can travel through JSON, whose
    // strings hold Unicode text. The URI still shows "%41" and "+" as sent.
    QCOMPARE(QByteArray::fromHex(parsed.value(u"uri").toString().toLatin1()),
             QByteArray("/Tirno/ado/index.php?user_name=SYSDBA&password=p%41+q&r"));
    const QMap<QByteArray, QByteArray> get{{"user_name", "SYSDBA"}, {"password", "pA q"}, {"r", ""}};
    QCOMPARE(hexMap(parsed.value(u"get")), get);
    // The blank line before the closing boundary reaches the last field as a trailing CR LF.
    const QMap<QByteArray, QByteArray> post{{"user_name", "SYSDBA"}, {"password", password}, {"sql", sql + "\r\n"}};
    QCOMPARE(hexMap(parsed.value(u"post")), post);

    const QMap<QByteArray, QByteArray> headers = hexMap(parsed.value(u"headers"));
    QCOMPARE(headers.value("Host"), "127.0.0.1:" + QByteArray::number(php.port()));
    // This client uses the real clock, so only the dashes at the start of the boundary can be
    // predicted.
    QVERIFY(headers.value("Content-Type").startsWith("multipart/form-data; boundary=--------"));
    QCOMPARE(headers.value("Accept"), QByteArray("text/html, */*"));
    QCOMPARE(headers.value("Accept-Encoding"), QByteArray("big5"));
    QCOMPARE(headers.value("User-Agent"), QByteArray("Mozilla/4.0 (compatible; Indy Library)"));
    QCOMPARE(headers.value("Connection"), QByteArray("keep-alive"));
    QVERIFY(!headers.contains("Cookie"));
}

void TestHttpClient::phpCookieRoundTrip()
{
    if (QStandardPaths::findExecutable(u"php"_qs).isEmpty())
        QSKIP("php is not installed");
    PhpServer php;
    QVERIFY(php.waitReady());
    HttpClient client;
    // The query asks the script to set a cookie; the reply's body does not matter here, only that
    // the request succeeded.
    QCOMPARE(post(client, localUrl(php.port(), "/Tirno/ado/index.php?set_cookie=1")).failure, QString());
    // The same client has to be used, because the cookie lives in it. The second document is in
    // the same folder, so the cookie applies whether or not a path was given.
    const Outcome outcome = post(client, localUrl(php.port(), "/Tirno/ado/sql_scripts.php"));
    QCOMPARE(outcome.failure, QString());
    const QJsonObject parsed = QJsonDocument::fromJson(outcome.body).object();
    const QMap<QByteArray, QByteArray> cookies{{"session", "abc123"}};
    // Comparing the whole map shows that PHP saw this one cookie and nothing else.
    QCOMPARE(hexMap(parsed.value(u"cookie")), cookies);
}

// The guiless main sets up a QCoreApplication, so the test needs no display. The moc file is
// included because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "TestHttpClient.moc"
