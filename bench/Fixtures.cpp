/*
 * Builds the data and objects that benchmarks run against, and tears them down again. For a given
 * row count, vendors and payments are drawn from a seeded generator, written to a Firebird file in
 * a temporary folder, then opened and imported through a real form whose sheet is also saved as
 * two XML packets. Fixtures, the gateway's state, the dialog recorder and the folder sit in
 * function-local statics, made on first use and shared by later callers. A separate path starts a
 * gateway process once and gives out a data module set up for it. cleanUp() releases windows,
 * gateway and folder, in that order.
 */
#include "Fixtures.h"

#include "Cp950.h"
#include "DataPacket.h"
#include "Dialogs.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "RecordSet.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

namespace bench {
namespace {

// Characters of vendor names: common ones, and 許 功 蓋 whose second code page 950 byte is 0x5C.
const QString kNameCharacters =
    u"許功蓋台北中正大安信義松山文山南港內湖士林北投萬華同和平泰明德清泉福興長青金禾春風旭光順發宏昌美好"
    u"生活百貨新村畜產海豐水天成紙業瑞烘焙綠野有機農場冷凍食品嘉乳東調味料玉茶碁峰文具醬菜隆蛋素永盛塑膠誠"
    u"潔用記飲成世米礦醬園製麵廠衛電器蔬果五企社"_qs;
// The last entry is a null string, so about one vendor in six gets a name with no ending.
const QString kNameEndings[] = {u"商行"_qs, u"有限公司"_qs, u"企業社"_qs, u"食品行"_qs, u"公司"_qs, QString()};

std::unique_ptr<QTemporaryDir>& runFolder()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// Replaces whatever the file held. A short write counts as a failure just as a failed open does,
// and both throw.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// ---------------------------------------------------------------- data

std::vector<Vendor> makeVendors(int n, std::mt19937& random)
{
    std::vector<Vendor> out;
    out.reserve(std::size_t(n));
    std::uniform_int_distribution<int> length(2, 5);
    std::uniform_int_distribution<int> character(0, int(kNameCharacters.size()) - 1);
    std::uniform_int_distribution<int> ending(0, int(std::size(kNameEndings)) - 1);
    for (int i = 0; i < n; ++i) {
        Vendor v;
        v.id = u"V%1"_qs.arg(i, 7, 10, QChar(u'0'));
        for (int k = length(random); k > 0; --k)
            v.name += kNameCharacters[character(random)];
        v.name += kNameEndings[ending(random)];
        // A few vendors have an empty central number; the vendor query takes them too.
        v.center = i % 97 == 0 ? QString() : u"C%1"_qs.arg(i, 7, 10, QChar(u'0'));
        out.push_back(std::move(v));
    }
    std::shuffle(out.begin(), out.end(), random);
    return out;
}

// Gives each vendor exactly one payment, then shuffles again so that payment order does not follow
// vendor order. A draw of 123456 divides by 4 and becomes "1234.56"; 123457 does not and becomes
// "1234". The largest amount is "50000.00".
std::vector<BatchRow> makeBatch(const std::vector<Vendor>& vendors, std::mt19937& random)
{
    std::vector<BatchRow> out;
    out.reserve(vendors.size());
    std::uniform_int_distribution<int> cents(0, 5000000);
    for (const Vendor& v : vendors) {
        const int c = cents(random);
        // Whole amounts mostly, some with cents, as the store system writes them.
        const QString amount =
            c % 4 == 0 ? u"%1.%2"_qs.arg(c / 100).arg(c % 100, 2, 10, QChar(u'0')) : QString::number(c / 100);
        out.push_back({v.id, amount});
    }
    std::shuffle(out.begin(), out.end(), random);
    return out;
}

// ---------------------------------------------------------------- the store database

class FbStatus {
public:
    ISC_STATUS* get() { return m_status; }
    // Turns the status left by the last client call into an exception that starts with the given
    // text. It must run before another call reuses the array.
    void check(const char* what)
    {
        // An error is a leading 1 followed by a nonzero code; a vector holding only a warning
        // passes.
        if (m_status[0] != 1 || m_status[1] == 0)
            return;
        std::string message = what;
        char buffer[512];
        // fb_interpret moves the pointer on by one message per call, so a separate cursor is used
        // and the loop ends when it returns 0.
        const ISC_STATUS* cursor = m_status;
        while (fb_interpret(buffer, sizeof buffer, &cursor) > 0)
            message += std::string(": ") + buffer;
        throw std::runtime_error(message);
    }

private:
    ISC_STATUS_ARRAY m_status{};
};

const char* const kProviderTable = R"(CREATE TABLE PROVIDER (
    PROVIDER_ID       VARCHAR(10) NOT NULL PRIMARY KEY,
    PROVIDER_NAME     VARCHAR(40),
    SHORT_NAME        VARCHAR(20) CHARACTER SET BIG_5,
    CENTER_PROVIDERID VARCHAR(10),
    CONTACT           VARCHAR(20),
    PHONE             VARCHAR(20),
    FAX               VARCHAR(20),
    ADDRESS           VARCHAR(80) CHARACTER SET BIG_5,
    TAX_ID            CHAR(8),
    PAY_DAYS          SMALLINT,
    CREDIT_LIMIT      NUMERIC(12,2),
    DISCOUNT_RATE     DOUBLE PRECISION,
    CREATE_DATE       DATE,
    UPDATE_TIME       TIMESTAMP,
    MEMO              BLOB SUB_TYPE TEXT))";

// The key is the pair PNO and SEQ_NO, so rows that share a PNO need different sequence numbers.
const char* const kPayMasterTable = R"(CREATE TABLE PAY_MASTER (
    PNO           VARCHAR(12) NOT NULL,
    SEQ_NO        INTEGER NOT NULL,
    PROVIDER_ID   VARCHAR(10) NOT NULL,
    PAY_DATE      DATE,
    BANK_IO       VARCHAR(16),
    CASH_AMT      NUMERIC(15,2),
    CHECK_AMT     NUMERIC(15,2),
    BANK_FEE      DOUBLE PRECISION,
    INVOICE_COUNT INTEGER,
    POSTED        BOOLEAN DEFAULT FALSE,
    REMARK        VARCHAR(60),
    NOTE          BLOB SUB_TYPE TEXT,
    CREATE_USER   VARCHAR(10),
    CREATE_TIME   TIMESTAMP,
    PRIMARY KEY (PNO, SEQ_NO)))";

// Runs one prepared INSERT for many rows, every parameter passed as text (null when absent).
class Inserter {
public:
    // Prepares the statement once, so run() only has to bind and execute. The params count must
    // equal the number of question marks in the SQL, as it sizes the descriptor, the values and
    // the null flags.
    Inserter(isc_db_handle* db, isc_tr_handle* tr, const char* sql, int params)
        : m_tr(tr), m_values(std::size_t(params)), m_nulls(std::size_t(params))
    {
        if (isc_dsql_allocate_statement(m_status.get(), db, &m_statement))
            m_status.check("allocate");
        if (isc_dsql_prepare(m_status.get(), tr, &m_statement, 0, sql, 3, nullptr))
            m_status.check(sql);
        m_in = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(params)));
        m_in->version = SQLDA_VERSION1;
        m_in->sqln = ISC_SHORT(params);
        // Fills in the type of each parameter, which run() reads before it overrides it.
        if (isc_dsql_describe_bind(m_status.get(), &m_statement, 1, m_in))
            m_status.check("describe bind");
    }
    // Dropping the statement needs a live connection, so an Inserter has to go out of scope before
    // the database is detached.
    ~Inserter()
    {
        isc_dsql_free_statement(m_status.get(), &m_statement, DSQL_drop);
        std::free(m_in);
    }

    // The list must hold one entry per parameter, in the order of the question marks. An entry
    // without a value is stored as NULL, while an empty byte array is stored as an empty string.
    void run(const std::vector<std::optional<QByteArray>>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            XSQLVAR& var = m_in->sqlvar[i];
            // The lowest bit of sqltype only says that the parameter may be null, so it is masked
            // off before comparing.
            const short described = short(var.sqltype & ~1);
            // For text the subtype carries the character set and is kept. For other types it means
            // something else and would be misread as a character set once the type becomes text.
            // From the second run on the type is already text, so the values set the first time
            // stay.
            if (described != SQL_TEXT && described != SQL_VARYING)
                var.sqlsubtype = 0;
            var.sqltype = SQL_TEXT + 1;
            // A NUMERIC(12,2) parameter is described with scale -2, which has no meaning for text;
            // the server converts "500000.00" itself.
            var.sqlscale = 0;
            m_nulls[i] = values[i] ? 0 : -1;
            // The descriptor only stores pointers, so the bytes are held in a member that lives
            // through the execute call. Both vectors keep their size, so the flag addresses stay
            // valid too.
            m_values[i] = values[i].value_or(QByteArray());
            var.sqllen = ISC_SHORT(m_values[i].size());
            var.sqldata = m_values[i].data();
            var.sqlind = &m_nulls[i];
        }
        if (isc_dsql_execute(m_status.get(), m_tr, &m_statement, 3, m_in))
            m_status.check("insert");
    }

private:
    FbStatus m_status;
    isc_tr_handle* m_tr;
    isc_stmt_handle m_statement = 0;
    XSQLDA* m_in = nullptr;
    std::vector<QByteArray> m_values;
    std::vector<ISC_SHORT> m_nulls;
};

// A Firebird file like a store's: text columns of character set NONE holding code page 950
// bytes, made through the client library's embedded engine.
void createStoreDatabase(const QString& path, const std::vector<Vendor>& vendors, const std::vector<BatchRow>& batch)
{
    FbStatus status;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // The statement is run with both handles at zero; on success db holds the attachment to the
    // new file, which the later calls use.
    const QByteArray create = "CREATE DATABASE '" + QFile::encodeName(path) +
                              "' USER 'SYSDBA' PASSWORD 'masterkey' PAGE_SIZE 8192 DEFAULT CHARACTER SET NONE";
    if (isc_dsql_execute_immediate(status.get(), &db, &tr, 0, create.constData(), 3, nullptr))
        status.check("create database");

    auto begin = [&] {
        if (isc_start_transaction(status.get(), &tr, 1, &db, 0, nullptr))
            status.check("start transaction");
    };
    auto commit = [&] {
        if (isc_commit_transaction(status.get(), &tr))
            status.check("commit");
    };
    begin();
    for (const char* ddl : {kProviderTable, kPayMasterTable})
        if (isc_dsql_execute_immediate(status.get(), &db, &tr, 0, ddl, 3, nullptr))
            status.check(ddl);
    // The tables have to be committed before the INSERT statements below can be prepared against
    // them.
    commit();

    begin();
    {
        Inserter vendor(&db, &tr,
                        "INSERT INTO PROVIDER (PROVIDER_ID, PROVIDER_NAME, CENTER_PROVIDERID, CONTACT, PHONE, "
                        "TAX_ID, PAY_DAYS, CREDIT_LIMIT, DISCOUNT_RATE, CREATE_DATE, UPDATE_TIME) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        11);
        int i = 0;
        for (const Vendor& v : vendors) {
            // An empty centre still arrives as a value, so the column gets an empty string and not
            // NULL. The phone ending runs from 1000 to 9999 and then repeats; the tax number stays
            // at 8 digits for CHAR(8).
            vendor.run({v.id.toLatin1(), platform::cp950::encode(v.name), v.center.toLatin1(),
                        platform::cp950::encode(v.name.left(3)),
                        QByteArray("02-2345-") + QByteArray::number(1000 + i % 9000), QByteArray::number(10000000 + i),
                        QByteArray::number(30), QByteArray("500000.00"), QByteArray("0.02"), QByteArray("2015-03-01"),
                        QByteArray("2024-04-30 17:45:10")});
            ++i;
        }
        Inserter payment(&db, &tr,
                         "INSERT INTO PAY_MASTER (PNO, SEQ_NO, PROVIDER_ID, PAY_DATE, BANK_IO, CASH_AMT, CHECK_AMT, "
                         "BANK_FEE, INVOICE_COUNT, POSTED, REMARK, CREATE_USER, CREATE_TIME) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         13);
        int seq = 0;
        for (const BatchRow& row : batch) {
            ++seq;
            // The same amount text goes to BANK_IO, where it stays as written, and to CASH_AMT,
            // where "1234" becomes 1234.00. REMARK is passed as NULL, and the sequence starts at 1
            // and follows the batch order.
            payment.run({QByteArray("B1"), QByteArray::number(seq), row.vendorId.toLatin1(), QByteArray("2024-05-10"),
                         row.bankIo.toLatin1(), row.bankIo.toLatin1(), QByteArray("0"), QByteArray("15"),
                         QByteArray("3"), QByteArray("TRUE"), std::nullopt, QByteArray("ADMIN"),
                         QByteArray("2024-05-10 09:30:00")});
        }
    }
    commit();
    if (isc_detach_database(status.get(), &db))
        status.check("detach");
}

// ---------------------------------------------------------------- dialogs

// Answers every dialog and keeps what was shown, so a benchmark can tell a failed handler.
class QuietDialogs final : public platform::Dialogs {
public:
    platform::DialogAnswer show(platform::DialogKind, const QString&, const QString& text) override
    {
        shown << text;
        return platform::DialogAnswer::Yes;
    }
    QStringList shown;
};

// The first call installs the recorder for the whole program; later calls only return it and do
// not install it again. It therefore has to be called before a handler runs that could open a
// dialog.
QuietDialogs& quietDialogs()
{
    static QuietDialogs dialogs;
    static const bool installed = (platform::setDialogs(&dialogs), true);
    (void)installed;
    return dialogs;
}

// ---------------------------------------------------------------- the gateway

struct GatewayState {
    bool tried = false;
    QString dir;
    QString error;
    std::unique_ptr<TDataModHttp> module;
};

GatewayState& gatewayState()
{
    static GatewayState state;
    return state;
}

std::map<int, std::unique_ptr<SizeFixture>>& fixtures()
{
    static std::map<int, std::unique_ptr<SizeFixture>> all;
    return all;
}

QString gatewayScript()
{
    return QStringLiteral(ZELVO_SOURCE_DIR "/central/gateway");
}

} // namespace

// Makes the folder on first use and returns the same path until cleanUp() removes it. Throws if
// the folder cannot be made.
QString runDir()
{
    auto& dir = runFolder();
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/zelvo-bench-XXXXXX"_qs);
        if (!dir->isValid())
            throw std::runtime_error("cannot make a temporary folder");
    }
    return dir->path();
}

// The order matters: the gateway's data module goes before the process it talks to, and the
// process is stopped before the folder it works in is deleted. References obtained from fixture()
// are invalid afterwards.
void cleanUp()
{
    fixtures().clear(); // windows go while the application is still there
    GatewayState& g = gatewayState();
    g.module.reset();
    if (!g.dir.isEmpty()) {
        QProcess::execute(u"bash"_qs, {gatewayScript(), u"stop"_qs, u"--dir"_qs, g.dir});
        g.dir.clear();
    }
    runFolder().reset();
}

// Returns the fixture for n rows, building it on the first request only; the reference stays valid
// until cleanUp(). The first call is slow, since it creates a database and imports a sheet, so it
// belongs outside timed code.
SizeFixture& fixture(int n)
{
    auto& slot = fixtures()[n];
    if (slot)
        return *slot;
    auto f = std::make_unique<SizeFixture>();
    f->n = n;
    // Seeding by size makes the data for one n independent of which other sizes were built before
    // it.
    std::mt19937 random(20240531u + unsigned(n));
    f->vendors = makeVendors(n, random);
    f->batch = makeBatch(f->vendors, random);
    f->exeDir = runDir() + u"/store-"_qs + QString::number(n);
    QDir().mkpath(f->exeDir);
    f->storeDb = f->exeDir + u"/store.fdb"_qs;
    createStoreDatabase(f->storeDb, f->vendors, f->batch);
    writeFile(f->exeDir + u"/connections.ini"_qs, "[Halvik]\r\nDatabase=" + QFile::encodeName(f->storeDb) +
                                                      "\r\nUser_Name=SYSDBA\r\nPassword=masterkey\r\n");

    f->module = std::make_unique<TDataModHttp>(f->exeDir);
    // newForm falls back on the fixture's own module, so that has to exist by now.
    f->form = newForm(*f);
    const QStringList shown = openAndImport(*f->form);
    // A single dialog of whatever kind counts as failure, because the recorder keeps only the
    // text.
    if (!shown.isEmpty())
        throw std::runtime_error("opening the fixture sheet failed: " + shown.join(u" / "_qs).toStdString());
    platform::RecordSet& sheet = f->form->ClientDataSet1;
    f->utf8Packet = platform::writeXmlPacket(sheet, platform::PacketEncoding::Utf8);
    f->cp950Packet = platform::writeXmlPacket(sheet, platform::PacketEncoding::Cp950);
    // Stored last, so a build that throws leaves the slot empty instead of handing out a half-made
    // fixture.
    slot = std::move(f);
    return *slot;
}

// A null module or an empty exeDir means the fixture's own. The number set here, B1, is the PNO
// that createStoreDatabase gives to its payment rows.
std::unique_ptr<TFormZelvo> newForm(const SizeFixture& f, TDataModHttp* module, const QString& exeDir)
{
    quietDialogs();
    auto form = std::make_unique<TFormZelvo>(exeDir.isEmpty() ? f.exeDir : exeDir, module ? *module : *f.module);
    form->MaskEdit1->setText(u"202405"_qs);
    form->ED_PNO->setText(u"B1"_qs);
    return form;
}

void showPainted(TFormZelvo& form)
{
    form.show();
    paint(form);
}

// Pending events are handled first, so that queued layout or resize work is done; repaint() then
// draws at once, so the painting is finished on return.
void paint(TFormZelvo& form)
{
    QCoreApplication::processEvents();
    form.repaint();
}

// Runs a handler and returns the dialog texts it caused; an empty list means none appeared. The
// list is cleared first, so nothing from an earlier click leaks in, and the result is a copy that
// later clicks do not change.
QStringList click(const std::function<void()>& handler)
{
    QuietDialogs& dialogs = quietDialogs();
    dialogs.shown.clear();
    platform::runHandler(handler);
    return dialogs.shown;
}

// click() clears the record each time, so the two results are joined here. The second handler runs
// even when the first showed a dialog.
QStringList openAndImport(TFormZelvo& form)
{
    QStringList shown = click([&] { form.SpeedButton1Click(); });
    shown += click([&] { form.SpeedButton4Click(); });
    return shown;
}

// Counts cell text only, without field names or markup. 許功 adds 6 bytes here, though it takes 4 in
// code page 950.
std::size_t utf8DataBytes(platform::RecordSet& set)
{
    std::size_t bytes = 0;
    for (int row = 0; row < set.RecordCount(); ++row)
        for (int field = 0; field < set.FieldCount(); ++field)
            bytes += std::size_t(set.cellText(row, field).toUtf8().size());
    return bytes;
}

// An empty centre passes the IS NOT NULL test, so the vendors without a central number are
// returned as well.
QByteArray vendorStatement()
{
    return "SELECT PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID FROM PROVIDER WHERE CENTER_PROVIDERID IS NOT NULL OR "
           "CENTER_PROVIDERID <> '' ";
}

QByteArray batchStatement()
{
    return "SELECT * FROM PAY_MASTER WHERE PNO = 'B1'";
}

// Returns null if the one attempt failed, with the reason in gatewayError(); later calls repeat
// that result without trying again.
TDataModHttp* gatewayModule()
{
    GatewayState& g = gatewayState();
    if (g.tried)
        return g.module.get();
    g.tried = true;
    const QString dir = runDir() + u"/gateway"_qs;
    QProcess start;
    start.start(u"bash"_qs, {gatewayScript(), u"start"_qs, u"--port"_qs, u"0"_qs, u"--dir"_qs, dir});
    // Waits up to 60 seconds. The exit status is checked beside the code because a crashed process
    // has no meaningful exit code.
    if (!start.waitForFinished(60000) || start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0) {
        g.error = u"the reference gateway did not start: "_qs + QString::fromLocal8Bit(start.readAllStandardError());
        return nullptr;
    }
    // Recorded before the accounts are written, so that cleanUp() also stops a gateway whose
    // seeding failed.
    g.dir = dir;
    // The demo store accounts: the upload logs in as S001.
    if (QProcess::execute(u"bash"_qs, {gatewayScript(), u"seed"_qs, u"--dir"_qs, dir}) != 0) {
        g.error = u"the reference gateway's demo accounts could not be written"_qs;
        return nullptr;
    }
    const QString exeDir = runDir() + u"/upload"_qs;
    QDir().mkpath(exeDir);
    // The settings file is copied in before the module is built on this folder, which is kept
    // apart from the store folders.
    QFile::copy(dir + u"/httpset.ini"_qs, exeDir + u"/httpset.ini"_qs);
    g.module = std::make_unique<TDataModHttp>(exeDir);
    g.module->DataModuleCreate();
    return g.module.get();
}

QString gatewayError()
{
    return gatewayState().error;
}

// Empty until the gateway has started, and again after cleanUp().
QString gatewayDir()
{
    return gatewayState().dir;
}

} // namespace bench
