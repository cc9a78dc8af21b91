// The gateway module against hostile input: every scripted reply of the HTTP client's table
// played to a query, hostile credentials and form values read back by PHP's own parser, and
// hostile text in the SQL literals the upload writes, read back by an SQL lexer and by SQLite.

#include "FrmDataModHttp.h"

#include "Canaries.h"
#include "Cp950.h"
#include "DataPacket.h"
#include "Failure.h"
#include "HttpChecks.h"
#include "LoopbackModule.h"
#include "PhpServer.h"
#include "RecordSetChecks.h"
#include "ReplyCases.h"
#include "SheetRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace platform;

namespace {

// Every text shown or raised in this run; none may hold a canary.
QStringList g_exposed;

// A module with the canary as its password.
struct Module : LoopbackModule {
    explicit Module(quint16 port) : LoopbackModule(port, "password=" + cp950::encode(kGatewayCanary) + "\r\n") {}
    ~Module()
    {
        g_exposed << dialogs.shown;
        // Whatever the module wrote next to the executable (the failure file) is checked too.
        for (const QFileInfo& file : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile f(file.filePath());
            if (file.fileName() != u"httpset.ini"_qs && f.open(QIODevice::ReadOnly))
                g_exposed << QString::fromLatin1(f.readAll());
        }
    }

    // "ok", "notice" or "failure: " and the failure's message (outcomeOf).
    QString outcome(const std::function<void()>& call)
    {
        const QString result = outcomeOf(call);
        if (result.startsWith(u"failure: "_qs))
            g_exposed << result.sliced(9);
        return result;
    }
};

const QByteArray kPreviousPacket =
    R"(<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="K" fieldtype="string" WIDTH="9"/>)"
    R"(</FIELDS><PARAMS/></METADATA><ROWDATA><ROW K="kept"/></ROWDATA></DATAPACKET>)";

// The string literals of an SQL text as standard SQL reads them: '...' with '' standing for a
// quote and nothing else escaping (a backslash is an ordinary character). Everything outside
// the literals is kept with "?" in place of each literal, so a value that broke out of its
// literal shows in the skeleton.
struct Lexed {
    QList<QByteArray> literals;
    QByteArray skeleton;
    bool allClosed = true;
};

Lexed lexSql(QByteArrayView sql)
{
    Lexed out;
    qsizetype i = 0;
    while (i < sql.size()) {
        if (sql[i] != '\'') {
            out.skeleton += sql[i++];
            continue;
        }
        QByteArray literal;
        bool closed = false;
        for (++i; i < sql.size(); ++i) {
            if (sql[i] == '\'') {
                if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                    literal += '\'';
                    ++i;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            literal += sql[i];
        }
        out.allClosed = out.allClosed && closed;
        out.literals << literal;
        out.skeleton += '?';
    }
    return out;
}

// Text that breaks naive quoting in every way we know of.
const QList<std::pair<const char*, QString>>& hostileTexts()
{
    static const QList<std::pair<const char*, QString>> texts = {
        {"single quote", u"O'Neil"_qs},
        {"doubled quotes", u"a''b''"_qs},
        {"quotes only", u"'''"_qs},
        {"closing the literal", u"x'); DELETE FROM UNI_PAYTEMP; --"_qs},
        {"backslash before a quote", u"a\\'b"_qs},
        {"backslash at the end", u"a\\"_qs},
        {"backslash escapes", u"\\n\\r\\0\\x27"_qs},
        {"CR LF inside", u"line 1\r\nline 2"_qs},
        {"lone CR and LF inside", u"a\rb\nc"_qs},
        {"comment starters", u"a -- b /* c */ # d"_qs},
        {"percent signs", u"50% and 50%%"_qs},
        {"semicolons", u"a;b;"_qs},
        {"Chinese, trail byte 5C", u"許功蓋碁 '店'"_qs},
        {"64 KB", u"a'b\\c\r\n許;%"_qs.repeated(65536 / 10)},
    };
    return texts;
}

void hostileTextRows()
{
    QTest::addColumn<QString>("text");
    for (const auto& [name, text] : hostileTexts())
        QTest::newRow(name) << text;
}

QString trimBelow33(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() < 33)
        ++begin;
    while (end > begin && text[end - 1].unicode() < 33)
        --end;
    return text.mid(begin, end - begin);
}

// The nine fields of the payment sheet, one record, name set to text.
void makeSheetRecord(RecordSet& rs, const QString& name)
{
    defineSheetFields(rs);
    rs.CreateDataSet();
    rs.Append();
    rs.FieldByName(u"STORE_ID").setAsString(u"A001");
    rs.FieldByName(u"ACC_MONTH").setAsString(u"2024/05");
    rs.FieldByName(u"PROVIDER_ID").setAsString(u"V01");
    rs.FieldByName(u"PROVIDER_NAME").setAsString(name);
    rs.FieldByName(u"CENTER_PROVIDERID").setAsString(name);
    rs.FieldByName(u"OSURPLUS").setAsFloat(1000);
    rs.FieldByName(u"DISCOUNT_AMT").setAsFloat(50.5);
    rs.FieldByName(u"TAMT").setAsFloat(949.5);
    rs.Post();
}

// One INSERT as the gateway receives it: the script line through the form's formatter.
QByteArray insertAsSent(const QString& name)
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSheetRecord(rs, name);
    return gateway::formatValue(cp950::encode(TDataModHttp::BuildInsertSql(rs, u"UNI_PAYTEMP"_qs) + u";\r\n"_qs));
}

// The columns SQLite gives for "SELECT " and each list of expressions: one php process, hex in
// and hex out; a null column reads "(null)".
std::optional<QList<QList<QByteArray>>> sqliteRows(const QList<QByteArray>& selectLists)
{
    QProcess php;
    php.start(u"php"_qs, {u"-r"_qs, uR"($db = new SQLite3(':memory:');
while (($line = fgets(STDIN)) !== false) {
    $result = $db->query('SELECT ' . hex2bin(trim($line)));
    $row = $result ? $result->fetchArray(SQLITE3_NUM) : false;
    echo $row === false ? 'ERROR' : implode(',', array_map(fn($v) => $v === null ? 'NULL' : bin2hex((string)$v), $row)), "\n";
})"_qs});
    if (!php.waitForStarted())
        return std::nullopt;
    for (const QByteArray& list : selectLists)
        php.write(list.toHex() + '\n');
    php.closeWriteChannel();
    if (!php.waitForFinished(60000) || php.exitCode() != 0)
        return std::nullopt;
    QList<QList<QByteArray>> rows;
    for (const QByteArray& line : php.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        QList<QByteArray> columns;
        for (const QByteArray& column : line.split(','))
            columns << (column == "NULL" ? QByteArray("(null)") : QByteArray::fromHex(column));
        rows << columns;
    }
    return rows;
}

bool phpAvailable()
{
    return !QStandardPaths::findExecutable(u"php"_qs).isEmpty();
}

} // namespace

class TestGatewayInputs : public QObject {
    Q_OBJECT
private slots:
    void hostileRepliesToAQuery_data();
    void hostileRepliesToAQuery();
    void phpReadsValuesBack_data();
    void phpReadsValuesBack();
    void accountAndMonthLiterals_data();
    void accountAndMonthLiterals();
    void insertValueLiterals_data();
    void insertValueLiterals();
    void sqliteReadsTheLiteralsBack();
    void failedScriptShowsNoPassword();
    void cleanupTestCase();
};

void TestGatewayInputs::hostileRepliesToAQuery_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("delivery");
    QTest::addColumn<bool>("oneByteReads");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    for (const ReplyCase& c : replyCases())
        QTest::newRow(c.name.constData()) << c.replies << c.delivery << c.oneByteReads << c.body << c.failure;
}

void TestGatewayInputs::hostileRepliesToAQuery()
{
    // Each reply ends the query the way the failure table says: a failed request shows the
    // connection message and leaves the target as it was; a reply that is no packet fails
    // with the reply and leaves the target closed and empty; a packet is loaded.
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, delivery);
    QFETCH(bool, oneByteReads);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    ScriptedServer server(replies, delivery);
    Module gw(server.port());
    if (oneByteReads)
        gw.module.IdHTTP1.setReceiveSize(1);
    RecordSet target(u"ClientDataSet3"_qs);
    loadDataPacket(target, kPreviousPacket);
    const QString previous = stateOf(target);

    const QString outcome = gw.outcome([&] { gw.module.OpenRemoteQuery(target, u"select * from uni_paytemp"_qs); });

    if (!failure.isEmpty()) {
        QCOMPARE(outcome, u"notice"_qs);
        QCOMPARE(gw.dialogs.shown, QStringList{u"Message: "_qs + gw.module.QueryUrl + u"錯誤的連線: "_qs + failure});
        QCOMPARE(stateOf(target), previous);
        return;
    }
    QCOMPARE(gw.dialogs.shown, QStringList());
    if (body.startsWith("<RESULT>")) {
        QCOMPARE(outcome, u"failure: "_qs + cp950::decodeLenient(body));
        QCOMPARE(stateOf(target), previous);
        return;
    }
    // A reply that is no packet is the failure's message, as far as a message shows it.
    const auto shown = [](const QString& text) {
        return text.size() > TDataModHttp::kShownChars ? text.first(TDataModHttp::kShownChars) + u"..."_qs : text;
    };
    RecordSet expected(u"ClientDataSet3"_qs);
    QString loaded = u"ok"_qs;
    try {
        loadDataPacket(expected, body);
    } catch (const Failure& e) {
        loaded = u"failure: "_qs + shown(e.message());
    }
    QCOMPARE(outcome, loaded);
    if (outcome != u"ok"_qs)
        QCOMPARE(outcome, u"failure: "_qs + shown(cp950::decodeLenient(body)));
    QCOMPARE(stateOf(target), stateOf(expected));
}

void TestGatewayInputs::phpReadsValuesBack_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("sql");
    QTest::newRow("canary") << u"SYSDBA"_qs << kGatewayCanary << u"SELECT 1"_qs;
    QTest::newRow("& # + = %") << u"a&b=c"_qs << u"p&w#x+y=z%41%"_qs << u"a&b#c+d=e%f"_qs;
    QTest::newRow("quotes") << u"o'neil"_qs << u"say \"x\" 'y'"_qs << u"WHERE A = 'x''y' AND B = \"z\""_qs;
    QTest::newRow("blanks") << u" user "_qs << u"  two  blanks  "_qs << u"  a  "_qs;
    QTest::newRow("CR LF") << u"a\r\nb"_qs << u"pw\r\n"_qs << u"line 1\r\nline 2\r\n"_qs;
    QTest::newRow("lone CR and LF") << u"a\rb"_qs << u"c\nd"_qs << u"e\rf\ng"_qs;
    QTest::newRow("Chinese, trail byte 5C")
        << u"許功蓋"_qs << u"密碼許\\"_qs << u"INSERT INTO T VALUES ('許功蓋碁')"_qs;
    QTest::newRow("everything at once") << u"許 &#+=%'\" \r\n"_qs << u" 許&#+=%'\"\r\n "_qs << u"許 &#+=%'\"\r\n"_qs;
}

void TestGatewayInputs::phpReadsValuesBack()
{
    // The credentials travel percent-encoded in the query string and raw in the form; PHP's
    // parser reads both back byte for byte. The query string carries them as they are, the
    // form through its formatter (every "%%" one "%"), the script text with a CR LF after each
    // line and, as every last field, one more.
    if (!phpAvailable())
        QSKIP("php is not installed");
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, sql);
    PhpServer php;
    QVERIFY(php.waitReady());
    Module gw(php.port());
    gw.module.GatewayUserName = user;
    gw.module.GatewayPassword = password;

    // The echo script's answer is no packet, so the query fails with it as its message.
    RecordSet target(u"CDS_USER"_qs);
    const QString outcome = gw.outcome([&] { gw.module.OpenRemoteQuery(target, sql); });
    QVERIFY2(outcome.startsWith(u"failure: {"_qs), qPrintable(outcome));
    QJsonObject parsed = QJsonDocument::fromJson(outcome.sliced(9).toLatin1()).object();
    const QMap<QByteArray, QByteArray> get{{"user_name", cp950::encode(user)}, {"password", cp950::encode(password)}};
    QCOMPARE(hexMap(parsed.value(u"get")), get);
    QString querySql = gateway::upperCaseQuery(sql);
    querySql.replace(u"\r\n"_qs, u" "_qs);
    QMap<QByteArray, QByteArray> post{{"user_name", gateway::formatValue(cp950::encode(user))},
                                      {"password", gateway::formatValue(cp950::encode(password))},
                                      {"sql", gateway::formatValue(cp950::encode(querySql)) + "\r\n"}};
    QCOMPARE(hexMap(parsed.value(u"post")), post);

    QCOMPARE(gw.outcome([&] { gw.module.RunRemoteScript({sql}); }), u"ok"_qs);
    QVERIFY2(gw.module.LastReply.startsWith(u'{'), qPrintable(gw.module.LastReply));
    parsed = QJsonDocument::fromJson(gw.module.LastReply.toLatin1()).object();
    QCOMPARE(hexMap(parsed.value(u"get")), (QMap<QByteArray, QByteArray>()));
    post[QByteArrayLiteral("sql")] = gateway::formatValue(cp950::encode(sql + u"\r\n"_qs)) + "\r\n";
    QCOMPARE(hexMap(parsed.value(u"post")), post);
}

void TestGatewayInputs::accountAndMonthLiterals_data()
{
    hostileTextRows();
}

void TestGatewayInputs::accountAndMonthLiterals()
{
    // However the account reads, it is one literal that reads back as typed, and the statement
    // around it stays as written.
    QFETCH(QString, text);
    const QString statement = u"DELETE FROM UNI_PAYTEMP WHERE STORE_ID="_qs + gateway::sqlLiteral(text) +
                              u" AND ACC_MONTH="_qs + gateway::sqlLiteral(u"2024/05"_qs) + u';';
    const Lexed lexed = lexSql(cp950::encode(statement));
    QVERIFY(lexed.allClosed);
    QCOMPARE(lexed.skeleton, QByteArray("DELETE FROM UNI_PAYTEMP WHERE STORE_ID=? AND ACC_MONTH=?;"));
    QCOMPARE(lexed.literals, (QList<QByteArray>{cp950::encode(text), "2024/05"}));
}

void TestGatewayInputs::insertValueLiterals_data()
{
    hostileTextRows();
}

void TestGatewayInputs::insertValueLiterals()
{
    // Each text value is one literal, as the gateway receives the script: it reads back as the
    // value with blanks and control characters trimmed from its ends and ";" as "-", the
    // builder's own rules; its quotes, backslashes, line breaks and percent signs arrive as
    // they were.
    QFETCH(QString, text);
    const Lexed lexed = lexSql(insertAsSent(text));
    QVERIFY(lexed.allClosed);
    QCOMPARE(
        lexed.skeleton,
        QByteArray("INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID,OSURPLUS,"
                   "DISCOUNT_AMT,TAMT,KEYINTIME) values(?,?,?,?,?,1000,50.5,949.5,NULL)\r\n;\r\n"));
    const QByteArray expected = cp950::encode(trimBelow33(text).replace(u';', u'-'));
    QCOMPARE(lexed.literals, (QList<QByteArray>{"A001", "2024/05", "V01", expected, expected}));
}

void TestGatewayInputs::sqliteReadsTheLiteralsBack()
{
    // A real SQL engine agrees with the lexer above: the account literal on its own, and the
    // value list of the INSERT as one row.
    if (!phpAvailable())
        QSKIP("php is not installed");
    QList<QByteArray> selectLists;
    QList<QList<QByteArray>> expected;
    for (const auto& [name, text] : hostileTexts()) {
        selectLists << cp950::encode(gateway::sqlLiteral(text));
        expected << QList<QByteArray>{cp950::encode(text)};
        const QByteArray insert = insertAsSent(text);
        const qsizetype values = insert.indexOf(" values(") + 8;
        selectLists << insert.mid(values, insert.lastIndexOf(')') - values);
        const QByteArray sent = cp950::encode(trimBelow33(text).replace(u';', u'-'));
        expected << QList<QByteArray>{"A001", "2024/05", "V01", sent, sent, "1000", "50.5", "949.5", "(null)"};
    }
    const std::optional<QList<QList<QByteArray>>> rows = sqliteRows(selectLists);
    QVERIFY2(rows, "php with sqlite3 did not run");
    QCOMPARE(*rows, expected);
}

void TestGatewayInputs::failedScriptShowsNoPassword()
{
    // Nothing listens: the message is shown and the failure file written, neither with the
    // password (the module's files are collected for the check at the end).
    Module gw(closedPort());
    QCOMPARE(gw.outcome([&] { QVERIFY(!gw.module.RunRemoteScript({u"DELETE FROM UNI_PAYTEMP"_qs})); }), u"ok"_qs);
    QCOMPARE(gw.dialogs.shown, QStringList{u"Message: Connection problem!\r\n與總部閘道的連線失敗: Socket Error # "
                                           "10061\r\nConnection refused"_qs});
    QFile failureFile(gw.module.failureFilePath());
    QVERIFY(failureFile.open(QIODevice::ReadOnly));
    QCOMPARE(failureFile.readAll(), QByteArray("Connection problem!\r\n"));
}

void TestGatewayInputs::cleanupTestCase()
{
    for (const QString& text : std::as_const(g_exposed))
        for (const QByteArray& canary : canaryForms())
            QVERIFY2(!text.contains(QString::fromLatin1(canary)), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestGatewayInputs)
#include "TestGatewayInputs.moc"
