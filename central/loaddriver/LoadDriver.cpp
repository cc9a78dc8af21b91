// Month-end load on the central gateway: many stores upload their sheets at once, each through
// a gateway module of its own, each doing the window's own upload (sheet::SheetUpload): customer
// check, earlier-upload check, the script that replaces the month, and the month read back row
// for row. Afterwards every store's month is read back and
// must hold exactly the rows of one sheet.
//
//   zelvo-load --stores FILE --rows M [--month YYYY/MM] [--rounds R] [--timeout-ms T]
//              [--scripts-together]
//
// FILE has one line per simulated clerk: the path of an httpset.ini, the account and the
// account's password, separated by tabs (UTF-8). Every clerk runs on a thread of its own and
// all start each round together; a store listed twice is two clerks uploading the same store
// and month at the same moment. With --scripts-together the clerks also wait for each other
// after their checks, so that their scripts reach the gateway together: the moment at which
// two uploads of one month could both find it empty. Prints one line of figures,
// "RESULT key=value ...", and exits 0 when no upload failed and every month checked out.

#include "Failure.h"
#include "FrmDataModHttp.h"
#include "RecordSet.h"
#include "SheetFields.h"
#include "SheetRules.h"
#include "SheetUpload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

struct Clerk {
    QString settingsPath;
    QString account;
    QString password;
};

struct Options {
    QString storesFile;
    int rows = 0;
    QString month = u"2024/05"_qs;
    int rounds = 1;
    int timeoutMs = 300000;
    bool scriptsTogether = false;
};

// Where the clerks of a round meet before their scripts go out. A clerk whose upload ends
// before its script still counts as arrived, so the others are not kept waiting.
class ScriptRendezvous {
public:
    explicit ScriptRendezvous(std::barrier<>* barrier) : m_barrier(barrier) {}
    ~ScriptRendezvous()
    {
        if (m_barrier && !m_met)
            (void)m_barrier->arrive();
    }
    ScriptRendezvous(const ScriptRendezvous&) = delete;
    ScriptRendezvous& operator=(const ScriptRendezvous&) = delete;
    void meet()
    {
        if (m_barrier && !m_met) {
            m_met = true;
            m_barrier->arrive_and_wait();
        }
    }

private:
    std::barrier<>* m_barrier;
    bool m_met = false;
};

// One clerk's window: the gateway module and the record sets the upload fills.
class Station {
public:
    Station(const Clerk& clerk, const Options& options, const QString& folder)
        : m_clerk(clerk), m_options(options),
          m_module(folder, HttpTimeouts{options.timeoutMs, options.timeoutMs, 2000, 4000})
    {
        m_module.DataModuleCreate();
        FieldDefs& defs = m_sheet.fieldDefs();
        for (FieldDef& def : sheetFieldDefs())
            defs.add(std::move(def));
        m_sheet.CreateDataSet();
        // A store's vendors: Big5 names with the 0x5C trail bytes of 許, 功 and 蓋, and amounts
        // that make every payable amount non-zero.
        for (int i = 0; i < options.rows; ++i) {
            m_sheet.Append();
            m_sheet.FieldByName(u"ACC_MONTH").setAsString(options.month);
            m_sheet.FieldByName(u"PROVIDER_ID").setAsString(u"V%1"_qs.arg(i, 5, 10, QChar(u'0')));
            m_sheet.FieldByName(u"PROVIDER_NAME").setAsString(u"許功蓋商行 %1號"_qs.arg(i));
            m_sheet.FieldByName(u"CENTER_PROVIDERID").setAsString(u"C%1"_qs.arg(i, 5, 10, QChar(u'0')));
            m_sheet.FieldByName(u"OSURPLUS").setAsFloat(1000 + i * 10.5);
            m_sheet.FieldByName(u"DISCOUNT_AMT").setAsFloat(i % 7);
            m_sheet.FieldByName(u"TAMT").setAsFloat(1000 + i * 10.5 - i % 7);
            m_sheet.FieldByName(u"KEYINTIME").setAsString(u"1130603090807 006"_qs);
            m_sheet.Post();
        }
    }

    // The upload the window runs, each request at once, an earlier upload replaced; the
    // failure's text, or empty.
    QString upload(ScriptRendezvous& rendezvous)
    {
        sheet::UploadHost host;
        host.run = [&](const sheet::UploadRequest& request) {
            if (request.step == sheet::UploadStep::Script)
                rendezvous.meet();
            request.send();
        };
        host.sendAgain = [] { return true; };
        try {
            sheet::SheetUpload upload(m_module, m_sheet, m_user, m_checks);
            upload.run({m_clerk.account, m_clerk.password, m_options.month, m_options.month, QString()}, host);
            return {};
        } catch (const Failure& e) {
            // A refused script says more in the gateway's reply than in the message.
            const QString reply = m_module.LastReply.trimmed();
            return reply.isEmpty() || reply.startsWith(u"success"_qs) ? e.message() : e.message() + u' ' + reply;
        }
    }

    // The month as the store reads it back: exactly the sheet's vendors, each once.
    QString checkMonth()
    {
        try {
            m_module.OpenRemoteQuery(m_checks, u"SELECT PROVIDER_ID FROM UNI_PAYTEMP"_qs +
                                                   sheet::storeMonthWhere(m_clerk.account, m_options.month));
            QSet<QString> vendors;
            for (m_checks.First(); !m_checks.Eof(); m_checks.Next())
                vendors.insert(m_checks.FieldByName(u"PROVIDER_ID").AsString());
            if (m_checks.RecordCount() != m_options.rows || vendors.size() != m_options.rows)
                return u"%1: %2 rows of %3 vendors, %4 expected"_qs.arg(m_clerk.account)
                    .arg(m_checks.RecordCount())
                    .arg(vendors.size())
                    .arg(m_options.rows);
            return {};
        } catch (const Notice& e) {
            return m_clerk.account + u": request failed: "_qs + e.message();
        } catch (const Failure& e) {
            return m_clerk.account + u": "_qs + e.message();
        }
    }

private:
    Clerk m_clerk;
    const Options& m_options;
    TDataModHttp m_module;
    RecordSet m_sheet{u"ClientDataSet1"_qs};
    RecordSet m_user{u"CDS_USER"_qs};
    RecordSet m_checks{u"ClientDataSet3"_qs};
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "zelvo-load: %s\nusage: zelvo-load --stores FILE --rows M [--month YYYY/MM] [--rounds R] "
                 "[--timeout-ms T] [--scripts-together]\n",
                 why);
    std::exit(2);
}

Options parseOptions(const QStringList& args)
{
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& name = args[i];
        if (name == u"--scripts-together"_qs) {
            options.scriptsTogether = true;
            continue;
        }
        if (i + 1 >= args.size())
            usage("an option lacks its value");
        const QString value = args[++i];
        bool ok = true;
        if (name == u"--stores"_qs)
            options.storesFile = value;
        else if (name == u"--rows"_qs)
            options.rows = value.toInt(&ok);
        else if (name == u"--month"_qs)
            options.month = value;
        else if (name == u"--rounds"_qs)
            options.rounds = value.toInt(&ok);
        else if (name == u"--timeout-ms"_qs)
            options.timeoutMs = value.toInt(&ok);
        else
            usage("unknown option");
        if (!ok)
            usage("not a number");
    }
    if (options.storesFile.isEmpty() || options.rows <= 0 || options.rounds <= 0)
        usage("--stores and a positive --rows are needed");
    return options;
}

std::vector<Clerk> readClerks(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        usage("the stores file cannot be read");
    std::vector<Clerk> clerks;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList parts = QString::fromUtf8(line).trimmed().split(u'\t');
        if (parts.size() == 3)
            clerks.push_back({parts[0], parts[1], parts[2]});
    }
    if (clerks.empty())
        usage("the stores file lists no clerk (settings path, account, password per line)");
    return clerks;
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = std::size_t(std::max(0.0, std::ceil(p * double(sorted.size())) - 1));
    return sorted[std::min(rank, sorted.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());
    const std::vector<Clerk> clerks = readClerks(options.storesFile);

    // Each clerk's executable folder: its httpset.ini, and the failure file a failed script writes.
    QTemporaryDir root;
    if (!root.isValid())
        usage("no temporary folder");
    std::vector<std::unique_ptr<Station>> stations;
    for (std::size_t i = 0; i < clerks.size(); ++i) {
        const QString folder = root.filePath(QString::number(i));
        if (!QDir().mkpath(folder) || !QFile::copy(clerks[i].settingsPath, QDir(folder).filePath(u"httpset.ini"_qs)))
            usage("a clerk's httpset.ini cannot be copied");
        stations.push_back(std::make_unique<Station>(clerks[i], options, folder));
    }

    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<double> seconds;
    std::map<QString, int> errors;
    std::barrier start(std::ptrdiff_t(stations.size()));
    std::barrier scripts(std::ptrdiff_t(stations.size()));
    const Clock::time_point begun = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (auto& station : stations)
            threads.emplace_back([&, s = station.get()] {
                for (int round = 0; round < options.rounds; ++round) {
                    start.arrive_and_wait();
                    const Clock::time_point t0 = Clock::now();
                    QString failure;
                    {
                        ScriptRendezvous rendezvous(options.scriptsTogether ? &scripts : nullptr);
                        failure = s->upload(rendezvous);
                    }
                    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
                    std::lock_guard lock(mutex);
                    seconds.push_back(elapsed);
                    if (!failure.isEmpty())
                        ++errors[failure];
                }
            });
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begun).count();

    // Read back once per store, after every upload has ended.
    QSet<QString> checked;
    QStringList wrongMonths;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (checked.contains(clerks[i].account))
            continue;
        checked.insert(clerks[i].account);
        if (const QString problem = stations[i]->checkMonth(); !problem.isEmpty())
            wrongMonths << problem;
    }

    int errorCount = 0;
    for (const auto& [text, count] : errors) {
        errorCount += count;
        std::fprintf(stderr, "error x%d: %s\n", count, qPrintable(text));
    }
    for (const QString& problem : wrongMonths)
        std::fprintf(stderr, "month wrong: %s\n", qPrintable(problem));
    std::printf("RESULT clerks=%zu stores=%lld rows=%d rounds=%d uploads=%zu seconds=%.2f uploads_per_second=%.2f "
                "median_ms=%.0f p99_ms=%.0f errors=%d months_wrong=%lld\n",
                clerks.size(), qlonglong(checked.size()), options.rows, options.rounds, seconds.size(), wall,
                double(seconds.size()) / wall, percentile(seconds, 0.5) * 1000, percentile(seconds, 0.99) * 1000,
                errorCount, qlonglong(wrongMonths.size()));
    return errorCount == 0 && wrongMonths.isEmpty() ? 0 : 1;
}
