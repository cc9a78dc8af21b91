/*
 * Drives TDataModHttp over real loopback connections and checks the bytes it sends, the state it
 * keeps, and the texts it shows, logs or raises. A test typically starts a server with canned
 * replies (Peer or ScriptedServer), builds a Gateway whose settings point at that port, and makes
 * a call through query() or script(), which turn the way the call ended into a string that a data
 * row can hold. The server must exist before the Gateway, because the port goes into the settings.
 * Gateway also collects shown and raised texts in g_exposed, the state shared by the tests, and
 * cleanupTestCase() searches them for the password once the other tests have run.
 */
#include "FrmDataModHttp.h"

#include "Cp950.h"
#include "DataPacket.h"
#include "Failure.h"
#include "HttpChecks.h"
#include "LogCapture.h"
#include "LoopbackModule.h"
#include "RecordSetChecks.h"
#include "ScriptedServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cctype>
#include <functional>
#include <memory>

using namespace platform;

namespace {

// A gateway password that must never surface in anything the user is shown.
const QString kCanary = u"Kan4ry#&s3cret"_qs;

// Every text shown or raised in this run, with the password in force at the time; checked at
// the end of the run.
QList<std::pair<QString, QString>> g_exposed;

// Content-Length is taken from the finished body, so a body may hold NUL bytes or line breaks:
// "success" is announced as 7 bytes. Placeholders in a body must be filled in before the call, or
// the length would be wrong.
QByteArray ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A 200 reply that announces a length of 0, unlike kNoContent, which has no length line. The
// module is expected to treat the two alike.
const QByteArray kEmptyOk = ok({});
const QByteArray kNoContent = "HTTP/1.1 204 No Content\r\n\r\n";
// The body is exactly the 4 bytes announced. The tests expect the status line in the message and
// nothing of "oops".
const QByteArray kServerError = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops";
// As a reply: nothing listens on the gateway's port.
const QByteArray kRefused;
// As a reply: the gateway reads the request and closes without a word.
const QByteArray kClosesAtOnce("");

// A packet as the gateway writes it: code page 950 without a declaration, 許 and 功 with 0x5C
// as their second byte.
QByteArray storePacket()
{
    // The second row has no STORE_NAME, which gives the expected state a null field, written "~",
    // next to a filled one. The text is encoded as a whole, so the double-byte characters reach
    // the module in the form a gateway sends them.
    return cp950::encode(
        uR"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
        uR"(<FIELD attrname="STORE_ID" fieldtype="string" WIDTH="10"/><FIELD attrname="STORE_NAME" fieldtype="string" WIDTH="40"/>)"
        uR"(<FIELD attrname="AMT" fieldtype="r8"/></FIELDS><PARAMS/></METADATA><ROWDATA>)"
        uR"(<ROW STORE_ID="A001" STORE_NAME="許功蓋店" AMT="12.5"/><ROW STORE_ID="A002" AMT="-3"/></ROWDATA></DATAPACKET>)");
}

// Gives a record set one known row before a request. Afterwards a test can tell a set that was
// left alone (kPrevious) from one that was closed or filled with the reply.
void loadPrevious(RecordSet& rs)
{
    loadDataPacket(rs,
                   R"(<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="K" fieldtype="string" WIDTH="9"/>)"
                   R"(</FIELDS><PARAMS/></METADATA><ROWDATA><ROW K="kept"/></ROWDATA></DATAPACKET>)");
}

// What stateOf() returns for the set filled by loadPrevious(): the field names, a colon, then the
// rows. The two must be changed together.
const QString kPrevious = u"K: kept"_qs;

// One form field as a standard multipart parser reads it: the bytes between the part's empty
// line and the CR LF in front of the next delimiter.
QByteArray formField(const QByteArray& request, QByteArrayView name)
{
    // The boundary has to be announced in the head. A "boundary=" found only behind the empty line
    // belongs to the body and does not count.
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    const qsizetype at = request.indexOf("boundary=");
    if (headEnd < 0 || at < 0 || at > headEnd)
        return "(no multipart body)";
    // 9 is the length of "boundary=". The value is taken up to the end of its header line, so this
    // works for a boundary that is unquoted and stands last on the line.
    const QByteArray boundary = request.mid(at + 9, request.indexOf("\r\n", at) - at - 9);
    const QByteArray body = request.sliced(headEnd + 4);
    // The part head is matched together with its empty line, so a part with further header lines,
    // or with the name written differently, comes back as "(no field)".
    const QByteArray partHead = "Content-Disposition: form-data; name=\"" + name.toByteArray() + "\"\r\n\r\n";
    const qsizetype start = body.indexOf(partHead);
    if (start < 0)
        return "(no field)";
    const qsizetype valueStart = start + partHead.size();
    // The search is for the full delimiter and not for the next CR LF, so a value may contain line
    // breaks. For "SELECT 1\r\n" followed by "\r\n--" and the boundary, the first CR LF stays in
    // the value and the second belongs to the delimiter.
    return body.mid(valueStart, body.indexOf("\r\n--" + boundary, valueStart) - valueStart);
}

// A module whose settings name the user and the password.
struct Gateway : LoopbackModule {
    // User and password are written as code page 950, the encoding the module reads its settings
    // in. The values stand unquoted in the settings text, so blanks or quotes around them would be
    // dropped on reading. Lines in moreSettings follow the others and bring their own CR LF.
    explicit Gateway(quint16 port, const QString& password = kCanary, const QString& user = u"SYSDBA"_qs,
                     const QByteArray& moreSettings = {})
        : LoopbackModule(port, "user_name=" + cp950::encode(user) + "\r\npassword=" + cp950::encode(password) +
                                   "\r\ndriver=ado\r\n" + moreSettings)
    {}
    // Hands the dialogs over for the check at the end of the run. The body of a derived destructor
    // runs before the members and the base are destroyed, so the module's password and the dialog
    // list can still be read here.
    ~Gateway()
    {
        for (const QString& text : std::as_const(dialogs.shown))
            g_exposed.append({module.GatewayPassword, text});
    }

    // "ok", "notice" or "failure: " and the failure's message (outcomeOf).
    QString query(RecordSet& target, const QString& statement)
    {
        return outcome([&] { module.OpenRemoteQuery(target, statement); });
    }
    // "true", "false", or as query() when the call does not return.
    QString script(const QStringList& lines)
    {
        // Stays false when RunRemoteScript() is left by an exception. That value is not used then,
        // because the result is no longer "ok" and is passed on as it is.
        bool acknowledged = false;
        const QString result = outcome([&] { acknowledged = module.RunRemoteScript(lines); });
        return result == u"ok"_qs ? (acknowledged ? u"true"_qs : u"false"_qs) : result;
    }

    // Both query() and script() go through here, so the message of a failure is recorded without
    // the test doing anything. 9 is the length of "failure: ", which is the test's own prefix. A
    // "notice" carries no text; what was shown for it is recorded by the destructor.
    QString outcome(const std::function<void()>& call)
    {
        const QString result = outcomeOf(call);
        if (result.startsWith(u"failure: "_qs))
            g_exposed.append({module.GatewayPassword, result.sliced(9)});
        return result;
    }
};

// A scripted gateway playing the replies in turn, or none when the only reply is kRefused.
struct Peer {
    // The test is for null, not for empty: kClosesAtOnce is empty but not null and still gets a
    // server, while kRefused is null and gets none.
    explicit Peer(const QByteArray& reply)
    {
        if (!reply.isNull())
            server = std::make_unique<ScriptedServer>(QList<QByteArray>{reply});
    }
    // Without a server the module is pointed at a port on which nothing listens, which is how a
    // refused connection is produced.
    quint16 port() const { return server ? server->port() : closedPort(); }
    // Returns an empty request when none arrived. formField() then answers "(no multipart body)",
    // so the test fails on a readable comparison rather than on front() of an empty list.
    QByteArray request() const
    {
        const QList<QByteArray> requests = server ? server->requests() : QList<QByteArray>();
        return requests.isEmpty() ? QByteArray() : requests.front();
    }
    std::unique_ptr<ScriptedServer> server;
};

} // namespace

// Qt Test runs a slot once for each row its _data slot adds, or once if it has no such slot, and
// calls cleanupTestCase() after the test functions. The final password check relies on that.
class TestFrmDataModHttp : public QObject {
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void requestBounds_data();
    void requestBounds();
    void boundsFromSettingsApply();
    void queryOnTheWire_data();
    void queryOnTheWire();
    void credentialsTravel_data();
    void credentialsTravel();
    void queryReplies_data();
    void queryReplies();
    void passwordEchoedByGatewayNotShown();
    void passwordMaskedWhereverEchoed_data();
    void passwordMaskedWhereverEchoed();
    void longGatewayTextCut_data();
    void longGatewayTextCut();
    void scriptFailureLogged();
    void scriptOnTheWire_data();
    void scriptOnTheWire();
    void scriptReplies_data();
    void scriptReplies();
    void scriptFailures_data();
    void scriptFailures();
    void failureFileNotCreatable();
    void errorReplyReadOnlyAsFarAsShown();
    void stalledScriptNamesTheLimit();
    void cancelledRequests_data();
    void cancelledRequests();
    void cleanupTestCase();
};

void TestFrmDataModHttp::settings_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file at all
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("queryUrl");
    QTest::addColumn<QString>("scriptUrl");

    const QString local = u"http://127.0.0.1:80/Tirno/ado/"_qs;
    QTest::newRow("no file") << QByteArray() << u"127.0.0.1"_qs << u"SYSDBA"_qs << QString() << u"ado"_qs
                             << local + u"index.php"_qs << local + u"sql_scripts.php"_qs;
    // Keys outside [set] do not count, even when their names match. The file itself was readable,
    // so settings() expects no log line for this row, unlike for "no file".
    QTest::newRow("other section only") << QByteArray("[other]\r\nhost=10.0.0.9\r\npassword=x\r\n") << u"127.0.0.1"_qs
                                        << u"SYSDBA"_qs << QString() << u"ado"_qs << local + u"index.php"_qs
                                        << local + u"sql_scripts.php"_qs;
    QTest::newRow("mssql on 8080") << QByteArray("[set]\r\ndriver=mssql\r\nport=8080\r\n") << u"127.0.0.1"_qs
                                   << u"SYSDBA"_qs << QString() << u"mssql"_qs
                                   << u"http://127.0.0.1:8080/Tirno/mssql/index.php"_qs
                                   << u"http://127.0.0.1:8080/Tirno/mssql/sql_scripts.php"_qs;
    // Section and key names are matched without regard to case, but values keep theirs: "MsSql"
    // goes into the URL path as written. The lines here end in a bare LF, which must work as well
    // as CR LF.
    QTest::newRow("section and keys in capitals")
        << QByteArray("[SET]\nHOST=gw.example\nUser_Name=CASHIER\nPASSWORD=Pw\nPort=81\nDRIVER=MsSql\n")
        << u"gw.example"_qs << u"CASHIER"_qs << u"Pw"_qs << u"MsSql"_qs
        << u"http://gw.example:81/Tirno/MsSql/index.php"_qs << u"http://gw.example:81/Tirno/MsSql/sql_scripts.php"_qs;
    // Blanks and tabs around a value go first, then a pair of single or double quotes. Blanks
    // inside stay, so "cashier 1" and 'p w' keep theirs.
    QTest::newRow("blanks and quotes dropped")
        << QByteArray(
               "[set]\r\nhost =  gw.example  \r\nuser_name= \"cashier 1\" \r\npassword='p w'\r\ndriver=\t\"ado\"\t\r\n")
        << u"gw.example"_qs << u"cashier 1"_qs << u"p w"_qs << u"ado"_qs
        << u"http://gw.example:80/Tirno/ado/index.php"_qs << u"http://gw.example:80/Tirno/ado/sql_scripts.php"_qs;
    // The value ends in 許, whose second byte is 0x5C, a backslash, directly in front of the line
    // break. A reader that took it for an escape or a line continuation would damage the value.
    QTest::newRow("code page 950 value") << QByteArray("[set]\r\nuser_name=" + cp950::encode(u"收銀員許") + "\r\n")
                                         << u"127.0.0.1"_qs << u"收銀員許"_qs << QString() << u"ado"_qs
                                         << local + u"index.php"_qs << local + u"sql_scripts.php"_qs;
    // Text that is not code page 950 costs only its own line ("€" in UTF-8 is no code page
    // 950 text at all).
    QTest::newRow("comment saved as UTF-8")
        << QByteArray("; " + u"閘道設定 €"_qs.toUtf8() + "\r\n[set]\r\nhost=gw.example\r\nport=8080\r\npassword=pw\r\n")
        << u"gw.example"_qs << u"SYSDBA"_qs << u"pw"_qs << u"ado"_qs << u"http://gw.example:8080/Tirno/ado/index.php"_qs
        << u"http://gw.example:8080/Tirno/ado/sql_scripts.php"_qs;
    // The unreadable value stands between two good ones, so the row shows that the lines before
    // and after it are still used. It is on the third line, which is the number settings() expects
    // in the log.
    QTest::newRow("value saved as UTF-8 takes its default")
        << QByteArray("[set]\r\nhost=gw.example\r\nuser_name=" + u"收銀員€"_qs.toUtf8() + "\r\ndriver=mssql\r\n")
        << u"gw.example"_qs << u"SYSDBA"_qs << QString() << u"mssql"_qs
        << u"http://gw.example:80/Tirno/mssql/index.php"_qs << u"http://gw.example:80/Tirno/mssql/sql_scripts.php"_qs;
}

void TestFrmDataModHttp::settings()
{
    QFETCH(QByteArray, ini);
    QTemporaryDir dir;
    if (!ini.isNull()) {
        QFile file(dir.filePath(u"httpset.ini"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile goes out of scope with this block, which closes it and writes out its buffer.
        // The module must not read the settings before that.
        file.write(ini);
    }
    TDataModHttp module(dir.path(), shortTimeouts());
    // Must be in place before DataModuleCreate(), which reads the settings and logs what it could
    // not use.
    LogCapture log;
    module.DataModuleCreate();
    // QTEST compares with the column of the given name in the current row. The type of the first
    // argument must be the type the column was declared with.
    QTEST(module.GatewayHost, "host");
    QTEST(module.GatewayUserName, "user");
    QTEST(module.GatewayPassword, "password");
    QTEST(module.GatewayDriver, "driver");
    QTEST(module.QueryUrl, "queryUrl");
    QTEST(module.ScriptUrl, "scriptUrl");
    // The settings file is only read.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), ini.isNull() ? QStringList() : QStringList{u"httpset.ini"_qs});
    // A value that could not be read is named in the log, by file, line and key.
    if (QByteArray(QTest::currentDataTag()).startsWith("value saved as UTF-8"))
        QCOMPARE(
            log.lines,
            QStringList{dir.filePath(u"httpset.ini"_qs) +
                        u", line 3: the value of \"user_name\" is not code page 950 text; its default is used"_qs});
    // A missing file is no error, but whoever wonders why the gateway is looked for on port 80
    // finds it in the log.
    else if (ini.isNull())
        QCOMPARE(log.lines, QStringList{dir.filePath(u"httpset.ini"_qs) +
                                        u" cannot be read; the gateway settings are the defaults"_qs});
    else
        QCOMPARE(log.lines, QStringList());
}

void TestFrmDataModHttp::requestBounds_data()
{
    QTest::addColumn<QByteArray>("settings");
    // The order of the four numbers is a convention shared with the list that requestBounds()
    // builds.
    QTest::addColumn<QList<qint64>>("bounds"); // request ms, reply bytes, head bytes, head lines
    QTest::addColumn<int>("logLines");
    // The built-in bounds: 600000 ms are 10 minutes, 512 << 20 is 536870912 bytes (512 MB), and 4
    // << 20 is 4194304 bytes (4 MB).
    const QList<qint64> defaults{600000, qint64(512) << 20, 4 << 20, 10000};
    QTest::newRow("built in") << QByteArray() << defaults << 0;
    // Each setting has its own unit, which the module converts: 30 seconds become 30000 ms, 1 MB
    // becomes 1048576 bytes and 64 KB become 65536 bytes, while the number of header lines is
    // taken as it is.
    QTest::newRow("each set")
        << QByteArray("request_timeout=30\r\nmax_reply_mb=1\r\nmax_header_kb=64\r\nMAX_HEADERS = 100\r\n")
        << QList<qint64>{30000, 1 << 20, 64 << 10, 100} << 0;
    // Zero, a word, a negative number and a number beyond 32 bits are each refused. A refused
    // value leaves its default in force and costs one log line, hence the 4.
    QTest::newRow("none readable")
        << QByteArray("request_timeout=0\r\nmax_reply_mb=lots\r\nmax_header_kb=-5\r\nmax_headers=99999999999\r\n")
        << defaults << 4;
}

void TestFrmDataModHttp::requestBounds()
{
    QFETCH(QByteArray, settings);
    QFETCH(QList<qint64>, bounds);
    // Created before the Gateway, because the refused settings are logged while the module is
    // being set up.
    LogCapture log;
    Gateway gw(closedPort(), kCanary, u"SYSDBA"_qs, settings);
    const HttpTimeouts timeouts = gw.module.IdHTTP1.timeouts();
    const HttpLimits limits = gw.module.IdHTTP1.limits();
    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping, so the commas would otherwise split the list into several macro arguments.
    QCOMPARE((QList<qint64>{timeouts.requestMs, limits.maxReplyBytes, limits.maxHeadBytes, limits.maxHeaderLines}),
             bounds);
    // The cast matches the column, which is declared as int, while size() returns qsizetype.
    QTEST(int(log.lines.size()), "logLines");
    // The per-wait time-outs are the module's own.
    QCOMPARE(timeouts.readMs, shortTimeouts().readMs);
}

void TestFrmDataModHttp::boundsFromSettingsApply()
{
    // The first reply is one byte over the limit of 1 MB, the second exactly on it. They are
    // played in this order, one for each call below.
    ScriptedServer server({ok(QByteArray(1024 * 1024 + 1, 'x')), ok(QByteArray(1024 * 1024, 'x'))});
    Gateway gw(server.port(), kCanary, u"SYSDBA"_qs, "max_reply_mb=1\r\n");
    // Both calls return false, for different reasons: the first reply breaks the limit and counts
    // as a connection problem, the second is read in full but holds no "success". LastReply is
    // what tells the two apart.
    QCOMPARE(gw.script({u"select 1"_qs}), u"false"_qs);
    QCOMPARE(gw.module.LastReply, u"Connection problem!\r\n"_qs);
    QCOMPARE(gw.script({u"select 1"_qs}), u"false"_qs);
    // 1048576 characters of reply and the CR LF that the module puts behind the last line, 1048578
    // in all.
    QCOMPARE(gw.module.LastReply.size(), 1024 * 1024 + 2);
}

// Each row pairs a statement with the exact bytes of its form field. The rows cover the three
// changes made to a query: a to z become capitals, CR LF becomes a blank, and "%%" becomes "%".
void TestFrmDataModHttp::queryOnTheWire_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QByteArray>("sql"); // the "sql" field, with the body's extra CR LF

    QTest::newRow("upper case") << u"select name from zone where id = 'a1'"_qs
                                << QByteArray("SELECT NAME FROM ZONE WHERE ID = 'A1'\r\n");
    QTest::newRow("two lines become one") << u"select *\r\nfrom t"_qs << QByteArray("SELECT * FROM T\r\n");
    QTest::newRow("trailing CR LF becomes a blank") << u"select 1\r\n"_qs << QByteArray("SELECT 1 \r\n");
    // Only the pair CR LF is replaced. In "c\r\r\n" the first CR stays and the pair behind it
    // becomes a blank, giving "C\r " before the body's own CR LF.
    QTest::newRow("lone CR and LF kept") << u"a\rb\nc\r\r\n"_qs << QByteArray("A\rB\nC\r \r\n");
    // The backquote and the brace are the ASCII neighbours of a and z and catch a range that is
    // off by one. The full-width and Greek letters have capitals in Unicode, so a general
    // conversion such as QString::toUpper() would change them and fail the row.
    QTest::newRow("only a to z change") << u"select '`{ａｂ許功 αβ x_1' from t"_qs
                                        << cp950::encode(u"SELECT '`{ａｂ許功 αβ X_1' FROM T\r\n");
    QTest::newRow("%% sent as %") << u"select '50%%' from t"_qs << QByteArray("SELECT '50%' FROM T\r\n");
    QTest::newRow("lone % unchanged") << u"where a like 'x%'"_qs << QByteArray("WHERE A LIKE 'X%'\r\n");
    QTest::newRow("empty") << QString() << QByteArray("\r\n");
}

void TestFrmDataModHttp::queryOnTheWire()
{
    QFETCH(QString, statement);
    QFETCH(QByteArray, sql);
    // An empty 200 lets the query end as "ok" without a packet, so the row depends on the request
    // alone.
    Peer peer(kEmptyOk);
    Gateway gw(peer.port());
    RecordSet target(u"ClientDataSet1"_qs);
    QCOMPARE(gw.query(target, statement), u"ok"_qs);
    QCOMPARE(formField(peer.request(), "sql"), sql);
    // 26 is the length of the expected text. first() needs at least that many bytes; the
    // comparison of the field above has already ended the test if no request arrived.
    QCOMPARE(requestLine(peer.request()).first(26), QByteArray("POST /Tirno/ado/index.php?"));
}

void TestFrmDataModHttp::credentialsTravel_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << u"SYSDBA"_qs << u"masterkey"_qs;
    // Put into the URL unescaped, "#" would end the query string and "&password=x" would become a
    // parameter of its own.
    QTest::newRow("# and & in the password") << u"SYSDBA"_qs << u"a#b&password=x"_qs;
    // The blank has to travel as %20: the check below accepts no "+", which form decoders read as
    // a blank. The "+" in the password therefore needs an escape too.
    QTest::newRow("blank, code page 950, ?") << u"收銀 員"_qs << u"許功?/=+"_qs;
    // A "%" passed on unescaped would make "%41" look like an escape, and the gateway would decode
    // "50A". The correct form is "50%2541", which decodes back to "50%41".
    QTest::newRow("lone %") << u"SYSDBA"_qs << u"50%41"_qs;
    QTest::newRow("empty password") << u"SYSDBA"_qs << QString();
}

void TestFrmDataModHttp::credentialsTravel()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    // One reply for each request: the empty one ends the query, "success" acknowledges the script.
    ScriptedServer server({kEmptyOk, ok("success")});
    Gateway gw(server.port(), password, user);
    RecordSet target(u"ClientDataSet1"_qs);
    QCOMPARE(gw.query(target, u"select 1"_qs), u"ok"_qs);
    QCOMPARE(gw.script({u"delete from t"_qs}), u"true"_qs);
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);

    // The query string: exactly two parameters, RFC 3986 encoded, decoding to the raw bytes.
    const QByteArray line = requestLine(requests[0]);
    const QByteArray prefix = "POST /Tirno/ado/index.php?";
    // Both ends are checked first, since the slicing below depends on them. The 9 bytes removed
    // there are " HTTP/1.0", with the blank in front.
    QVERIFY2(line.startsWith(prefix) && line.endsWith(" HTTP/1.0"), line.constData());
    const QByteArray query = line.sliced(prefix.size(), line.size() - prefix.size() - 9);
    const QList<QByteArray> parameters = query.split('&');
    // An unescaped "&" in the user or the password would show up here as a third parameter. The
    // count also guards the two index accesses that follow.
    QCOMPARE(parameters.size(), 2);
    QVERIFY(parameters[0].startsWith("user_name=") && parameters[1].startsWith("password="));
    for (const QByteArray& parameter : parameters) {
        const QByteArray value = parameter.sliced(parameter.indexOf('=') + 1);
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char c = value[i];
            // The cast to uchar is needed: a byte of code page 950 may be negative as a char, and
            // passing such a value to isalnum() or isxdigit() is undefined.
            const bool unreserved = std::isalnum(uchar(c)) || c == '-' || c == '.' || c == '_' || c == '~';
            // The length test comes first, so a "%" at the very end is reported as wrong instead
            // of being read past. The two hex digits are then visited as ordinary characters,
            // which they also are.
            const bool escape = c == '%' && i + 2 < value.size() && std::isxdigit(uchar(value[i + 1])) &&
                                std::isxdigit(uchar(value[i + 2]));
            QVERIFY2(unreserved || escape, parameter.constData());
        }
    }
    // 10 and 9 are the lengths of "user_name=" and "password=". Decoding closes the gap the loop
    // leaves: "50%41" sent as it is would pass there, but would come out as "50A" here.
    QCOMPARE(QByteArray::fromPercentEncoding(parameters[0].sliced(10)), cp950::encode(user));
    QCOMPARE(QByteArray::fromPercentEncoding(parameters[1].sliced(9)), cp950::encode(password));

    // The form fields carry them raw, in both requests.
    QCOMPARE(requestLine(requests[1]), QByteArray("POST /Tirno/ado/sql_scripts.php HTTP/1.0"));
    for (const QByteArray& request : requests) {
        QCOMPARE(formField(request, "user_name"), cp950::encode(user));
        QCOMPARE(formField(request, "password"), cp950::encode(password));
    }
}

// The target column shows what a reply does to the rows loaded before: a packet replaces them, a
// <RESULT> reply or a failed request leaves them (kPrevious), and an empty reply or one that is no
// packet leaves the set closed.
void TestFrmDataModHttp::queryReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("connectionFailure"); // what follows "錯誤的連線: " in the message
    QTest::addColumn<QString>("target");

    QTest::newRow("packet") << ok(storePacket()) << u"ok"_qs << QString()
                            << u"STORE_ID,STORE_NAME,AMT: A001|許功蓋店|12.5 / A002|~|-3"_qs;
    // The marker by itself is already an error reply; no text has to follow it. The failure quotes
    // the reply with the marker in it.
    QTest::newRow("<RESULT> alone") << ok("<RESULT>") << u"failure: <RESULT>"_qs << QString() << kPrevious;
    QTest::newRow("<RESULT> with message")
        << ok("<RESULT>some error") << u"failure: <RESULT>some error"_qs << QString() << kPrevious;
    QTest::newRow("<RESULT> in code page 950")
        << ok(cp950::encode(u"<RESULT>資料表不存在")) << u"failure: <RESULT>資料表不存在"_qs << QString() << kPrevious;
    // The marker counts only in capitals. This reply is therefore tried as a packet, which fails
    // and leaves the set closed, although the failure reads much like that of a real <RESULT>
    // reply.
    QTest::newRow("<result> in lower case is no marker")
        << ok("<result>some error") << u"failure: <result>some error"_qs << QString() << u"closed"_qs;
    // The marker must be the very first thing in the reply. A single blank in front of it is
    // enough to have the reply tried as a packet.
    QTest::newRow("blank before <RESULT>")
        << ok(" <RESULT>x") << u"failure:  <RESULT>x"_qs << QString() << u"closed"_qs;
    // An empty body is not an error: the query ends as "ok", but the rows from before are gone.
    QTest::newRow("empty 200") << kEmptyOk << u"ok"_qs << QString() << u"closed"_qs;
    QTest::newRow("204") << kNoContent << u"ok"_qs << QString() << u"closed"_qs;
    QTest::newRow("refused") << kRefused << u"notice"_qs << u"Socket Error # 10061\r\nConnection refused"_qs
                             << kPrevious;
    QTest::newRow("500") << kServerError << u"notice"_qs << u"HTTP/1.1 500 Internal Server Error"_qs << kPrevious;
    QTest::newRow("closed at once") << kClosesAtOnce << u"notice"_qs << u"Connection Closed Gracefully."_qs
                                    << kPrevious;
}

void TestFrmDataModHttp::queryReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, connectionFailure);
    Peer peer(reply);
    Gateway gw(peer.port());
    RecordSet target(u"ClientDataSet1"_qs);
    // Without rows from before, a set that was left alone and one that was closed by the reply
    // would look the same.
    loadPrevious(target);
    QTEST(gw.query(target, u"select * from store"_qs), "outcome");
    QTEST(stateOf(target), "target");
    // Only a failed request is shown here; a failure reaches the caller's default error display.
    const QStringList shown =
        connectionFailure.isNull()
            ? QStringList()
            : QStringList{u"Message: "_qs + gw.module.QueryUrl + u"錯誤的連線: "_qs + connectionFailure};
    QCOMPARE(gw.dialogs.shown, shown);
}

void TestFrmDataModHttp::passwordEchoedByGatewayNotShown()
{
    // A gateway that puts the password into its status line: the message must not carry it.
    ScriptedServer server(
        {"HTTP/1.1 403 login SYSDBA/" + kCanary.toLatin1() + " refused\r\nContent-Length: 0\r\n\r\n"});
    Gateway gw(server.port());
    RecordSet target(u"ClientDataSet1"_qs);
    QCOMPARE(gw.query(target, u"select 1"_qs), u"notice"_qs);
    // Checked before front() is called, which must not be used on an empty list.
    QCOMPARE(gw.dialogs.shown.size(), 1);
    const QString shown = gw.dialogs.shown.front();
    QVERIFY2(shown.startsWith(u"Message: "_qs + gw.module.QueryUrl + u"錯誤的連線: HTTP/1.1 403 login SYSDBA/"_qs),
             qPrintable(shown));
    QVERIFY2(!shown.contains(kCanary), qPrintable(shown));
}

namespace {

// Each byte as "%xx", in lower case as some servers write them.
QByteArray lowerEscapes(const QByteArray& bytes)
{
    // Escapes every byte, including letters and digits that need no escape: "ab" becomes "%61%62".
    // Such a form is still the password to whoever decodes it.
    QByteArray out;
    for (const char c : bytes)
        out += '%' + QByteArray(1, c).toHex();
    return out;
}

// The forms of password a test looks for: as it is, and its code page 950 and UTF-8 bytes
// percent-escaped in any case, where escaping changes them.
QStringList echoedForms(const QString& password)
{
    QStringList forms{password};
    // For "p w&%#" this adds "%70%20%77%26%25%23" and "p%20w%26%25%23". For a password of letters
    // and digits the standard escaping changes nothing, and the form would only repeat the
    // password itself.
    for (const QByteArray& bytes : {cp950::encode(password), password.toUtf8()}) {
        forms << QString::fromLatin1(lowerEscapes(bytes));
        if (bytes.toPercentEncoding() != bytes)
            forms << QString::fromLatin1(bytes.toPercentEncoding());
    }
    return forms;
}

} // namespace

// Builds one row for each pair of password and echo, 5 times 5. The placeholders allow the same
// reply pattern to be used with each password.
void TestFrmDataModHttp::passwordMaskedWhereverEchoed_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>(
        "reply"); // "{raw}", "{pct}", "{lower}", "{utf8}" and "{plus}" stand for forms of the password
    QTest::addColumn<QString>("shownStart"); // how the message or failure starts

    // The passwords of one and two characters matter here in particular: cleanupTestCase() skips
    // those shorter than 4, so this is where they are looked for.
    const QList<std::pair<const char*, QString>> passwords = {
        {"canary", kCanary},     {"two characters", u"ab"_qs},      {"one character", u"x"_qs},
        {"Chinese", u"密碼"_qs}, {"blank and signs", u"p w&%#"_qs},
    };
    // A pattern that starts with "HTTP/" is a complete reply, head included; the others are bodies
    // and get their head below. The third value is the least that the shown text must start with.
    const QList<std::tuple<const char*, QByteArray, QString>> echoes = {
        {"status line, raw", "HTTP/1.1 403 login SYSDBA/{raw} refused\r\nContent-Length: 0\r\n\r\n", u"Message: "_qs},
        {"status line, escaped", "HTTP/1.1 403 denied {pct} {lower} {utf8} {plus}\r\nContent-Length: 0\r\n\r\n",
         u"Message: "_qs},
        {"error reply echoing the form",
         "<RESULT>login failed: user_name=SYSDBA&password={lower}\r\n--B\r\nContent-Disposition: form-data; "
         "name=\"password\"\r\n\r\n{raw}\r\n--B--\r\n",
         u"failure: <RESULT>login failed: user_name=SYSDBA&password=****"_qs},
        {"reply that is no packet", "<html>no access for {raw} ({utf8}, {plus})</html>",
         u"failure: <html>no access for ****"_qs},
        {"redirect to a host named after it", "HTTP/1.1 302 Found\r\nLocation: http://{lower}.example/\r\n\r\n",
         u"Message: "_qs},
    };
    for (const auto& [passwordName, password] : passwords) {
        const QByteArray big5 = cp950::encode(password);
        for (const auto& [echoName, pattern, start] : echoes) {
            QByteArray reply = pattern;
            // The {plus} form has blanks as "+" and the other characters unescaped. It is made
            // from a copy, since replace() changes the array it is called on.
            reply.replace("{raw}", big5)
                .replace("{pct}", big5.toPercentEncoding())
                .replace("{lower}", lowerEscapes(big5))
                .replace("{utf8}", lowerEscapes(password.toUtf8()))
                .replace("{plus}", QByteArray(big5).replace(' ', '+'));
            // A body is sent as a 200 reply, after the forms are in place.
            QTest::addRow("%s, %s", passwordName, echoName)
                << password << (reply.startsWith("HTTP/") ? reply : ok(reply)) << start;
        }
    }
}

void TestFrmDataModHttp::passwordMaskedWhereverEchoed()
{
    // However short the password and however the gateway re-encodes it, what the clerk is
    // shown carries none of it; the rest of the text stays as the gateway wrote it.
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shownStart);
    Peer peer(reply);
    Gateway gw(peer.port(), password);
    RecordSet target(u"CDS_USER"_qs);
    const QString outcome = gw.query(target, u"select 1"_qs);
    // A notice has its text in the dialog, a failure in the outcome itself. value(0) yields an
    // empty string if no dialog was shown, so the next check fails with a message instead of
    // reading past the list.
    const QString shown = outcome == u"notice"_qs ? gw.dialogs.shown.value(0) : outcome;
    QVERIFY2(shown.startsWith(shownStart), qPrintable(shown));
    // Without this check, a message that simply dropped the gateway's text would pass as well.
    QVERIFY2(shown.contains(u"****"_qs), qPrintable(shown));
    // The client's own words around the gateway's text are not masked.
    const QString own =
        outcome == u"notice"_qs ? u"Message: "_qs + gw.module.QueryUrl + u"錯誤的連線: "_qs : u"failure: "_qs;
    QVERIFY2(shown.startsWith(own), qPrintable(shown));
    // Only the gateway's part is searched. The client's own words may well contain a short
    // password: "x" occurs in the "index.php" of the URL. The check of the prefix above must come
    // first, as it makes this slice valid.
    const QString quoted = shown.sliced(own.size());
    // Ignoring case covers escapes such as %2F and %2f at once, whichever way the gateway writes
    // its hex digits.
    for (const QString& form : echoedForms(password))
        QVERIFY2(!quoted.contains(form, Qt::CaseInsensitive), qPrintable(form + u" in "_qs + shown));
}

void TestFrmDataModHttp::longGatewayTextCut_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shownStart");
    // 10 characters repeated 1048576 times, 10485760 bytes. The digits make the start of the shown
    // text easy to predict.
    const QByteArray tenMegabytes = QByteArray("0123456789").repeated(1024 * 1024);
    // Goes to the end of each reply, far behind the part that is shown.
    const QByteArray echo = " password=" + cp950::encode(kCanary);
    QTest::newRow("10 MB error reply") << ok("<RESULT>" + tenMegabytes + echo) << u"failure: <RESULT>0123456789"_qs;
    QTest::newRow("10 MB reply that is no packet") << ok(tenMegabytes + echo) << u"failure: 0123456789"_qs;
    // "HTTP/1.1 500 " has 13 characters, so with the filler and the echo the line comes to 13 +
    // 65000 - 14 = 64999 characters before its CR LF, whatever the length of the password.
    QTest::newRow("status line at the line limit")
        << QByteArray("HTTP/1.1 500 " + tenMegabytes.first(65000 - 14 - echo.size()) + echo +
                      "\r\nContent-Length: 0\r\n\r\n")
        << u"Message: "_qs;
}

void TestFrmDataModHttp::longGatewayTextCut()
{
    // A message box lays out every character it is given: the message shows the first
    // kShownChars characters of the gateway's text, and the log a part of it, masked; the
    // password echoed at the end of a reply too long to show is in neither.
    QFETCH(QByteArray, reply);
    QFETCH(QString, shownStart);
    Peer peer(reply);
    Gateway gw(peer.port());
    // Created after the Gateway, so it holds only what the query logs and nothing from reading the
    // settings.
    LogCapture log;
    RecordSet target(u"CDS_USER"_qs);
    const QString outcome = gw.query(target, u"select 1"_qs);
    const QString shown = outcome == u"notice"_qs ? gw.dialogs.shown.value(0) : outcome;
    QVERIFY2(shown.startsWith(shownStart), qPrintable(shown.left(200)));
    const QString prefix =
        outcome == u"notice"_qs ? u"Message: "_qs + gw.module.QueryUrl + u"錯誤的連線: "_qs : u"failure: "_qs;
    // The gateway's text is cut to exactly kShownChars characters, and the 3 are the dots that
    // mark the cut. The client's own prefix does not count towards the limit.
    QCOMPARE(shown.size(), prefix.size() + TDataModHttp::kShownChars + 3);
    QVERIFY(shown.endsWith(u"..."_qs));
    QVERIFY(!shown.contains(kCanary));
    const QString logged = log.lines.join(u'\n');
    // The text without its three dots must appear in the log in one piece, so the log holds at
    // least what the clerk saw.
    QVERIFY(logged.contains(shown.sliced(prefix.size()).chopped(3)));
    QVERIFY(!logged.contains(kCanary));
    // Keeps a reply of 10 MB from ending up in the log: the factor 2 leaves room for the client's
    // own words around the quoted part.
    QVERIFY2(logged.size() < 2 * gateway::kShownReplyBytes, qPrintable(QString::number(logged.size())));
}

// An error reply of any size is read only as far as its message needs: the request ends there,
// and the rest never leaves the gateway's side.
void TestFrmDataModHttp::errorReplyReadOnlyAsFarAsShown()
{
    const qint64 size = qint64(100) * 1024 * 1024;
    // "error text " has 11 characters; 9532509 repetitions make 104857599 bytes, just under 100
    // MB.
    ScriptedServer server({ok("<RESULT>" + QByteArray("error text ").repeated(size / 11))});
    Gateway gw(server.port());
    RecordSet target(u"CDS_USER"_qs);
    const QString outcome = gw.query(target, u"select 1"_qs);
    QVERIFY2(outcome.startsWith(u"failure: <RESULT>error text error text"_qs), qPrintable(outcome.left(100)));
    QVERIFY(outcome.endsWith(u"..."_qs));
    // The limit is a tenth of the reply, about 10 MB, and not the exact amount the client needs,
    // because the buffers of both sockets take in bytes that the client never reads.
    QVERIFY2(server.bytesSent() < size / 10, qPrintable(QString::number(server.bytesSent())));
}

void TestFrmDataModHttp::scriptFailureLogged()
{
    // The clerk is told "Connection problem!"; the log tells why, without the password.
    ScriptedServer server({"HTTP/1.1 500 no user SYSDBA/" + cp950::encode(kCanary) + "\r\nContent-Length: 0\r\n\r\n"});
    Gateway gw(server.port());
    LogCapture log;
    QCOMPARE(gw.script({u"delete from t"_qs}), u"false"_qs);
    // Comparing the complete list shows that the request leaves a single log line, with the status
    // line kept and only the password replaced.
    QCOMPARE(log.lines, QStringList{u"Script request to "_qs + gw.module.ScriptUrl +
                                    u" failed: HTTP/1.1 500 no user SYSDBA/****"_qs});
}

// Unlike a query, a script keeps its case and its line breaks; only "%%" is turned into "%". Each
// line gets a CR LF, and one more follows from the body.
void TestFrmDataModHttp::scriptOnTheWire_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("sql"); // the "sql" field, with the body's extra CR LF

    QTest::newRow("each line ended by CR LF, case kept")
        << QStringList{u"insert into t values('a');"_qs, u"Delete From t"_qs}
        << QByteArray("insert into t values('a');\r\nDelete From t\r\n\r\n");
    QTest::newRow("line breaks inside kept") << QStringList{u"a\r\nb\rc\nd"_qs} << QByteArray("a\r\nb\rc\nd\r\n\r\n");
    // Two empty lines give two CR LF and the body adds the third. With no lines at all, as in the
    // next row, only the body's own remains.
    QTest::newRow("empty lines") << QStringList{QString(), QString()} << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("no lines") << QStringList() << QByteArray("\r\n");
    QTest::newRow("%% sent as %") << QStringList{u"values('50%%')"_qs} << QByteArray("values('50%')\r\n\r\n");
    QTest::newRow("lone % unchanged") << QStringList{u"values('5%', '%')"_qs}
                                      << QByteArray("values('5%', '%')\r\n\r\n");
    QTest::newRow("code page 950 raw") << QStringList{u"values('許功蓋')"_qs}
                                       << cp950::encode(u"values('許功蓋')\r\n\r\n");
}

void TestFrmDataModHttp::scriptOnTheWire()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, sql);
    // The acknowledgement makes the script end as "true", so a row can fail only on what was sent.
    Peer peer(ok("success"));
    Gateway gw(peer.port());
    QCOMPARE(gw.script(lines), u"true"_qs);
    QCOMPARE(formField(peer.request(), "sql"), sql);
}

// Each row gives a reply, whether it acknowledges the script, and the text kept in LastReply,
// where line breaks are CR LF and the last line is ended by one.
void TestFrmDataModHttp::scriptReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("lastReply");

    QTest::newRow("success") << ok("success") << u"true"_qs << u"success\r\n"_qs;
    QTest::newRow("success with a count")
        << ok("success: 3 statements") << u"true"_qs << u"success: 3 statements\r\n"_qs;
    QTest::newRow("blanks before success") << ok(" \r\nsuccess") << u"true"_qs << u" \r\nsuccess\r\n"_qs;
    // The word anywhere, with anything but a letter, digit or "_" next to it.
    QTest::newRow("Execute success") << ok("Execute success") << u"true"_qs << u"Execute success\r\n"_qs;
    QTest::newRow("success!") << ok("success!") << u"true"_qs << u"success!\r\n"_qs;
    QTest::newRow("on a later line") << ok("3 rows\r\nall success, done") << u"true"_qs
                                     << u"3 rows\r\nall success, done\r\n"_qs;
    QTest::newRow("in brackets, after a tab") << ok("ok\t(success)") << u"true"_qs << u"ok\t(success)\r\n"_qs;
    // Chinese characters do not count as letters for this rule. A check with QChar::isLetter()
    // would count them and miss the acknowledgement.
    QTest::newRow("next to Chinese") << ok(cp950::encode(u"寫入success完成")) << u"true"_qs
                                     << u"寫入success完成\r\n"_qs;
    // The first match lies inside "unsuccessful" and is rejected; the search has to go on from
    // there to find the word on the second line.
    QTest::newRow("after another word that is no acknowledgement")
        << ok("unsuccessful\nsuccess") << u"true"_qs << u"unsuccessful\r\nsuccess\r\n"_qs;
    // Inside another word, or in capitals, it is none.
    QTest::newRow("unsuccessful") << ok("unsuccessful") << u"false"_qs << u"unsuccessful\r\n"_qs;
    QTest::newRow("successful") << ok("successful") << u"false"_qs << u"successful\r\n"_qs;
    QTest::newRow("successor") << ok("successor failed") << u"false"_qs << u"successor failed\r\n"_qs;
    QTest::newRow("digit before") << ok("2success") << u"false"_qs << u"2success\r\n"_qs;
    QTest::newRow("in a name") << ok("no_success=1") << u"false"_qs << u"no_success=1\r\n"_qs;
    QTest::newRow("SUCCESS in capitals") << ok("SUCCESS") << u"false"_qs << u"SUCCESS\r\n"_qs;
    QTest::newRow("Success capitalised") << ok("Success") << u"false"_qs << u"Success\r\n"_qs;
    QTest::newRow("other reply") << ok("failed: no table") << u"false"_qs << u"failed: no table\r\n"_qs;
    // CR, LF and CR LF each become one CR LF, so the empty line between c and d survives. The
    // final CR already ends the last line, and no second CR LF is added.
    QTest::newRow("line breaks normalised")
        << ok("a\rb\nc\r\n\r\nd\r") << u"false"_qs << u"a\r\nb\r\nc\r\n\r\nd\r\n"_qs;
    // The length 12 is 4 + 1 + 7 and must be given, as the constructor would otherwise stop at the
    // NUL. The word behind the NUL is not seen, so the script is not acknowledged.
    QTest::newRow("NUL ends the text") << ok(QByteArray("done\0success", 12)) << u"false"_qs << u"done\r\n"_qs;
    QTest::newRow("code page 950") << ok(cp950::encode(u"success: 寫入完成")) << u"true"_qs
                                   << u"success: 寫入完成\r\n"_qs;
    // An empty reply leaves LastReply empty, without the CR LF that other replies get.
    QTest::newRow("empty 200") << kEmptyOk << u"false"_qs << QString();
    QTest::newRow("204") << kNoContent << u"false"_qs << QString();
}

void TestFrmDataModHttp::scriptReplies()
{
    QFETCH(QByteArray, reply);
    Peer peer(reply);
    Gateway gw(peer.port());
    // Makes a reply left over from an earlier call visible: the rows with an empty reply would
    // fail if LastReply were not cleared.
    gw.module.LastReply = u"from before"_qs;
    QTEST(gw.script({u"delete from t"_qs}), "outcome");
    QTEST(gw.module.LastReply, "lastReply");
    // A reply that does not acknowledge the script is no connection failure. It is reported by the
    // return value and LastReply alone, without a dialog or a failure file.
    QCOMPARE(gw.dialogs.shown, QStringList());
    QVERIFY(!QFile::exists(gw.module.failureFilePath()));
}

void TestFrmDataModHttp::scriptFailures_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("oldFile"); // null: no failure file before
    QTest::addColumn<QString>("cause");      // shown below "Connection problem!"
    const QString refused = u"與總部閘道的連線失敗: Socket Error # 10061\r\nConnection refused"_qs;
    QTest::newRow("refused") << kRefused << QByteArray() << refused;
    QTest::newRow("500") << kServerError << QByteArray()
                         << u"與總部閘道的連線失敗: HTTP/1.1 500 Internal Server Error"_qs;
    QTest::newRow("closed at once") << kClosesAtOnce << QByteArray()
                                    << u"與總部閘道的連線失敗: Connection Closed Gracefully."_qs;
    // The old record has 42 bytes, the new one 21. If the file were overwritten without being cut,
    // the last 21 old bytes would remain and the comparison of the content would fail.
    QTest::newRow("older, longer file replaced")
        << kRefused << QByteArray("an older record, longer than the new one\r\n") << refused;
}

void TestFrmDataModHttp::scriptFailures()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, oldFile);
    QFETCH(QString, cause);
    Peer peer(reply);
    Gateway gw(peer.port());
    const QString path = gw.module.failureFilePath();
    QCOMPARE(path, QDir(gw.dir.path()).filePath(u"messageerr.txt"_qs));
    if (!oldFile.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(oldFile);
    }
    QCOMPARE(gw.script({u"delete from t"_qs}), u"false"_qs);
    QCOMPARE(gw.module.LastReply, u"Connection problem!\r\n"_qs);
    // The cause is for the clerk only: it stands in the dialog, while LastReply above and the file
    // below hold just the first line.
    QCOMPARE(gw.dialogs.shown, QStringList{u"Message: Connection problem!\r\n"_qs + cause});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Connection problem!\r\n"));
}

// A gateway that keeps a script's reply coming a byte at a time runs into httpset.ini's
// request_timeout: the clerk reads that limit, not only "Connection problem!".
void TestFrmDataModHttp::stalledScriptNamesTheLimit()
{
    // Bytes keep arriving, so a limit on the wait for the next one would not stop this request.
    // 100000 bytes sent singly take far longer than the one second allowed for the entire request.
    ScriptedServer peer({"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 's')}, Drip);
    Gateway gw(peer.port(), kCanary, u"SYSDBA"_qs, "request_timeout=1\r\n");
    QCOMPARE(gw.script({u"delete from t"_qs}), u"false"_qs);
    // The number in brackets is the limit from the settings, in seconds. This text takes the place
    // of the usual cause below "Connection problem!".
    QCOMPARE(gw.dialogs.shown, QStringList{u"Message: Connection problem!\r\n上傳超過 httpset.ini 的 request_timeout "
                                           "(1 秒) 仍未完成，已中斷。"_qs});
}

void TestFrmDataModHttp::failureFileNotCreatable()
{
    Gateway gw(closedPort());
    const QString path = gw.module.failureFilePath();
    // A directory under the name of the failure file makes creating that file fail, without
    // depending on the permissions of the user who runs the tests.
    QVERIFY(QDir().mkpath(path));
    const QString outcome = gw.script({u"delete from t"_qs});
    // The message comes first; the failure names the file and the system's reason.
    QCOMPARE(gw.dialogs.shown, QStringList{u"Message: Connection problem!\r\n與總部閘道的連線失敗: Socket Error # "
                                           "10061\r\nConnection refused"_qs});
    const QString expected = u"failure: Cannot create file \""_qs + path + u"\". "_qs;
    // What follows the file name is the system's own wording, which differs between platforms, so
    // the test asks only that something is there.
    QVERIFY2(outcome.startsWith(expected) && outcome.size() > expected.size(), qPrintable(outcome));
    QVERIFY(QFileInfo(path).isDir());
}

void TestFrmDataModHttp::cancelledRequests_data()
{
    QTest::addColumn<bool>("script");
    QTest::addColumn<bool>("afterSending"); // stopped once the request went out, else at once
    QTest::addColumn<QString>("shown");
    const QString query = u"Message: 已取消向總部查詢，查詢未完成；總部的資料沒有因此變更。"_qs;
    // A query changes nothing at the gateway, so its message is the same whether or not the
    // request had gone out. For a script the difference decides what the clerk can be told.
    QTest::newRow("query, before sending") << false << false << query;
    QTest::newRow("query, after sending") << false << true << query;
    QTest::newRow("script, before sending")
        << true << false << u"Message: 已取消上傳：資料尚未送到總部，總部的資料沒有變更。"_qs;
    QTest::newRow("script, after sending")
        << true << true
        << u"Message: 已取消上傳：資料已經送出，但無法得知總部是否已經寫入。請再上傳一次，由上傳時的核對確定總部的資料。"_qs;
}

// A gateway that takes the request and never answers, and the request stopped through the
// client's progress hook: the message says what the stop leaves behind, and a cancelled script
// is no connection problem (no failure file, no reply kept).
void TestFrmDataModHttp::cancelledRequests()
{
    QFETCH(bool, script);
    QFETCH(bool, afterSending);
    QFETCH(QString, shown);
    ScriptedServer server({""}, KeepOpen);
    Gateway gw(server.port());
    // A "success" from an earlier script. If the cancelled one left it in place, a caller reading
    // LastReply would take the script for acknowledged.
    gw.module.LastReply = u"success\r\n"_qs;
    // The hook returns true to go on and false to stop. With afterSending false it stops at the
    // first report; otherwise it goes on while bytesSent is 0 and stops at the first report that
    // shows bytes sent.
    gw.module.IdHTTP1.setProgress([&](const ProgressReport& report) { return afterSending && report.bytesSent == 0; });
    RecordSet target(u"ClientDataSet1"_qs);
    loadPrevious(target);
    QCOMPARE(script ? gw.script({u"delete from t"_qs}) : gw.query(target, u"select * from store"_qs), u"notice"_qs);
    QCOMPARE(gw.dialogs.shown, QStringList{shown});
    QCOMPARE(stateOf(target), kPrevious);
    if (script)
        QCOMPARE(gw.module.LastReply, QString());
    QVERIFY(!QFile::exists(gw.module.failureFilePath()));
}

void TestFrmDataModHttp::cleanupTestCase()
{
    // An empty list would mean that Gateway recorded nothing, and the loop below would then pass
    // without having looked at a single text.
    QVERIFY(!g_exposed.isEmpty());
    for (const auto& [password, text] : std::as_const(g_exposed)) {
        if (password.size() < 4)
            continue; // a short password is found in any text by chance
        QVERIFY2(!text.contains(password), qPrintable(text));
        // Looks for the escaped form as well, since the query URL carries the password that way
        // and a message that quotes the URL could expose it.
        QVERIFY2(!text.contains(QString::fromLatin1(cp950::encode(password).toPercentEncoding())), qPrintable(text));
    }
}

// No GUI application is needed, because the dialogs are recorded in a list instead of being
// opened. The .moc file has to be included below, as the class with Q_OBJECT is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestFrmDataModHttp)
#include "TestFrmDataModHttp.moc"
