// The upload end to end: the window's handlers against the reference central gateway (on
// SQLite, and once on PostgreSQL when it is installed), with a real store database.

#include "ClerkHands.h"
#include "Cp950.h"
#include "DraftFile.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "Log.h"
#include "RecordingDialogs.h"
#include "ScriptedServer.h"
#include "SheetFields.h"
#include "SheetRules.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <pwd.h>
#include <thread>

using namespace platform;

namespace {

const QString kSourceDir = QStringLiteral(ZELVO_SOURCE_DIR);
const QString kTitle = u"聯合付款登錄"_qs;
const QString kConfirm = u"Confirm: 資料已上傳過是否重新傳送!"_qs;
const QString kSendingFailed = u"Warning: 資料傳送失敗!"_qs;
// The gateway's reply to a script it did not acknowledge, as the clerk reads it.
QString scriptNotAcknowledged(const QString& reply)
{
    return u"Warning: 資料傳送失敗! 總部沒有回覆上傳成功，總部的回覆:\n"_qs + reply + u"\r\n"_qs;
}
const QString kScriptRefused =
    scriptNotAcknowledged(u"failed: statement 2: the month is closed; nothing was changed"_qs);
const QString kConnectionProblem =
    u"Message: Connection problem!\r\n與總部閘道的連線失敗: Socket Error # 10061\r\nConnection refused"_qs;
const QString kRefused = u"錯誤的連線: Socket Error # 10061\r\nConnection refused"_qs;
// Every sheet record is built at this time.
const QDateTime kBuilt(QDate(2024, 6, 3), QTime(9, 8, 7, 6));
const QString kKeyInTime = u"1130603090807 006"_qs;
const QString kRowColumns =
    u"STORE_ID,ACC_MONTH,PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID,OSURPLUS,DISCOUNT_AMT,TAMT,"
    "KEYINTIME,TRN_CODE"_qs;

struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};

ProcessResult run(const QString& program, const QStringList& args, int timeoutMs = 120000)
{
    QProcess process;
    process.start(program, args);
    ProcessResult result;
    if (!process.waitForStarted(timeoutMs)) {
        result.err = program + u": "_qs + process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = program + u" timed out"_qs;
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The reference gateway of one folder (settings, database, server), driven by its script.
class CentralGateway {
public:
    explicit CentralGateway(QString dir) : m_dir(std::move(dir)) {}
    ~CentralGateway()
    {
        if (m_port)
            stop();
    }
    CentralGateway(const CentralGateway&) = delete;
    CentralGateway& operator=(const CentralGateway&) = delete;

    // Starts the server on a free port; the failure text when it does not start.
    QString start()
    {
        const ProcessResult r = command({u"start"_qs, u"--port"_qs, u"0"_qs});
        m_port = r.exitCode == 0 ? r.out.trimmed().toUShort() : 0;
        return m_port ? QString() : u"gateway start: "_qs + r.out + r.err;
    }
    void stop()
    {
        command({u"stop"_qs});
        m_port = 0;
    }
    ProcessResult command(QStringList args) const
    {
        args.insert(1, u"--dir"_qs);
        args.insert(2, m_dir);
        args.prepend(kSourceDir + u"/central/gateway"_qs);
        return run(u"bash"_qs, args);
    }
    // Runs statements directly on the central database; the failure text, or empty.
    QString exec(const QString& sql) const
    {
        const ProcessResult r = command({u"sql"_qs, sql});
        return r.exitCode == 0 ? QString() : u"gateway sql: "_qs + r.err;
    }
    // The rows of one query as tab-separated lines, without the header line. A failure comes
    // back as a single line naming it, so that a comparison shows it.
    QStringList rows(const QString& query) const
    {
        const ProcessResult r = command({u"sql"_qs, query});
        if (r.exitCode != 0)
            return {u"<failed: "_qs + r.err.trimmed() + u'>'};
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            lines.removeFirst();
        return lines;
    }
    QStringList monthRows(const QString& storeLiteral, const QString& month = u"2024/05"_qs) const
    {
        return rows(u"SELECT "_qs + kRowColumns + u" FROM UNI_PAYTEMP WHERE STORE_ID = "_qs + storeLiteral +
                    u" AND ACC_MONTH = '"_qs + month + u"' ORDER BY PROVIDER_ID"_qs);
    }
    QStringList allRows() const
    {
        return rows(u"SELECT "_qs + kRowColumns + u" FROM UNI_PAYTEMP ORDER BY STORE_ID, ACC_MONTH, PROVIDER_ID"_qs);
    }
    // Runs one statement on the SQLite file as it is, for what "sql" cannot carry (a trigger
    // body holds ";").
    QString execOnFile(const QString& statement) const
    {
        const ProcessResult r =
            run(u"php"_qs,
                {u"-r"_qs,
                 u"$db = new PDO('sqlite:' . $argv[1], null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);"
                 " $db->exec('PRAGMA busy_timeout = 5000'); $db->exec($argv[2]);"_qs,
                 u"--"_qs, QDir(m_dir).filePath(u"central.sqlite"_qs), statement});
        return r.exitCode == 0 ? QString() : u"php: "_qs + r.out + r.err;
    }

    const QString& dir() const { return m_dir; }
    quint16 port() const { return m_port; }

private:
    QString m_dir;
    quint16 m_port = 0;
};

// A loopback relay in front of the gateway: passes each request on and keeps its statement
// text. After `serve` requests it stops listening, the way a gateway going down would: the
// next connection is refused. A request whose number (from 0) is in `answers` is not passed
// on; the relay answers it with status 200 and that body. One in `reworded` is passed on, and
// the gateway's answer replaced by status 200 and that body, as a gateway of other words would
// answer.
class GatewayRelay {
public:
    struct Request {
        bool script = false;
        QString sql; // the "sql" form field, decoded from code page 950
    };

    // Request number stallAt is read and never answered, as by a gateway that hangs: the relay
    // holds it until it is destroyed. Every other request is answered holdMs late, as by a
    // gateway far away.
    GatewayRelay(quint16 upstream, int serve, QMap<int, QByteArray> answers = {}, int stallAt = -1,
                 QMap<int, QByteArray> reworded = {}, int holdMs = 0)
        : m_server(
              serve,
              [upstream, answers = std::move(answers), stallAt, reworded = std::move(reworded), holdMs,
               released = m_released](int served, const QByteArray& request) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                  if (served == stallAt) {
                      while (!*released)
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      return QByteArray();
                  }
                  if (answers.contains(served))
                      return ok(answers[served]);
                  const QByteArray answer = forward(upstream, request);
                  return reworded.contains(served) ? ok(reworded[served]) : answer;
              },
              StopListening)
    {}
    ~GatewayRelay() { *m_released = true; }

    quint16 port() const { return m_server.port(); }
    QList<Request> requests() const
    {
        QList<Request> parsed;
        for (const QByteArray& request : m_server.requests())
            parsed.append(parse(request));
        return parsed;
    }
    // The kinds of the requests in turn, e.g. "query query script query".
    QString trail() const
    {
        QStringList kinds;
        for (const Request& r : requests())
            kinds << (r.script ? u"script"_qs : u"query"_qs);
        return kinds.join(u' ');
    }
    QStringList scriptLines() const
    {
        for (const Request& r : requests())
            if (r.script)
                return r.sql.split(u"\r\n"_qs);
        return {};
    }

private:
    static QByteArray ok(const QByteArray& body)
    {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; charset=big5\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // The gateway answers and closes the connection (HTTP/1.0).
    static QByteArray forward(quint16 upstream, QByteArrayView request)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(upstream);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        QByteArray reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            while (!request.isEmpty()) {
                const ssize_t n = ::send(fd, request.data(), std::size_t(request.size()), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                request = request.sliced(n);
            }
            char buffer[16384];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, n);
        }
        ::close(fd);
        return reply;
    }

    static Request parse(const QByteArray& request)
    {
        Request parsed;
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        const QByteArray head = request.left(headEnd);
        const QByteArray body = request.mid(headEnd + 4);
        const QByteArray line = head.left(head.indexOf("\r\n"));
        parsed.script = line.contains("/sql_scripts.php");
        const qsizetype at = head.indexOf("boundary=");
        const QByteArray boundary = head.mid(at + 9, head.indexOf("\r\n", at) - at - 9);
        const QByteArray marker = "name=\"sql\"\r\n\r\n";
        const qsizetype begin = body.indexOf(marker) + marker.size();
        // "sql" is the last field: its value, CR LF, then the extra CR LF before the closing line.
        const qsizetype end = body.lastIndexOf("\r\n\r\n--" + boundary + "--");
        parsed.sql = cp950::decodeLenient(QByteArrayView(body).sliced(begin, end - begin));
        return parsed;
    }

    // Set before the server stops, which waits for a stalled request to end.
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
    ScriptedServer m_server;
};

// The window with its gateway module, as the program starts them, and a recorder for the
// dialogs.
struct Window {
    explicit Window(const QString& executableDir)
        : module(executableDir, HttpTimeouts{30000, 30000, 2000, 4000}), form(executableDir, module)
    {
        module.DataModuleCreate();
        form.setClock([] { return kBuilt; });
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Sends the requests through the relay instead of straight to the gateway.
    void routeThrough(quint16 gatewayPort, quint16 relayPort)
    {
        const QString from = u':' + QString::number(gatewayPort) + u'/';
        const QString to = u':' + QString::number(relayPort) + u'/';
        module.QueryUrl.replace(from, to);
        module.ScriptUrl.replace(from, to);
    }

    RecordingDialogs dialogs;
    TDataModHttp module;
    TFormZelvo form;
};

QString sqlLiteralOf(const QString& text)
{
    QString doubled = text;
    doubled.replace(u'\'', u"''"_qs);
    return u'\'' + doubled + u'\'';
}

QStringList column(RecordSet& sheet, const char16_t* field)
{
    QStringList out;
    for (sheet.First(); !sheet.Eof(); sheet.Next())
        out << sheet.FieldByName(field).AsString();
    sheet.First();
    return out;
}

bool setAmounts(RecordSet& sheet, const char16_t* vendor, const QString& purchase, const QString& discount)
{
    if (!sheet.Locate(u"PROVIDER_ID", vendor))
        return false;
    sheet.Edit();
    if (!purchase.isNull())
        sheet.FieldByName(u"OSURPLUS").setAsString(purchase);
    if (!discount.isNull())
        sheet.FieldByName(u"DISCOUNT_AMT").setAsString(discount);
    sheet.Post();
    return true;
}

// The central rows that the May sheet of prepareMay() becomes for a store; discountA001 as typed.
QStringList mayRows(const QString& store, int discountA001 = 500)
{
    const QString head = store + u"\t2024/05\t"_qs;
    const QString tail = u'\t' + kKeyInTime + u"\tNULL"_qs;
    return {
        head + u"A001\t許記食品行\tC10001\t12500\t"_qs + QString::number(discountA001) + u'\t' +
            QString::number(12500 - discountA001) + tail,
        head + u"A002\t功成飲料有限公司\tC10002\t1000\t0\t1000"_qs + tail,
        head + u"A003\t蓋世調味料行\tC10003\t3300.5\t0\t3300.5"_qs + tail,
        head + u"A004\t安泰日用品批發\tC10004\t100\t250\t-150"_qs + tail,
        head + u"A007\t福興醬園\tC10007\t8800\t0\t8800"_qs + tail,
    };
}

const QStringList kSeededRows = {
    u"S001\t2024/03\tP001\t統一企業股份有限公司\tC0001\t15000\t500\t14500\t2024/04/02 10:15:00\tNULL"_qs,
    u"S002\t2024/04\tP001\t統一企業股份有限公司\tC0001\t12000\t300\t11700\t2024/05/03 09:30:12\tY"_qs,
    u"S002\t2024/04\tP002\t功學社文具\tC0002\t5600.5\t0\t5600.5\t2024/05/03 09:30:12\tY"_qs,
};

// The whole central table: the rows a test expects plus the demo uploads, which no test touches.
QStringList withSeeded(QStringList rows)
{
    rows += kSeededRows;
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The script as the gateway received it, line by line: the deletion, then one INSERT and one
// ";" line per record sent, each line ended by CR LF.
QString scriptShapeProblem(const QStringList& lines, const QString& deletion, int inserts, const QString& storeLiteral)
{
    if (lines.size() != 2 + 2 * inserts)
        return u"%1 lines"_qs.arg(lines.size());
    if (lines.first() != deletion)
        return u"first line: "_qs + lines.first();
    if (!lines.last().isEmpty())
        return u"no CR LF at the end"_qs;
    for (int i = 1; i + 1 < lines.size(); i += 2) {
        if (!lines[i].startsWith(u"INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,PROVIDER_ID,"_qs) ||
            !lines[i].contains(u"values("_qs + storeLiteral + u",'2024/05',"_qs))
            return u"line %1: "_qs.arg(i + 1) + lines[i];
        if (lines[i + 1] != u";"_qs)
            return u"line %1: "_qs.arg(i + 2) + lines[i + 1];
    }
    return {};
}

// How the gateway fails in failedSending().
enum class Breakdown {
    DropsOneRow,       // a trigger deletes one inserted row; the script still succeeds
    RefusesScript,     // a trigger aborts every insert; the gateway rolls the script back
    ScriptUnreachable, // nothing listens where the script goes
    StopsBeforeScript, // the gateway answers the two checks, then is gone
    DownFromStart,     // nothing listens at all
    ChangesAName,      // a trigger changes one inserted row's vendor name; the script still succeeds
};

} // namespace

Q_DECLARE_METATYPE(Breakdown)
Q_DECLARE_METATYPE(platform::DialogAnswer)

// Runs a helper that verifies on its own, and ends the test when the helper failed.
#define CHECKED(call)                                                                                                  \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

class TestUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void firstUpload();
    void uploadAgain_data();
    void uploadAgain();
    void monthTakenOver_data();
    void monthTakenOver();
    void loginRefused_data();
    void loginRefused();
    void emptySheetAndCaption();
    void nothingPayable();
    void accountSpelling_data();
    void accountSpelling();
    void failedSending_data();
    void failedSending();
    void cancelledWhileTheGatewayStalls_data();
    void cancelledWhileTheGatewayStalls();
    void oneProgressForTheWholeUpload();
    void claimedWithoutRows_data();
    void claimedWithoutRows();
    void gatewayWording_data();
    void gatewayWording();
    void oddAnswers_data();
    void oddAnswers();
    void storeColumnAfterEachEnding_data();
    void storeColumnAfterEachEnding();
    void firstUploadOnPostgreSQL();
    void everyRecordOnceInAnySortOrder_data();
    void everyRecordOnceInAnySortOrder();
    void typedCellIsUploaded();
    void sheetOfAnotherMonthIsNotSent();
    void sheetWhoseMonthCannotBeSent_data();
    void sheetWhoseMonthCannotBeSent();
    void paddedStoreCode();
    void statusBarKeepsTheLastUpload();
    void longCustomerNameInTheTitle();
    void longVendorNameOfADraft();
    void draftOfOtherFieldsIsNotSent_data();
    void draftOfOtherFieldsIsNotSent();
    void textTheCentralSideCannotStore_data();
    void textTheCentralSideCannotStore();

private:
    // A window whose requests pass through a relay that serves `serve` of them.
    std::unique_ptr<Window> window(int serve = 1000, const QMap<int, QByteArray>& answers = {}, int stallAt = -1,
                                   const QMap<int, QByteArray>& reworded = {}, int holdMs = 0);
    QString prepareExecutableDir(const QString& dir, const CentralGateway& gateway) const;
    static void openMonth(Window& w, const QString& typed);
    static void prepareMay(Window& w, int discountA001 = 500);
    static bool upload(Window& w, const QString& account, const QString& password,
                       std::initializer_list<DialogAnswer> answers = {});
    // The clerk opens May and clicks 資料上傳 as S001, by mouse and keyboard.
    static void openMayAndUploadByHand(Window& w, std::initializer_list<DialogAnswer> answers = {});
    void uploadMayOnce(int discountA001 = 500);

    QTemporaryDir m_work;
    QString m_storeDb;
    std::unique_ptr<CentralGateway> m_central;
    std::unique_ptr<QTemporaryDir> m_exeDir;
    std::unique_ptr<GatewayRelay> m_relay;
};

void TestUpload::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_storeDb = m_work.filePath(u"store.fdb"_qs);
    const ProcessResult made = run(u"bash"_qs, {kSourceDir + u"/scripts/make-store-db"_qs, m_storeDb});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));

    QVERIFY(QDir(m_work.path()).mkdir(u"central"_qs));
    m_central = std::make_unique<CentralGateway>(m_work.filePath(u"central"_qs));
    const QString failure = m_central->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestUpload::cleanupTestCase()
{
    m_relay.reset();
    m_central.reset(); // stops the server
}

// Every test starts from the demo accounts and uploads, plus one account holding a quote, and
// from an executable folder of its own.
void TestUpload::init()
{
    QVERIFY(m_central && m_central->port());
    m_relay.reset();
    QCOMPARE(m_central->exec(
                 u"DROP TRIGGER IF EXISTS ZELVO_DROP_ONE; DROP TRIGGER IF EXISTS ZELVO_REFUSE;"
                 " DELETE FROM UNI_PAYTEMP; DELETE FROM CUSTOMER;"
                 " INSERT INTO CUSTOMER (CUST_ID, CUST_NAME, PASS_WD) VALUES ('O''K1', '歐K''許功蓋店', 'Ok''1'),"
                 " ('E001', '空白密碼店', ''), ('N001', '無密碼店', NULL)"_qs),
             QString());
    const ProcessResult seeded = m_central->command({u"seed"_qs});
    QVERIFY2(seeded.exitCode == 0, qPrintable(seeded.err));
    m_exeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_exeDir->isValid());
    const QString problem = prepareExecutableDir(m_exeDir->path(), *m_central);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The client settings written by the gateway, and the store database connection.
QString TestUpload::prepareExecutableDir(const QString& dir, const CentralGateway& gateway) const
{
    const QString settings = QDir(dir).filePath(u"httpset.ini"_qs);
    QFile::remove(settings);
    if (!QFile::copy(QDir(gateway.dir()).filePath(u"httpset.ini"_qs), settings))
        return u"httpset.ini not copied"_qs;
    if (!writeFile(QDir(dir).filePath(u"connections.ini"_qs),
                   "[Halvik]\r\nDatabase=" + m_storeDb.toUtf8() + "\r\nUser_Name=SYSDBA\r\nPassword=masterkey\r\n"))
        return u"connections.ini not written"_qs;
    return {};
}

std::unique_ptr<Window> TestUpload::window(int serve, const QMap<int, QByteArray>& answers, int stallAt,
                                           const QMap<int, QByteArray>& reworded, int holdMs)
{
    auto w = std::make_unique<Window>(m_exeDir->path());
    m_relay = std::make_unique<GatewayRelay>(m_central->port(), serve, answers, stallAt, reworded, holdMs);
    w->routeThrough(m_central->port(), m_relay->port());
    return w;
}

void TestUpload::openMonth(Window& w, const QString& typed)
{
    w.form.MaskEdit1->setText(typed);
    runHandler([&] { w.form.SpeedButton1Click(); });
}

// May of the demo store: batch P202405001 imported (A001 12500, A003 3300.50, A005 0,
// A007 8800), then typed: a discount for A001, a purchase for A002, a negative payable amount
// for A004 and a payable amount of 0 for A009. Five records have a non-zero payable amount.
void TestUpload::prepareMay(Window& w, int discountA001)
{
    openMonth(w, u"202405"_qs);
    w.form.ED_PNO->setText(u"P202405001"_qs);
    runHandler([&] { w.form.SpeedButton4Click(); });
    RecordSet& sheet = w.form.ClientDataSet1;
    QVERIFY(setAmounts(sheet, u"A001", {}, QString::number(discountA001)));
    QVERIFY(setAmounts(sheet, u"A002", u"1000"_qs, {}));
    QVERIFY(setAmounts(sheet, u"A004", u"100"_qs, u"250"_qs));
    QVERIFY(setAmounts(sheet, u"A009", u"100"_qs, u"100"_qs));
    sheet.First();
    QCOMPARE(sheet.RecordCount(), 27);
    QCOMPARE(w.dialogs.shown, QStringList());
}

bool TestUpload::upload(Window& w, const QString& account, const QString& password,
                        std::initializer_list<DialogAnswer> answers)
{
    w.form.Ed_id->setText(account);
    w.form.Ed_Password->setText(password);
    w.dialogs.answers.assign(answers);
    return runHandler([&] { w.form.SpeedButton2Click(); });
}

void TestUpload::openMayAndUploadByHand(Window& w, std::initializer_list<DialogAnswer> answers)
{
    ClerkHands clerk(w.form);
    QVERIFY(clerk.showWindow());
    clerk.openMonth(u"202405"_qs);
    clerk.typeInto(w.form.Ed_id, u"S001"_qs);
    clerk.typeInto(w.form.Ed_Password, u"1234"_qs);
    w.dialogs.answers.assign(answers);
    clerk.click(w.form.SpeedButton2);
}

// An earlier upload of May for S001, through a window of its own.
void TestUpload::uploadMayOnce(int discountA001)
{
    auto w = window();
    CHECKED(prepareMay(*w, discountA001));
    QVERIFY(upload(*w, u"S001"_qs, u"1234"_qs, {DialogAnswer::Yes}));
    QVERIFY(w->dialogs.shown.endsWith(u"Information: 5筆資料上傳完成!"_qs));
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), mayRows(u"S001"_qs, discountA001));
}

// ---------------------------------------------------------------- success

void TestUpload::firstUpload()
{
    auto w = window();
    CHECKED(prepareMay(*w));
    RecordSet& sheet = w->form.ClientDataSet1;
    QVERIFY(upload(*w, u"S001"_qs, u"1234"_qs));

    QCOMPARE(w->dialogs.shown, QStringList({u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(w->form.windowTitle(), u"台北許功蓋門市登入成功!"_qs);
    // Exactly the records with a non-zero payable amount, names in Chinese intact (許, 功 and
    // 蓋 end in the byte 0x5C in code page 950); the other stores and months untouched.
    QCOMPARE(m_central->allRows(), withSeeded(mayRows(u"S001"_qs)));

    QCOMPARE(m_relay->trail(), u"query query script query"_qs);
    const QList<GatewayRelay::Request> sent = m_relay->requests();
    QCOMPARE(sent[0].sql, u"SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID='S001' "_qs);
    QCOMPARE(sent[1].sql,
             u"SELECT ACC_MONTH,TRN_CODE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05'"_qs);
    QCOMPARE(sent[3].sql, u"SELECT * FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05'"_qs);
    QCOMPARE(scriptShapeProblem(m_relay->scriptLines(),
                                u"DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05';"_qs, 5,
                                u"'S001'"_qs),
             QString());
    QVERIFY(w->module.LastReply.startsWith(u"success"_qs));

    // Every record carries the store code, those with nothing to pay too; the sheet is back
    // at its first record, all posted, and the store column is read-only again.
    QCOMPARE(column(sheet, u"STORE_ID"), QStringList(27, u"S001"_qs));
    QCOMPARE(sheet.State(), DataSetState::Browse);
    QCOMPARE(sheet.RecNo(), 0);
    QVERIFY(!sheet.ControlsDisabled());
    QVERIFY(w->form.DBGrid1->Columns(0).ReadOnly());
    QVERIFY(!QFile::exists(w->module.failureFilePath()));
}

void TestUpload::uploadAgain_data()
{
    QTest::addColumn<DialogAnswer>("answer");
    QTest::addColumn<bool>("sent");
    QTest::newRow("Yes replaces the month") << DialogAnswer::Yes << true;
    QTest::newRow("No sends nothing") << DialogAnswer::No << false;
    QTest::newRow("closing the question sends nothing") << DialogAnswer::Closed << false;
}

void TestUpload::uploadAgain()
{
    QFETCH(DialogAnswer, answer);
    QFETCH(bool, sent);
    CHECKED(uploadMayOnce());

    // The next day's sheet: another discount for A001, store codes as built.
    auto w = window();
    CHECKED(prepareMay(*w, 700));
    RecordSet& sheet = w->form.ClientDataSet1;
    const bool ended = upload(*w, u"S001"_qs, u"1234"_qs, {answer});

    QCOMPARE(ended, sent);
    QStringList dialogs{kConfirm};
    if (sent)
        dialogs << u"Information: 5筆資料上傳完成!"_qs;
    QCOMPARE(w->dialogs.shown, dialogs);
    QCOMPARE(m_relay->trail(), sent ? u"query query script query"_qs : u"query query"_qs);
    // Replaced, not doubled; or left as the earlier upload wrote it.
    QCOMPARE(m_central->allRows(), withSeeded(mayRows(u"S001"_qs, sent ? 700 : 500)));
    QCOMPARE(column(sheet, u"STORE_ID"), QStringList(27, sent ? u"S001"_qs : u"0001"_qs));
    QVERIFY(w->form.DBGrid1->Columns(0).ReadOnly());
}

// ---------------------------------------------------------------- refusals before sending

void TestUpload::monthTakenOver_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("typedMonth");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QString>("storeCodes"); // in the sheet afterwards
    const QString earlier = u"INSERT INTO UNI_PAYTEMP (STORE_ID, ACC_MONTH, PROVIDER_ID, TAMT, TRN_CODE) VALUES "_qs;
    QTest::newRow("demo month taken over")
        << u"S002"_qs << u"202404"_qs << QString() << QStringList{u"Message: 2筆資料已上傳!"_qs} << u"0001"_qs;
    // The count is of all the month's rows, not only the marked ones.
    QTest::newRow("one row of three marked")
        << u"S001"_qs << u"202405"_qs
        << earlier + u"('S001', '2024/05', 'A001', 1, NULL), ('S001', '2024/05', 'A002', 2, 'Y'),"
                     " ('S001', '2024/05', 'A003', 3, '')"_qs
        << QStringList{u"Message: 3筆資料已上傳!"_qs} << u"0001"_qs;
    // Only "Y" itself marks a month; then the question comes, answered No here.
    QTest::newRow("lower-case y is no mark")
        << u"S001"_qs << u"202405"_qs << earlier + u"('S001', '2024/05', 'A001', 1, 'y')"_qs << QStringList{kConfirm}
        << u"0001"_qs;
    // The marked rows belong to April: May is free, and a sheet just built has nothing to pay.
    QTest::newRow("marked rows of another month")
        << u"S002"_qs << u"202405"_qs << QString() << QStringList{u"Warning: 無資料傳送!"_qs} << u"S002"_qs;
}

void TestUpload::monthTakenOver()
{
    QFETCH(QString, account);
    QFETCH(QString, typedMonth);
    QFETCH(QString, setup);
    QFETCH(QStringList, dialogs);
    QFETCH(QString, storeCodes);
    if (!setup.isEmpty())
        QCOMPARE(m_central->exec(setup), QString());
    const QStringList before = m_central->allRows();

    auto w = window();
    openMonth(*w, typedMonth);
    RecordSet& sheet = w->form.ClientDataSet1;
    QCOMPARE(sheet.RecordCount(), 27);
    QVERIFY(!upload(*w, account, u"1234"_qs, {DialogAnswer::No}));

    QCOMPARE(w->dialogs.shown, dialogs);
    QCOMPARE(m_relay->trail(), u"query query"_qs);
    QCOMPARE(m_central->allRows(), before);
    QCOMPARE(column(sheet, u"STORE_ID"), QStringList(27, storeCodes));
    QVERIFY(w->form.DBGrid1->Columns(0).ReadOnly());
}

void TestUpload::loginRefused_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("warning");
    const QString noAccount = u"帳號輸入錯誤!"_qs;
    const QString wrongPassword = u"密碼輸入錯誤!"_qs;
    QTest::newRow("unknown account") << u"S999"_qs << u"1234"_qs << noAccount;
    QTest::newRow("empty account") << QString() << QString() << noAccount;
    QTest::newRow("account with a blank") << u"S001 "_qs << u"1234"_qs << noAccount;
    // With the quotes doubled the whole text is one literal: no account is named so.
    QTest::newRow("account closing the literal") << u"S001' OR '1'='1"_qs << u"1234"_qs << noAccount;
    QTest::newRow("wrong password") << u"S001"_qs << u"12345"_qs << wrongPassword;
    QTest::newRow("empty password") << u"S001"_qs << QString() << wrongPassword;
    QTest::newRow("password with a blank") << u"S001"_qs << u"1234 "_qs << wrongPassword;
    QTest::newRow("password in other case") << u"O'K1"_qs << u"OK'1"_qs << wrongPassword;
    // An account without a password is no open door.
    QTest::newRow("account with an empty password") << u"E001"_qs << QString() << wrongPassword;
    QTest::newRow("account with a NULL password") << u"N001"_qs << QString() << wrongPassword;
}

void TestUpload::loginRefused()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, warning);
    auto w = window();
    CHECKED(prepareMay(*w));
    QVERIFY(!upload(*w, account, password));

    QCOMPARE(w->dialogs.shown, QStringList({u"Warning: "_qs + warning}));
    QCOMPARE(w->form.windowTitle(), kTitle);
    QCOMPARE(m_relay->trail(), u"query"_qs);
    // Queries travel in upper case, the account inside one literal.
    QCOMPARE(m_relay->requests().first().sql, u"SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID="_qs +
                                                  sqlLiteralOf(account.toUpper()) + u' ');
    QCOMPARE(column(w->form.ClientDataSet1, u"STORE_ID"), QStringList(27, u"0001"_qs));
    QCOMPARE(m_central->allRows(), withSeeded({}));
}

// The sheet check comes after the login; the caption follows every successful login and
// survives a failed one.
void TestUpload::emptySheetAndCaption()
{
    auto w = window();
    QVERIFY(!upload(*w, u"S001"_qs, u"1234"_qs));
    QCOMPARE(w->form.windowTitle(), u"台北許功蓋門市登入成功!"_qs);
    QVERIFY(!upload(*w, u"S001"_qs, u"4321"_qs));
    QCOMPARE(w->form.windowTitle(), u"台北許功蓋門市登入成功!"_qs);
    QVERIFY(!upload(*w, u"O'K1"_qs, u"Ok'1"_qs));
    QCOMPARE(w->form.windowTitle(), u"歐K'許功蓋店登入成功!"_qs);

    QCOMPARE(w->dialogs.shown,
             QStringList({u"Warning: 帳款檔未開啟!"_qs, u"Warning: 密碼輸入錯誤!"_qs, u"Warning: 帳款檔未開啟!"_qs}));
    QCOMPARE(m_relay->trail(), u"query query query"_qs);
    QCOMPARE(m_central->allRows(), withSeeded({}));
}

// Nothing payable: not even the deletion is sent, though the question to send again was
// answered Yes; the sheet keeps the store codes written.
void TestUpload::nothingPayable()
{
    const QString earlier = u"S001\t2024/05\tA001\t許記食品行\tC10001\t100\t0\t100\t"_qs + kKeyInTime + u"\tNULL"_qs;
    QCOMPARE(m_central->exec(u"INSERT INTO UNI_PAYTEMP (STORE_ID, ACC_MONTH, PROVIDER_ID, PROVIDER_NAME,"
                             " CENTER_PROVIDERID, OSURPLUS, DISCOUNT_AMT, TAMT, KEYINTIME) VALUES ('S001', '2024/05',"
                             " 'A001', '許記食品行', 'C10001', 100, 0, 100, '"_qs +
                             kKeyInTime + u"')"_qs),
             QString());
    auto w = window();
    openMonth(*w, u"202405"_qs);
    RecordSet& sheet = w->form.ClientDataSet1;
    QVERIFY(setAmounts(sheet, u"A001", u"100"_qs, u"100"_qs));
    QVERIFY(setAmounts(sheet, u"A003", u"-5"_qs, u"-5"_qs));
    QVERIFY(!upload(*w, u"S001"_qs, u"1234"_qs, {DialogAnswer::Yes}));

    QCOMPARE(w->dialogs.shown, QStringList({kConfirm, u"Warning: 無資料傳送!"_qs}));
    QCOMPARE(m_relay->trail(), u"query query"_qs);
    QCOMPARE(m_central->allRows(), withSeeded({earlier}));
    QCOMPARE(column(sheet, u"STORE_ID"), QStringList(27, u"S001"_qs));
    QCOMPARE(sheet.State(), DataSetState::Browse);
    QVERIFY(!sheet.ControlsDisabled());
    QVERIFY(w->form.DBGrid1->Columns(0).ReadOnly());
}

// ---------------------------------------------------------------- how the account is written

void TestUpload::accountSpelling_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("storeCode"); // CUST_ID as the gateway spells it
    QTest::addColumn<QString>("inQueries"); // the account literal in the queries
    QTest::addColumn<QString>("caption");
    QTest::newRow("lower case") << u"s001"_qs << u"1234"_qs << u"S001"_qs << u"'S001'"_qs
                                << u"台北許功蓋門市登入成功!"_qs;
    QTest::newRow("quote") << u"O'K1"_qs << u"Ok'1"_qs << u"O'K1"_qs << u"'O''K1'"_qs << u"歐K'許功蓋店登入成功!"_qs;
    QTest::newRow("quote in lower case") << u"o'k1"_qs << u"Ok'1"_qs << u"O'K1"_qs << u"'O''K1'"_qs
                                         << u"歐K'許功蓋店登入成功!"_qs;
}

// Two uploads of the same month: the second replaces the first, because the deletion names
// the store as the inserted rows do.
void TestUpload::accountSpelling()
{
    QFETCH(QString, typed);
    QFETCH(QString, password);
    QFETCH(QString, storeCode);
    QFETCH(QString, inQueries);
    QFETCH(QString, caption);
    const QString storeLiteral = sqlLiteralOf(storeCode);

    auto w = window();
    CHECKED(prepareMay(*w));
    QVERIFY(upload(*w, typed, password));
    QCOMPARE(w->dialogs.shown, QStringList({u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(w->form.windowTitle(), caption);
    QCOMPARE(m_relay->trail(), u"query query script query"_qs);
    const QList<GatewayRelay::Request> sent = m_relay->requests();
    QCOMPARE(sent[0].sql, u"SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID="_qs + inQueries + u' ');
    QCOMPARE(sent[1].sql, u"SELECT ACC_MONTH,TRN_CODE FROM UNI_PAYTEMP WHERE STORE_ID="_qs + inQueries +
                              u" AND ACC_MONTH='2024/05'"_qs);
    QCOMPARE(sent[3].sql, u"SELECT * FROM UNI_PAYTEMP WHERE STORE_ID="_qs + inQueries + u" AND ACC_MONTH='2024/05'"_qs);
    QCOMPARE(scriptShapeProblem(m_relay->scriptLines(),
                                u"DELETE FROM UNI_PAYTEMP WHERE STORE_ID="_qs + storeLiteral +
                                    u" AND ACC_MONTH='2024/05';"_qs,
                                5, storeLiteral),
             QString());
    QCOMPARE(m_central->monthRows(storeLiteral), mayRows(storeCode));
    QCOMPARE(column(w->form.ClientDataSet1, u"STORE_ID"), QStringList(27, storeCode));

    w->dialogs.shown.clear();
    QVERIFY(upload(*w, typed, password, {DialogAnswer::Yes}));
    QCOMPARE(w->dialogs.shown, QStringList({kConfirm, u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(m_central->allRows(), withSeeded(mayRows(storeCode)));
}

// ---------------------------------------------------------------- sending fails

void TestUpload::failedSending_data()
{
    QTest::addColumn<Breakdown>("breakdown");
    QTest::addColumn<bool>("earlierUpload");
    QTest::addColumn<QStringList>("dialogs"); // "<QueryUrl>" stands for the query URL
    QTest::addColumn<int>("rowsLeft");        // of the month, after the attempt
    QTest::addColumn<bool>("failureFile");
    const QString queryRefused = u"Message: <QueryUrl>"_qs + kRefused;

    QTest::newRow("gateway drops one row")
        << Breakdown::DropsOneRow << false << QStringList{kSendingFailed} << 4 << false;
    QTest::newRow("gateway drops one row of a second upload")
        << Breakdown::DropsOneRow << true << QStringList{kConfirm, kSendingFailed} << 4 << false;
    // The earlier upload's rows match the count, yet they are not what was sent.
    QTest::newRow("script refused after an earlier upload")
        << Breakdown::RefusesScript << true << QStringList{kConfirm, kScriptRefused} << 5 << false;
    QTest::newRow("script refused") << Breakdown::RefusesScript << false << QStringList{kScriptRefused} << 0 << false;
    QTest::newRow("gateway changes a vendor name")
        << Breakdown::ChangesAName << false << QStringList{kSendingFailed} << 5 << false;
    QTest::newRow("script endpoint unreachable")
        << Breakdown::ScriptUnreachable << false << QStringList{kConnectionProblem, kSendingFailed} << 0 << true;
    QTest::newRow("script endpoint unreachable after an earlier upload")
        << Breakdown::ScriptUnreachable << true << QStringList{kConfirm, kConnectionProblem, kSendingFailed} << 5
        << true;
    QTest::newRow("gateway stops before the script")
        << Breakdown::StopsBeforeScript << false << QStringList{kConnectionProblem, queryRefused} << 0 << true;
    QTest::newRow("gateway down from the start")
        << Breakdown::DownFromStart << false << QStringList{queryRefused} << 0 << false;
}

void TestUpload::failedSending()
{
    QFETCH(Breakdown, breakdown);
    QFETCH(bool, earlierUpload);
    QFETCH(QStringList, dialogs);
    QFETCH(int, rowsLeft);
    QFETCH(bool, failureFile);

    if (earlierUpload)
        CHECKED(uploadMayOnce());
    if (breakdown == Breakdown::DropsOneRow)
        QCOMPARE(m_central->execOnFile(u"CREATE TRIGGER ZELVO_DROP_ONE AFTER INSERT ON UNI_PAYTEMP"
                                       " WHEN NEW.PROVIDER_ID = 'A003' BEGIN"
                                       " DELETE FROM UNI_PAYTEMP WHERE rowid = NEW.rowid; END"_qs),
                 QString());
    if (breakdown == Breakdown::ChangesAName)
        QCOMPARE(m_central->execOnFile(u"CREATE TRIGGER ZELVO_DROP_ONE AFTER INSERT ON UNI_PAYTEMP"
                                       " WHEN NEW.PROVIDER_ID = 'A003' BEGIN"
                                       " UPDATE UNI_PAYTEMP SET PROVIDER_NAME = PROVIDER_NAME || '?'"
                                       " WHERE rowid = NEW.rowid; END"_qs),
                 QString());
    if (breakdown == Breakdown::RefusesScript)
        QCOMPARE(m_central->execOnFile(u"CREATE TRIGGER ZELVO_REFUSE BEFORE INSERT ON UNI_PAYTEMP BEGIN"
                                       " SELECT RAISE(ABORT, 'the month is closed'); END"_qs),
                 QString());

    auto w = window(breakdown == Breakdown::StopsBeforeScript ? 2 : 1000);
    const QString closed = u"http://127.0.0.1:"_qs + QString::number(closedPort());
    if (breakdown == Breakdown::ScriptUnreachable || breakdown == Breakdown::DownFromStart)
        w->module.ScriptUrl = closed + u"/Tirno/ado/sql_scripts.php"_qs;
    if (breakdown == Breakdown::DownFromStart)
        w->module.QueryUrl = closed + u"/Tirno/ado/index.php"_qs;
    // The second attempt differs from the earlier upload, so that its rows would show.
    CHECKED(prepareMay(*w, 700));
    QVERIFY(!upload(*w, u"S001"_qs, u"1234"_qs, {DialogAnswer::Yes}));

    dialogs.replaceInStrings(u"<QueryUrl>"_qs, w->module.QueryUrl);
    QCOMPARE(w->dialogs.shown, dialogs);
    QStringList rows;
    if (breakdown == Breakdown::ChangesAName) {
        rows = mayRows(u"S001"_qs, 700);
        rows[2].replace(u"蓋世調味料行"_qs, u"蓋世調味料行?"_qs);
    } else if (rowsLeft == 5) {
        rows = mayRows(u"S001"_qs, 500);
    } else if (rowsLeft == 4) {
        rows = mayRows(u"S001"_qs, 700);
        rows.removeAt(2); // A003, dropped by the gateway
    }
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), rows);
    QCOMPARE(readFile(w->module.failureFilePath()), failureFile ? QByteArray("Connection problem!\r\n") : QByteArray());
    if (breakdown == Breakdown::RefusesScript)
        QVERIFY2(w->module.LastReply.startsWith(u"failed: "_qs), qPrintable(w->module.LastReply));
    if (failureFile)
        QCOMPARE(w->module.LastReply, u"Connection problem!\r\n"_qs);
    QCOMPARE(w->form.windowTitle(), breakdown == Breakdown::DownFromStart ? kTitle : u"台北許功蓋門市登入成功!"_qs);
    // The store codes were written once the month was found free.
    const bool written = breakdown != Breakdown::DownFromStart;
    QCOMPARE(column(w->form.ClientDataSet1, u"STORE_ID"), QStringList(27, written ? u"S001"_qs : u"0001"_qs));
    QVERIFY(w->form.DBGrid1->Columns(0).ReadOnly());
    QVERIFY(!w->form.ClientDataSet1.ControlsDisabled());
}

void TestUpload::cancelledWhileTheGatewayStalls_data()
{
    QTest::addColumn<int>("stallAt");   // the request the gateway never answers
    QTest::addColumn<QString>("task");  // what its progress dialog says is being done
    QTest::addColumn<QString>("shown"); // the one message the clerk sees
    QTest::addColumn<QString>("trail");
    QTest::addColumn<bool>("uploaded"); // whether the month's rows are the sheet's
    const QString notSent = u"Message: 已取消上傳：資料尚未送到總部，總部的資料沒有變更。"_qs;
    const QString checkAgain = u"請再上傳一次，由上傳時的核對確定總部的資料。"_qs;
    QTest::newRow("account check") << 0 << u"正在向總部核對帳號…"_qs << notSent << u"query"_qs << false;
    QTest::newRow("earlier upload check")
        << 1 << u"正在向總部查詢本月資料是否已上傳…"_qs << notSent << u"query query"_qs << false;
    // The script was sent; that the relay kept it from the gateway is more than the window can
    // know.
    QTest::newRow("script") << 2 << u"正在上傳資料到總部…"_qs
                            << u"Message: 已取消上傳：資料已經送出，但無法得知總部是否已經寫入。"_qs + checkAgain
                            << u"query query script"_qs << false;
    QTest::newRow("verification") << 3 << u"正在向總部核對上傳結果…"_qs
                                  << u"Message: 已取消核對：資料已經送出，但尚未核對總部是否已經寫入。"_qs + checkAgain
                                  << u"query query script query"_qs << true;
}

// The gateway hangs on one request of the upload, whose wait is allowed far longer than the
// test runs: the progress dialog shows over the window, the clerk presses 取消, and the upload
// ends with a message that claims no outcome the window does not know.
void TestUpload::cancelledWhileTheGatewayStalls()
{
    QFETCH(int, stallAt);
    QFETCH(QString, task);
    QFETCH(QString, shown);
    QFETCH(QString, trail);
    QFETCH(bool, uploaded);
    auto w = window(1000, {}, stallAt);
    CHECKED(prepareMay(*w));
    w->form.setProgressDelay(0);
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    clerk.typeInto(w->form.Ed_id, u"S001"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);

    // Pressed once the gateway holds the request.
    ProgressCanceller canceller(&w->form, task, [&] { return m_relay->requests().size() > stallAt; });
    clerk.click(w->form.SpeedButton2);
    QVERIFY(canceller.pressed());
    QVERIFY2(canceller.text().startsWith(task + u"\n已送出 "_qs) && canceller.text().contains(u"\n已經過 "_qs),
             qPrintable(canceller.text()));
    QVERIFY(canceller.blocksWindow());

    QCOMPARE(w->dialogs.shown, QStringList{shown});
    QCOMPARE(m_relay->trail(), trail);
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), uploaded ? mayRows(u"S001"_qs) : QStringList());
    QVERIFY(!QFile::exists(w->module.failureFilePath()));
    QVERIFY(w->form.DBGrid1->Columns(0).ReadOnly());
    QVERIFY(!w->form.ClientDataSet1.ControlsDisabled());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// A click of 資料上傳 over a slow gateway, the month sent before so that the clerk is asked
// whether to send it again: the four requests show one progress dialog, centred on the window
// throughout, its text following the request under way and its time counting from the click.
void TestUpload::oneProgressForTheWholeUpload()
{
    CHECKED(uploadMayOnce());
    constexpr int kHoldMs = 700;
    auto w = window(1000, {}, -1, {}, kHoldMs);
    CHECKED(prepareMay(*w));
    w->form.setProgressDelay(0);
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    w->form.move(180, 120);
    clerk.typeInto(w->form.Ed_id, u"S001"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
    w->dialogs.answers.assign({DialogAnswer::Yes});

    struct Seen {
        int dialog; // which dialog, counted in the order they showed
        QString task;
        int seconds;
        QPoint offCentre;
    };
    QList<Seen> seen;
    int dialogs = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(top);
            if (!dialog || !dialog->isVisible())
                continue;
            if (!dialog->property("seenAs").isValid())
                dialog->setProperty("seenAs", ++dialogs);
            const QStringList lines = dialog->labelText().split(u'\n');
            const QString elapsed = lines.last();
            const int seconds = elapsed.startsWith(u"已經過 "_qs) ? elapsed.sliced(4).chopped(2).toInt() : -1;
            seen.append({dialog->property("seenAs").toInt(), lines.first(), seconds,
                         dialog->frameGeometry().center() - w->form.frameGeometry().center()});
        }
    });
    watch.start(10);
    clerk.click(w->form.SpeedButton2);
    watch.stop();

    QCOMPARE(w->dialogs.shown, QStringList({kConfirm, u"Information: 5筆資料上傳完成!"_qs}));
    QVERIFY(!seen.isEmpty());
    QStringList tasks;
    int lastSeconds = 0;
    for (const Seen& s : std::as_const(seen)) {
        QCOMPARE(s.dialog, 1);
        QVERIFY2(std::abs(s.offCentre.x()) <= 1 && std::abs(s.offCentre.y()) <= 1,
                 qPrintable(u"%1 off centre by (%2, %3)"_qs.arg(s.task).arg(s.offCentre.x()).arg(s.offCentre.y())));
        QVERIFY2(s.seconds >= lastSeconds,
                 qPrintable(u"%1: %2 s after %3 s"_qs.arg(s.task).arg(s.seconds).arg(lastSeconds)));
        lastSeconds = s.seconds;
        if (tasks.isEmpty() || tasks.last() != s.task)
            tasks << s.task;
    }
    QCOMPARE(tasks, QStringList({u"正在向總部核對帳號…"_qs, u"正在向總部查詢本月資料是否已上傳…"_qs,
                                 u"正在上傳資料到總部…"_qs, u"正在向總部核對上傳結果…"_qs}));
    // Four requests held kHoldMs each: the last is seen well past the first two seconds.
    QCOMPARE_GE(lastSeconds, 2);
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), mayRows(u"S001"_qs));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// An empty answer leaves the receiving record set closed, and the next step that counts
// its records fails; an error answer reaches the default error display. Either way the
// upload ends there, and a store column made writable is read-only again.
void TestUpload::oddAnswers_data()
{
    QTest::addColumn<int>("request"); // answered by the relay: 0 login, 1 earlier upload, 3 verification
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("trail");
    QTest::addColumn<bool>("codesWritten");
    // An empty answer is the gateway's doing, and told as such.
    const QString noAnswer = u"Warning: 總部閘道沒有回覆資料 (回覆是空的，或一再轉址)，%1。請確認 httpset.ini 的 [set] "
                             "區段中 host、port 與 driver 指向總部閘道。"_qs;
    const QString notDone = noAnswer.arg(u"上傳未完成"_qs);
    QTest::newRow("empty answer to the login") << 0 << QByteArray() << notDone << u"query"_qs << false;
    QTest::newRow("empty answer to the earlier-upload check")
        << 1 << QByteArray() << notDone << u"query query"_qs << false;
    QTest::newRow("error answer to the earlier-upload check")
        << 1 << QByteArray("<RESULT>no such column: TRN_CODE") << u"Error: <RESULT>no such column: TRN_CODE."_qs
        << u"query query"_qs << false;
    QTest::newRow("empty answer to the verification")
        << 3 << QByteArray() << noAnswer.arg(u"資料已經送出，但無法核對總部是否已經寫入"_qs)
        << u"query query script query"_qs << true;
}

void TestUpload::claimedWithoutRows_data()
{
    QTest::addColumn<QByteArray>("scriptAnswer"); // the relay's, the script never reaching the gateway
    QTest::addColumn<QString>("shown");
    QTest::newRow("a reply holding the word") << QByteArray("unsuccessful: the script was rolled back")
                                              << scriptNotAcknowledged(u"unsuccessful: the script was rolled back"_qs);
    QTest::newRow("success claimed, old amounts kept") << QByteArray("success: 6 statements") << kSendingFailed;
}

// May was uploaded before with a discount of 500; now 700 is sent, but the script does not
// arrive. The month still holds five rows: the count alone would say the upload succeeded.
void TestUpload::claimedWithoutRows()
{
    QFETCH(QByteArray, scriptAnswer);
    QFETCH(QString, shown);
    CHECKED(uploadMayOnce(500));
    auto w = window(1000, {{2, scriptAnswer}});
    CHECKED(prepareMay(*w, 700));
    QVERIFY(!upload(*w, u"S001"_qs, u"1234"_qs, {DialogAnswer::Yes}));
    QCOMPARE(w->dialogs.shown, QStringList({kConfirm, shown}));
    QCOMPARE(m_relay->trail(), u"query query script query"_qs);
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), mayRows(u"S001"_qs, 500));
}

void TestUpload::gatewayWording_data()
{
    QTest::addColumn<QByteArray>("scriptAnswer"); // in place of the gateway's, the script having run there
    QTest::addColumn<QString>("shown");
    const QString uploaded = u"Information: 5筆資料上傳完成!"_qs;
    QTest::newRow("Execute success") << QByteArray("Execute success") << uploaded;
    QTest::newRow("success!") << QByteArray("success!") << uploaded;
    QTest::newRow("success on a later line") << QByteArray("5 rows inserted\r\nsuccess") << uploaded;
    QTest::newRow("unsuccessful") << QByteArray("unsuccessful") << scriptNotAcknowledged(u"unsuccessful"_qs);
    QTest::newRow("SUCCESS in capitals") << QByteArray("SUCCESS") << scriptNotAcknowledged(u"SUCCESS"_qs);
    // A message shows a page of the reply.
    const QByteArray longReply = "failed: " + QByteArray(100000, 'x');
    QTest::newRow("a long reply, cut") << longReply
                                       << u"Warning: 資料傳送失敗! 總部沒有回覆上傳成功，總部的回覆:\n"_qs +
                                              QString::fromLatin1(longReply.first(TDataModHttp::kShownChars)) +
                                              u"..."_qs;
}

// A gateway that words its acknowledgement otherwise: the script runs there and every row is
// read back, so a reply holding the word "success" is an upload done. One that only seems to
// hold it is not, although the rows are there.
void TestUpload::gatewayWording()
{
    QFETCH(QByteArray, scriptAnswer);
    QFETCH(QString, shown);
    auto w = window(1000, {}, -1, {{2, scriptAnswer}});
    CHECKED(prepareMay(*w));
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    clerk.typeInto(w->form.Ed_id, u"S001"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
    clerk.click(w->form.SpeedButton2);

    QCOMPARE(w->dialogs.shown, QStringList{shown});
    QCOMPARE(m_relay->trail(), u"query query script query"_qs);
    QCOMPARE(m_central->allRows(), withSeeded(mayRows(u"S001"_qs)));
}

void TestUpload::oddAnswers()
{
    QFETCH(int, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);
    QFETCH(QString, trail);
    QFETCH(bool, codesWritten);
    auto w = window(1000, {{request, answer}});
    CHECKED(prepareMay(*w));
    w->form.DBGrid1->Columns(0).setReadOnly(false);
    QVERIFY(!upload(*w, u"S001"_qs, u"1234"_qs));

    QCOMPARE(w->dialogs.shown, QStringList({shown}));
    QCOMPARE(m_relay->trail(), trail);
    // The script went through before the verification failed.
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), codesWritten ? mayRows(u"S001"_qs) : QStringList());
    QCOMPARE(column(w->form.ClientDataSet1, u"STORE_ID"), QStringList(27, codesWritten ? u"S001"_qs : u"0001"_qs));
    QCOMPARE(w->form.DBGrid1->Columns(0).ReadOnly(), codesWritten);
    QVERIFY(!w->form.ClientDataSet1.ControlsDisabled());
}

// ---------------------------------------------------------------- the store column

void TestUpload::storeColumnAfterEachEnding_data()
{
    QTest::addColumn<QString>("purchase");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("scriptUnreachable");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<bool>("readOnlyAfter");
    QTest::newRow("uploaded") << u"100"_qs << u"1234"_qs << false << QStringList{u"Information: 1筆資料上傳完成!"_qs}
                              << true;
    QTest::newRow("nothing to send") << QString() << u"1234"_qs << false << QStringList{u"Warning: 無資料傳送!"_qs}
                                     << true;
    QTest::newRow("sending failed") << u"100"_qs << u"1234"_qs << true
                                    << QStringList{kConnectionProblem, kSendingFailed} << true;
    // Ended before the store codes were due: the column stays as it was.
    QTest::newRow("wrong password") << u"100"_qs << u"0000"_qs << false << QStringList{u"Warning: 密碼輸入錯誤!"_qs}
                                    << false;
}

// A sheet typed by hand, never opened: its store column is writable until an upload has
// written the store codes, and read-only afterwards however the upload ended.
void TestUpload::storeColumnAfterEachEnding()
{
    QFETCH(QString, purchase);
    QFETCH(QString, password);
    QFETCH(bool, scriptUnreachable);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, readOnlyAfter);

    auto w = window();
    if (scriptUnreachable)
        w->module.ScriptUrl =
            u"http://127.0.0.1:"_qs + QString::number(closedPort()) + u"/Tirno/ado/sql_scripts.php"_qs;
    w->form.MaskEdit1->setText(u"202405"_qs);
    RecordSet& sheet = w->form.ClientDataSet1;
    sheet.Append();
    sheet.FieldByName(u"ACC_MONTH").setAsString(u"2024/05");
    sheet.FieldByName(u"PROVIDER_ID").setAsString(u"V01");
    sheet.FieldByName(u"PROVIDER_NAME").setAsString(u"手寫許功蓋商行");
    sheet.FieldByName(u"OSURPLUS").setAsString(purchase);
    sheet.Post();
    QVERIFY(!w->form.DBGrid1->Columns(0).ReadOnly());

    upload(*w, u"S001"_qs, password);
    QCOMPARE(w->dialogs.shown, dialogs);
    QCOMPARE(w->form.DBGrid1->Columns(0).ReadOnly(), readOnlyAfter);
    QCOMPARE(sheet.FieldByName(u"STORE_ID").AsString(), readOnlyAfter ? u"S001"_qs : QString());
    const bool arrived = dialogs.first().startsWith(u"Information"_qs);
    QCOMPARE(m_central->monthRows(u"'S001'"_qs),
             arrived ? QStringList{u"S001\t2024/05\tV01\t手寫許功蓋商行\tNULL\t100\t0\t100\tNULL\tNULL"_qs}
                     : QStringList());
}

void TestUpload::sheetWhoseMonthCannotBeSent_data()
{
    QTest::addColumn<bool>("opened");      // 2024/05 opened from a draft, else typed by hand
    QTest::addColumn<QString>("recorded"); // the 帳款月別 of the one odd record
    QTest::addColumn<QString>("typed");    // into 帳款年月 before 資料上傳
    QTest::addColumn<QString>("told");
    const QString openIt = u"請按「開啟」開啟帳款年月，輸入的資料會併入該月份的帳款。"_qs;
    QTest::newRow("typed by hand, no month typed")
        << false << u"2024/05"_qs << QString() << u"帳款年月(空白)不是正確的月份，資料未上傳! "_qs + openIt;
    QTest::newRow("typed by hand, records of no month")
        << false << QString() << u"202405"_qs
        << u"帳款檔內有其他月份(空白)的資料，與帳款年月(2024/05)不符，資料未上傳! "_qs + openIt;
    QTest::newRow("a draft holding a record of another month")
        << true << u"2024/04"_qs << u"202405"_qs
        << u"帳款檔內有其他月份(2024/04)的資料，與帳款年月(2024/05)不符，資料未上傳! 請按「還原舊版」取回 2024/05 "
           "先前暫存的帳款，或移開暫存檔 <draft> 後重新開啟 2024/05。"_qs;
}

// A sheet the upload cannot name one month for is refused before the script, saying what the
// clerk can do about it from the window.
void TestUpload::sheetWhoseMonthCannotBeSent()
{
    QFETCH(bool, opened);
    QFETCH(QString, recorded);
    QFETCH(QString, typed);
    QFETCH(QString, told);
    auto w = window();
    const QString draft = QDir(w->form.executableDir()).filePath(u"202405.cds"_qs);
    told.replace(u"<draft>"_qs, QDir::toNativeSeparators(draft));
    RecordSet records(u"records"_qs);
    RecordSet& sheet = opened ? records : w->form.ClientDataSet1;
    if (opened) {
        records.fieldDefs().clear();
        for (FieldDef& def : sheetFieldDefs())
            records.fieldDefs().add(std::move(def));
        records.CreateDataSet();
    }
    for (const auto& [vendor, month] : {std::pair(u"V01"_qs, u"2024/05"_qs), std::pair(u"V02"_qs, recorded)}) {
        sheet.Append();
        sheet.FieldByName(u"ACC_MONTH").setAsString(month);
        sheet.FieldByName(u"PROVIDER_ID").setAsString(vendor);
        sheet.FieldByName(u"OSURPLUS").setAsString(u"100"_qs);
        sheet.Post();
    }
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    if (opened) {
        SaveToFile(records, draft);
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(w->form.ClientDataSet1.RecordCount(), 2);
    }
    clerk.typeMonth(typed);
    clerk.typeInto(w->form.Ed_id, u"S001"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
    clerk.click(w->form.SpeedButton2);
    QCOMPARE(w->dialogs.shown, QStringList{u"Warning: "_qs + told});
    QCOMPARE(m_relay->trail(), u"query"_qs);
    QCOMPARE(m_central->allRows(), withSeeded({}));
}

// ---------------------------------------------------------------- PostgreSQL

namespace {

// The newest PostgreSQL server programs installed the Debian way.
QString postgresBinDir()
{
    QStringList versions = QDir(u"/usr/lib/postgresql"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = u"/usr/lib/postgresql/"_qs + v + u"/bin"_qs;
        if (QFile::exists(bin + u"/initdb"_qs) && QFile::exists(bin + u"/pg_ctl"_qs))
            return bin;
    }
    return {};
}

// A throwaway cluster in a folder of its own, on a free loopback port; stopped when done.
class PostgresCluster {
public:
    explicit PostgresCluster(QString bin) : m_bin(std::move(bin)) {}
    ~PostgresCluster()
    {
        if (m_started)
            asOwner(m_bin + u"/pg_ctl"_qs, {u"-D"_qs, data(), u"-m"_qs, u"immediate"_qs, u"-w"_qs, u"stop"_qs});
    }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // The failure text, or empty once the server answers.
    QString start()
    {
        if (!m_root.isValid())
            return u"no temporary folder"_qs;
        // The server refuses to run as root: then the cluster belongs to the postgres account.
        if (::geteuid() == 0) {
            const passwd* owner = ::getpwnam("postgres");
            if (!owner)
                return u"running as root and there is no postgres account"_qs;
            if (::chown(QFile::encodeName(m_root.path()).constData(), owner->pw_uid, owner->pw_gid) != 0)
                return u"chown failed"_qs;
            m_runAs = {u"-u"_qs, u"postgres"_qs, u"--"_qs};
        }
        ProcessResult r =
            asOwner(m_bin + u"/initdb"_qs, {u"-D"_qs, data(), u"-U"_qs, u"zelvo"_qs, u"-A"_qs, u"trust"_qs, u"-E"_qs,
                                            u"UTF8"_qs, u"--locale=C"_qs, u"-N"_qs});
        if (r.exitCode != 0)
            return u"initdb: "_qs + r.out + r.err;
        m_port = closedPort();
        r = asOwner(
            m_bin + u"/pg_ctl"_qs,
            {u"-D"_qs, data(), u"-l"_qs, m_root.filePath(u"server.log"_qs), u"-w"_qs, u"-t"_qs, u"60"_qs, u"-o"_qs,
             u"-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off"_qs.arg(m_port).arg(m_root.path()), u"start"_qs});
        m_started = true; // stop even after a start that timed out
        if (r.exitCode != 0)
            return u"pg_ctl start: "_qs + r.out + r.err +
                   QString::fromUtf8(readFile(m_root.filePath(u"server.log"_qs)));
        return {};
    }
    quint16 port() const { return m_port; }

private:
    QString data() const { return m_root.filePath(u"data"_qs); }
    ProcessResult asOwner(const QString& program, const QStringList& args) const
    {
        if (m_runAs.isEmpty())
            return run(program, args);
        return run(u"runuser"_qs, m_runAs + QStringList{program} + args);
    }

    QString m_bin;
    QTemporaryDir m_root;
    QStringList m_runAs;
    quint16 m_port = 0;
    bool m_started = false;
};

} // namespace

// The first upload once more, with the gateway's database on PostgreSQL.
void TestUpload::firstUploadOnPostgreSQL()
{
    const QString bin = postgresBinDir();
    if (bin.isEmpty())
        QSKIP("PostgreSQL is not installed (initdb and pg_ctl under /usr/lib/postgresql)");
    if (run(u"php"_qs, {u"-r"_qs, u"exit(extension_loaded('pdo_pgsql') ? 0 : 1);"_qs}).exitCode != 0)
        QSKIP("php has no pdo_pgsql (php-pgsql)");
    if (::geteuid() == 0 && (!::getpwnam("postgres") || QStandardPaths::findExecutable(u"runuser"_qs).isEmpty()))
        QSKIP("running as root, and no postgres account or no runuser to run the server as another user");

    PostgresCluster cluster(bin);
    QString failure = cluster.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QTemporaryDir gatewayDir;
    QVERIFY(gatewayDir.isValid());
    QVERIFY(writeFile(gatewayDir.filePath(u"gateway.ini"_qs),
                      "[gateway]\nuser_name = \"SYSDBA\"\npassword = \"zelvo-pg\"\ndriver = ado\n\n"
                      "[database]\ndsn = \"pgsql:host=127.0.0.1;port=" +
                          QByteArray::number(cluster.port()) +
                          ";dbname=postgres\"\ndb_user = zelvo\n\n[demo]\nstore_password = \"1234\"\n"));
    CentralGateway central(gatewayDir.path());
    failure = central.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const ProcessResult seeded = central.command({u"seed"_qs});
    QVERIFY2(seeded.exitCode == 0, qPrintable(seeded.err));

    QTemporaryDir exeDir;
    QVERIFY(exeDir.isValid());
    failure = prepareExecutableDir(exeDir.path(), central);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    Window w(exeDir.path());
    QVERIFY(w.module.QueryUrl.contains(u':' + QString::number(central.port()) + u'/'));
    CHECKED(prepareMay(w));
    QVERIFY(upload(w, u"S001"_qs, u"1234"_qs));

    QCOMPARE(w.dialogs.shown, QStringList({u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(w.form.windowTitle(), u"台北許功蓋門市登入成功!"_qs);
    QCOMPARE(central.allRows(), withSeeded(mayRows(u"S001"_qs)));
    QVERIFY(w.form.DBGrid1->Columns(0).ReadOnly());
}

// ---------------------------------------------------------------- clicked and typed

void TestUpload::everyRecordOnceInAnySortOrder_data()
{
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<QChar>("marker"); // clicks on the title until it shows this
    QTest::newRow("as opened") << -1 << QChar();
    const QStringList names{u"store"_qs,  u"month"_qs,    u"vendor"_qs,   u"name"_qs,
                            u"center"_qs, u"purchase"_qs, u"discount"_qs, u"payable"_qs};
    for (int column = 0; column < names.size(); ++column)
        for (const QChar marker : {QChar(u'▲'), QChar(u'▼')})
            QTest::newRow(qPrintable(names[column] + (marker == u'▲' ? u" ascending"_qs : u" descending"_qs)))
                << column << marker;
}

// Sorted on any column, the store code written into each record may move it: every record is
// still sent once.
void TestUpload::everyRecordOnceInAnySortOrder()
{
    QFETCH(int, sortColumn);
    QFETCH(QChar, marker);
    auto w = window();
    CHECKED(prepareMay(*w));
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    for (int clicks = 0; sortColumn >= 0 && !w->form.DBGrid1->Columns(sortColumn).Title().startsWith(marker);
         ++clicks) {
        QVERIFY(clicks < 3);
        clerk.clickTitle(sortColumn);
    }
    clerk.typeInto(w->form.Ed_id, u"S001"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
    clerk.click(w->form.SpeedButton2);

    QCOMPARE(w->dialogs.shown, QStringList({u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(m_central->allRows(), withSeeded(mayRows(u"S001"_qs)));
    QCOMPARE(scriptShapeProblem(m_relay->scriptLines(),
                                u"DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S001' AND ACC_MONTH='2024/05';"_qs, 5,
                                u"'S001'"_qs),
             QString());
    QCOMPARE(column(w->form.ClientDataSet1, u"STORE_ID"), QStringList(27, u"S001"_qs));
}

// A discount typed and left without Enter when 資料上傳 is clicked is sent.
void TestUpload::typedCellIsUploaded()
{
    auto w = window();
    CHECKED(prepareMay(*w));
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    clerk.clickCell(clerk.rowOf(u"A001"_qs), 6);
    clerk.type(u"70"_qs);
    clerk.typeInto(w->form.Ed_id, u"S001"_qs); // the grid's editor is left by a click elsewhere
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
    clerk.click(w->form.SpeedButton2);
    QCOMPARE(w->dialogs.shown, QStringList({u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), mayRows(u"S001"_qs, 70));

    // And typed straight before the click, the editor still open.
    clerk.clickCell(clerk.rowOf(u"A001"_qs), 6);
    clerk.type(u"80"_qs);
    QVERIFY(w->form.DBGrid1->openEditor());
    w->dialogs.answers = {DialogAnswer::Yes};
    clerk.click(w->form.SpeedButton2);
    QCOMPARE(m_central->monthRows(u"'S001'"_qs), mayRows(u"S001"_qs, 80));
}

// The month edit changed after opening: the sheet's records belong to May, and the month
// typed is June; nothing is sent.
void TestUpload::sheetOfAnotherMonthIsNotSent()
{
    auto w = window();
    CHECKED(prepareMay(*w));
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    clerk.typeMonth(u"202406"_qs);
    clerk.typeInto(w->form.Ed_id, u"S001"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
    clerk.click(w->form.SpeedButton2);
    QCOMPARE(
        w->dialogs.shown,
        QStringList({u"Warning: 帳款檔屬於其他月份(2024/05)，與帳款年月(2024/06)不符，資料未上傳! 請把帳款年月改回 "
                     "2024/05 再上傳，或按「開啟」開啟 2024/06。"_qs}));
    QCOMPARE(m_relay->trail(), u"query"_qs);
    QCOMPARE(m_central->allRows(), withSeeded({}));
    QCOMPARE(column(w->form.ClientDataSet1, u"STORE_ID"), QStringList(27, u"0001"_qs));
}

// A store code padded with blanks, as a CHAR column returns it: the rows, their deletion and
// the checks all name the store without the blanks, so a second upload replaces the first.
void TestUpload::paddedStoreCode()
{
    QCOMPARE(
        m_central->exec(u"INSERT INTO CUSTOMER (CUST_ID, CUST_NAME, PASS_WD) VALUES ('S009  ', '補白店', '99')"_qs),
        QString());
    auto w = window();
    CHECKED(prepareMay(*w));
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    clerk.typeInto(w->form.Ed_id, u"S009  "_qs);
    clerk.typeInto(w->form.Ed_Password, u"99"_qs);
    clerk.click(w->form.SpeedButton2);
    w->dialogs.answers = {DialogAnswer::Yes};
    clerk.click(w->form.SpeedButton2);
    QCOMPARE(w->dialogs.shown,
             QStringList({u"Information: 5筆資料上傳完成!"_qs, kConfirm, u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(m_central->allRows(), withSeeded(mayRows(u"S009"_qs)));
    QVERIFY(m_relay->scriptLines().first().startsWith(u"DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S009' "_qs));
}

// The status bar keeps the last upload's result and its time: the count sent, or, with the
// gateway gone, what to check in httpset.ini, which the box also says after the gateway client's
// own message.
void TestUpload::statusBarKeepsTheLastUpload()
{
    auto w = window(4); // one upload's four requests, then the gateway is gone
    CHECKED(prepareMay(*w));
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    QCOMPARE(w->form.StatusUpload->text(), u"尚未上傳"_qs);
    clerk.typeInto(w->form.Ed_id, u"S001"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
    clerk.click(w->form.SpeedButton2);
    QCOMPARE(w->dialogs.shown, QStringList({u"Information: 5筆資料上傳完成!"_qs}));
    QCOMPARE(w->form.StatusUpload->text(), u"上傳 06/03 09:08 5筆資料上傳完成!"_qs);
    // The store codes the upload wrote are no change of the clerk's; the typed amounts still are.
    QCOMPARE(w->form.StatusUnsaved->text(), u"有變更未暫存"_qs);
    clerk.click(w->form.SpeedButton3);
    QCOMPARE(w->form.StatusUnsaved->text(), u"無未暫存變更"_qs);

    w->form.setClock([] { return kBuilt.addSecs(3600); });
    w->dialogs.shown.clear();
    clerk.click(w->form.SpeedButton2);
    const QString check = u"無法連線到中央閘道。請確認網路與閘道已啟動，並檢查 "_qs +
                          QDir::toNativeSeparators(m_exeDir->filePath(u"httpset.ini"_qs)) +
                          u" 的 [set] 區段中 host、port 與 driver。"_qs;
    QCOMPARE(w->dialogs.shown, QStringList{u"Message: "_qs + w->module.QueryUrl + kRefused + u"\n\n"_qs + check});
    QCOMPARE(w->form.StatusUpload->text(), u"上傳 06/03 10:08 上傳失敗，"_qs + check);
}

// A customer name of 20 MB (10 Mi characters of two bytes each): the title shows its start; the
// window system would refuse it whole, which ends the program.
void TestUpload::longCustomerNameInTheTitle()
{
    QCOMPARE(m_central->execOnFile(u"INSERT INTO CUSTOMER (CUST_ID, CUST_NAME, PASS_WD) VALUES "
                                   "('BIG1', replace(hex(zeroblob(10485760)), '00', '許'), '1')"_qs),
             QString());
    auto w = window();
    ClerkHands clerk(w->form);
    QVERIFY(clerk.showWindow());
    clerk.typeInto(w->form.Ed_id, u"BIG1"_qs);
    clerk.typeInto(w->form.Ed_Password, u"1"_qs);
    clerk.click(w->form.SpeedButton2);
    QCOMPARE(w->dialogs.shown, QStringList{u"Warning: 帳款檔未開啟!"_qs});
    const QString title = w->form.windowTitle();
    QVERIFY2(title.size() <= 100 + 5, qPrintable(QString::number(title.size())));
    QCOMPARE(title, QString(99, u'許') + u"…登入成功!"_qs);
}

// A draft holding a vendor name of 1,000,000 characters, one of which code page 950 lacks: the
// upload fails naming it, and the message box, the status bar and the log each take a part.
void TestUpload::longVendorNameOfADraft()
{
    const QString name = u"許"_qs + QString(1000000 - 2, u'名') + u"Ā"_qs;
    {
        RecordSet draft(u"ClientDataSet1"_qs);
        for (FieldDef& def : sheetFieldDefs()) {
            if (def.name == u"PROVIDER_NAME"_qs)
                def.size = 4000000;
            draft.fieldDefs().add(std::move(def));
        }
        draft.CreateDataSet();
        draft.Append();
        draft.FieldByName(u"ACC_MONTH").setAsString(u"2024/05"_qs);
        draft.FieldByName(u"PROVIDER_ID").setAsString(u"A001"_qs);
        draft.FieldByName(u"PROVIDER_NAME").setAsString(name);
        draft.FieldByName(u"OSURPLUS").setAsFloat(100);
        draft.Post();
        SaveToFile(draft, sheet::draftFileFor(m_exeDir->path(), u"2024/05"_qs));
    }
    const QString logPath = QDir(m_exeDir->path()).filePath(u"zelvo.log"_qs);
    auto w = window();
    {
        LogFile log(logPath);
        ClerkHands clerk(w->form);
        QVERIFY(clerk.showWindow());
        clerk.openMonth(u"202405"_qs);
        QCOMPARE(w->form.ClientDataSet1.FieldByName(u"PROVIDER_NAME").AsString(), name);
        clerk.typeInto(w->form.Ed_id, u"S001"_qs);
        clerk.typeInto(w->form.Ed_Password, u"1234"_qs);
        clerk.click(w->form.SpeedButton2);
    }
    QCOMPARE(w->dialogs.shown.size(), 1);
    const QString shown = w->dialogs.shown.front();
    QVERIFY2(shown.startsWith(u"Warning: 廠商 A001「許名名"_qs) && shown.contains(u"第 1000000 個字(U+0100)"_qs),
             qPrintable(shown.left(300)));
    QVERIFY(shown.size() <= kMessageChars + 10);
    QVERIFY(w->form.StatusUpload->text().size() <= 300);
    QVERIFY(!m_relay->trail().contains(u"script"_qs));
    QCOMPARE(m_central->allRows(), withSeeded({}));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    qsizetype longest = 0;
    for (const QByteArray& line : log.readAll().split('\n'))
        longest = std::max(longest, QString::fromUtf8(line).size());
    QVERIFY2(longest <= LogFile::kMaxLineChars + 200, qPrintable(QString::number(longest)));
}

// A field name that closes the column list and runs statements of its own: uploaded as it is,
// it deletes another store's rows.
const QString kInjectedName =
    u"TRN_CODE) SELECT 1,2,3,4,5,6,7,8,9,10 WHERE 1=0;DELETE FROM UNI_PAYTEMP WHERE STORE_ID='S002';"
    "INSERT INTO UNI_PAYTEMP(STORE_ID,ACC_MONTH,PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID,OSURPLUS,DISCOUNT_AMT,"
    "TAMT,KEYINTIME,TRN_CODE"_qs;

void TestUpload::draftOfOtherFieldsIsNotSent_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("told");
    QStringList extra = sheetFieldNames();
    extra << kInjectedName;
    QTest::newRow("an extra field") << extra << u"多出欄位「TRN_CODE) SELECT 1,2,3,4,5,6,7,8,9,10 WH…」"_qs;
    QStringList renamed = sheetFieldNames();
    renamed[8] = u"KEYINTIME,TRN_CODE) SELECT 1,2,3,4,5,6,7,8,9,'N' WHERE 1=0;DELETE FROM UNI_PAYTEMP;--"_qs;
    QTest::newRow("a field renamed")
        << renamed << u"多出欄位「KEYINTIME,TRN_CODE) SELECT 1,2,3,4,5,6,7…」，缺少欄位「KEYINTIME」"_qs;
    QStringList lowerCase = sheetFieldNames();
    lowerCase[0] = u"store_id"_qs;
    QTest::newRow("a name in other case") << lowerCase << u"多出欄位「store_id」，缺少欄位「STORE_ID」"_qs;
}

// A draft (check sum and all) whose fields are not the sheet's is refused at 開啟, naming the
// file: nothing of it reaches the upload, and the other stores' rows stay as they were.
void TestUpload::draftOfOtherFieldsIsNotSent()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, told);
    const QString draft = sheet::draftFileFor(m_exeDir->path(), u"2024/05"_qs);
    {
        RecordSet crafted(u"ClientDataSet1"_qs);
        std::vector<FieldDef> defs = sheetFieldDefs();
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (std::size_t(i) >= defs.size())
                defs.push_back({});
            defs[std::size_t(i)].name = fields[i];
            if (std::size_t(i) >= std::size(kSheetFields))
                defs[std::size_t(i)].size = 1000;
        }
        for (FieldDef& def : defs)
            crafted.fieldDefs().add(std::move(def));
        crafted.CreateDataSet();
        for (const char16_t* vendor : {u"A001", u"A002", u"A003"}) {
            crafted.Append();
            for (int i = 0; i < crafted.FieldCount(); ++i)
                if (crafted.Fields(i).DataType() == FieldType::String)
                    crafted.Fields(i).setAsString(i == 1 ? u"2024/05"_qs : u"N"_qs);
            crafted.Fields(5).setAsFloat(100);
            crafted.Fields(2).setAsString(QString::fromUtf16(vendor));
            crafted.Post();
        }
        SaveToFile(crafted, draft);
    }
    auto w = window();
    CHECKED(openMayAndUploadByHand(*w, {DialogAnswer::Yes}));

    QCOMPARE(m_central->allRows(), withSeeded({}));
    QVERIFY(!m_relay->trail().contains(u"script"_qs));
    QVERIFY(!w->dialogs.shown.isEmpty());
    const QString refused = w->dialogs.shown.front();
    QVERIFY2(
        refused.contains(u"暫存檔 "_qs + QDir::toNativeSeparators(draft) + u" 不是本程式的帳款檔 ("_qs + told + u')'),
        qPrintable(refused));
    QCOMPARE(w->form.ClientDataSet1.FieldCount(), 0);
}

void TestUpload::textTheCentralSideCannotStore_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("told"); // after "廠商 A002「…」的"
    // Windows reads the user-defined areas as private-use characters (FA40 as U+E000, 0xFF as
    // U+F8F8); the gateway refuses their bytes.
    QTest::newRow("user-defined area in the name") << 3 << u"功成\uE000飲料"_qs << u"廠商名稱第 3 個字(U+E000)"_qs;
    QTest::newRow("the byte FF's character") << 3 << u"\uF8F8"_qs << u"廠商名稱第 1 個字(U+F8F8)"_qs;
    QTest::newRow("outside the code page") << 3 << u"Ā功成"_qs << u"廠商名稱第 1 個字(U+0100)"_qs;
    QTest::newRow("beyond 16 bits") << 3 << u"功成😀"_qs << u"廠商名稱第 3 個字(U+1F600)"_qs;
    QTest::newRow("in the central vendor number") << 4 << u"C\uE000"_qs << u"聯合廠編第 2 個字(U+E000)"_qs;
}

// Text the central side cannot store is refused before the script goes out, naming the vendor,
// the column and the character; nothing of the month changes centrally.
void TestUpload::textTheCentralSideCannotStore()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, told);
    {
        RecordSet draft(u"ClientDataSet1"_qs);
        for (FieldDef& def : sheetFieldDefs())
            draft.fieldDefs().add(std::move(def));
        draft.CreateDataSet();
        for (const char16_t* vendor : {u"A001", u"A002"}) {
            draft.Append();
            draft.FieldByName(u"ACC_MONTH").setAsString(u"2024/05"_qs);
            draft.FieldByName(u"PROVIDER_ID").setAsString(QString::fromUtf16(vendor));
            draft.FieldByName(u"PROVIDER_NAME").setAsString(u"功成飲料"_qs);
            draft.FieldByName(u"OSURPLUS").setAsFloat(100);
            if (vendor == std::u16string_view(u"A002"))
                draft.Fields(field).setAsString(text);
            draft.Post();
        }
        SaveToFile(draft, sheet::draftFileFor(m_exeDir->path(), u"2024/05"_qs));
    }
    auto w = window();
    CHECKED(openMayAndUploadByHand(*w));

    QCOMPARE(w->dialogs.shown.size(), 1);
    const QString name = field == 3 ? text : u"功成飲料"_qs;
    QCOMPARE(w->dialogs.shown.front(),
             u"Warning: 廠商 A002「"_qs + name + u"」的"_qs + told +
                 u"不是總部能儲存的 Big5 字元，資料未上傳! 請更正這個廠商的資料後再上傳。"_qs);
    QCOMPARE(m_relay->trail(), u"query"_qs);
    QCOMPARE(m_central->allRows(), withSeeded({}));
}

QTEST_MAIN(TestUpload)
#include "TestUpload.moc"
