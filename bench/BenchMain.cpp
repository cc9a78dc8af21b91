// The benchmark suite: every operation of the tool beside the bare limit it is held to, in one
// run of one process (see README.md). Fixtures are made on first use: vendors, a payment batch,
// a Firebird store database, packets, the reference gateway.
//
// An operation and its limit run by turns within one benchmark, so that both meet the machine
// in the same state: the counters op_ms and limit_ms are their fastest turns, over all
// repetitions. The benchmark's own time is the operation's mean.

#include "Fixtures.h"

#include "DataPacket.h"
#include "Dialogs.h"
#include "DraftFile.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MessageDialogs.h"
#include "NumberFormat.h"
#include "RecordSet.h"

#include <benchmark/benchmark.h>
#include <ibase.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace platform;

namespace {

constexpr int kSmall = 10000;
constexpr int kLarge = 100000;

// Other processes on the machine only ever add time: the ratios take each figure's fastest
// repetition.
double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

void repeated(benchmark::internal::Benchmark* b, int repetitions)
{
    b->Repetitions(repetitions)->ComputeStatistics("min", fastest)->DisplayAggregatesOnly(true);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
    repeated(b, 5);
}

// Fixture failures end the benchmark with the reason instead of the whole run.
template <typename F>
bool prepare(benchmark::State& state, F&& f)
{
    try {
        f();
        return true;
    } catch (const Failure& e) {
        state.SkipWithError(e.message().toStdString().c_str());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    return false;
}

// Texts side by side in one block, as a loop reading rows from a buffer meets them: a benchmark
// then measures the operation rather than its own scattered test data.
class TextColumn {
public:
    template <typename Rows, typename Get>
    TextColumn(const Rows& rows, Get get)
    {
        for (const auto& row : rows) {
            const QString text = get(row);
            m_spans.emplace_back(m_text.size(), text.size());
            m_text += text;
        }
    }
    QStringView operator[](std::size_t i) const
    {
        return QStringView(m_text).sliced(m_spans[i].first, m_spans[i].second);
    }
    std::size_t size() const { return m_spans.size(); }

private:
    QString m_text;
    std::vector<std::pair<qsizetype, qsizetype>> m_spans;
};

std::vector<std::string> utf8(const std::vector<QString>& texts)
{
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const QString& t : texts)
        out.push_back(t.toStdString());
    return out;
}

// ---------------------------------------------------------------- taking turns

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs op and limit by turns, each returning the seconds its measured part took.
template <typename Op, typename Limit>
void byTurns(benchmark::State& state, Op op, Limit limit)
{
    double fastestOp = INFINITY, fastestLimit = INFINITY;
    for (auto _ : state) {
        const double o = op();
        const double l = limit();
        if (o < 0 || l < 0)
            return;
        state.SetIterationTime(o);
        fastestOp = std::min(fastestOp, o);
        fastestLimit = std::min(fastestLimit, l);
    }
    state.counters["op_ms"] = fastestOp * 1e3;
    state.counters["limit_ms"] = fastestLimit * 1e3;
}

// Times f.
template <typename F>
double timed(F&& f)
{
    const Clock::time_point start = Clock::now();
    f();
    return secondsSince(start);
}

void pairs(benchmark::internal::Benchmark* b, int repetitions)
{
    b->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseManualTime();
    repeated(b, repetitions);
}

// ---------------------------------------------------------------- packets

// Limit: pugixml parses the same bytes (with the options the packet reader gives it) and every
// attribute of every element is visited.
double pugixmlParseAndVisit(const QByteArray& bytes)
{
    std::size_t visited = 0;
    const double seconds = timed([&] {
        pugi::xml_document doc;
        if (!doc.load_buffer(bytes.constData(), std::size_t(bytes.size()), pugi::parse_doctype, pugi::encoding_utf8))
            visited = SIZE_MAX;
        struct Visitor : pugi::xml_tree_walker {
            std::size_t* count;
            bool for_each(pugi::xml_node& node) override
            {
                for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                    *count += std::size_t(a.name()[0]) + std::size_t(a.value()[0]);
                return true;
            }
        } visitor;
        visitor.count = &visited;
        doc.traverse(visitor);
    });
    benchmark::DoNotOptimize(visited);
    return visited == SIZE_MAX ? -1 : seconds;
}

// The sheet written as a packet, loaded into a record set.
double loadPacket(benchmark::State& state, RecordSet& set, const QByteArray& bytes, int rows)
{
    const double seconds = timed([&] { loadDataPacket(set, bytes); });
    if (set.RecordCount() != rows) {
        state.SkipWithError("the packet did not load whole");
        return -1;
    }
    set.Close();
    return seconds;
}

void BM_LoadPacketUtf8(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    RecordSet set(u"ClientDataSet3"_qs);
    byTurns(
        state, [&] { return loadPacket(state, set, f->utf8Packet, f->n); },
        [&] { return pugixmlParseAndVisit(f->utf8Packet); });
    state.counters["MB"] = double(f->utf8Packet.size()) / 1e6;
}
BENCHMARK(BM_LoadPacketUtf8)->Apply([](auto* b) { pairs(b, 5); });

// The same sheet as a code page 950 packet; its limit is the UTF-8 packet's load.
void BM_LoadPacketCp950(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    RecordSet set(u"ClientDataSet3"_qs);
    byTurns(
        state, [&] { return loadPacket(state, set, f->cp950Packet, f->n); },
        [&] { return loadPacket(state, set, f->utf8Packet, f->n); });
    state.counters["MB"] = double(f->cp950Packet.size()) / 1e6;
}
BENCHMARK(BM_LoadPacketCp950)->Apply([](auto* b) { pairs(b, 5); });

// ---------------------------------------------------------------- sort

// A click on the vendor code title of an unsorted sheet: the sheet sorts ascending. Limit:
// std::stable_sort of an index over the vendor codes, in the order the sheet holds them before
// the click.
void BM_TitleClickSort(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    TFormZelvo& form = *f->form;
    RecordSet& sheet = form.ClientDataSet1;
    std::vector<QString> ids;
    for (const bench::Vendor& v : f->vendors)
        ids.push_back(v.id);
    const std::vector<std::string> keys = utf8(ids);
    std::vector<std::uint32_t> index(keys.size());
    byTurns(
        state,
        [&] {
            sheet.setIndexName(QString());
            sheet.setIndexFieldNames(QString());
            return timed([&] { form.DBGrid1TitleClick(form.DBGrid1->Columns(2)); });
        },
        [&] {
            std::iota(index.begin(), index.end(), 0u);
            return timed([&] {
                std::stable_sort(index.begin(), index.end(),
                                 [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
            });
        });
    benchmark::DoNotOptimize(index.data());
    if (sheet.IndexFieldNames() != u"PROVIDER_ID"_qs)
        state.SkipWithError("the click did not sort by vendor code");
}
BENCHMARK(BM_TitleClickSort)->Apply([](auto* b) { pairs(b, 5); });

// ---------------------------------------------------------------- locate, append

// n look-ups of vendor codes in batch order, the hash of the field built afresh by the first.
void BM_Locate(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    RecordSet& sheet = f->form->ClientDataSet1;
    const TextColumn ids(f->batch, [](const bench::BatchRow& r) { return r.vendorId; });
    sheet.DisableControls();
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sheet.Locate(u"CENTER_PROVIDERID", u"C0000001"); // the next look-up hashes PROVIDER_ID afresh
        found = 0;
        state.ResumeTiming();
        for (std::size_t i = 0; i < ids.size(); ++i)
            found += sheet.Locate(u"PROVIDER_ID", ids[i]);
    }
    sheet.EnableControls();
    if (found != f->n)
        state.SkipWithError("a vendor was not found");
}
BENCHMARK(BM_Locate)->Apply(sizes);

// n records appended to the window's empty sheet, each with its vendor code, name and purchase
// amount, and posted; the payable rule runs on every post. The sheet's grid is told once at the
// end, as the window's bulk operations do.
void BM_AppendPost(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::unique_ptr<TFormZelvo> form;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            form = bench::newForm(*f);
        }))
        return;
    RecordSet& sheet = form->ClientDataSet1;
    const TextColumn ids(f->vendors, [](const bench::Vendor& v) { return v.id; });
    const TextColumn names(f->vendors, [](const bench::Vendor& v) { return v.name; });
    const TextColumn amounts(f->batch, [](const bench::BatchRow& r) { return r.bankIo; });
    for (auto _ : state) {
        state.PauseTiming();
        form->FormCreate();
        state.ResumeTiming();
        sheet.DisableControls();
        Field& id = sheet.FieldByName(u"PROVIDER_ID");
        Field& name = sheet.FieldByName(u"PROVIDER_NAME");
        Field& purchase = sheet.FieldByName(u"OSURPLUS");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            sheet.Append();
            id.setAsString(ids[i]);
            name.setAsString(names[i]);
            purchase.setAsString(amounts[i]);
            sheet.Post();
        }
        sheet.EnableControls();
    }
    if (sheet.RecordCount() != f->n || sheet.FieldByName(u"TAMT").IsNull())
        state.SkipWithError("the records were not posted with their payable amount");
}
BENCHMARK(BM_AppendPost)->Apply(sizes);

// One amount typed into the opened and imported sheet and posted, as the clerk does a hundred
// times a month: the payable rule, the grid and the status bar (its totals summed afresh, since
// a record changed) following the post.
void BM_PostedEdit(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    RecordSet& sheet = f->form->ClientDataSet1;
    sheet.MoveTo(sheet.RecordCount() / 2);
    Field& discount = sheet.FieldByName(u"DISCOUNT_AMT");
    const QString before = discount.AsString();
    int turn = 0;
    for (auto _ : state) {
        sheet.Edit();
        discount.setAsString(++turn % 2 ? u"70"_qs : u"80"_qs);
        sheet.Post();
    }
    // The fixture's sheet is the other benchmarks' too.
    sheet.Edit();
    discount.setAsString(before);
    sheet.Post();
    if (f->form->StatusDiscount->text().isEmpty())
        state.SkipWithError("the status bar shows no totals");
}
BENCHMARK(BM_PostedEdit)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- import

// The import's work on the sheet: each batch row located, edited, its amount written and posted
// with the payable rule, the rows taken from memory instead of the store database; the hash of
// the vendor codes is made afresh. Limit: a hash of the sheet's vendor codes, then each batch
// row looked up, its amount read from text and the purchase and payable amounts of the matched
// row written.
void BM_ImportSheetSide(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    RecordSet& sheet = f->form->ClientDataSet1;
    const TextColumn ids(f->batch, [](const bench::BatchRow& r) { return r.vendorId; });
    const TextColumn amounts(f->batch, [](const bench::BatchRow& r) { return r.bankIo; });
    std::vector<QString> sheetIds, batchIds, batchAmounts;
    for (const bench::Vendor& v : f->vendors)
        sheetIds.push_back(v.id);
    for (const bench::BatchRow& row : f->batch) {
        batchIds.push_back(row.vendorId);
        batchAmounts.push_back(row.bankIo);
    }
    const std::vector<std::string> keys = utf8(sheetIds), probeKeys = utf8(batchIds), probeAmounts = utf8(batchAmounts);
    std::vector<double> purchase(keys.size()), discount(keys.size()), payable(keys.size());
    int imported = 0;
    byTurns(
        state,
        [&] {
            sheet.Locate(u"CENTER_PROVIDERID", u"C0000001"); // the import hashes PROVIDER_ID afresh
            imported = 0;
            return timed([&] {
                sheet.DisableControls();
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    if (sheet.Locate(u"PROVIDER_ID", ids[i])) {
                        sheet.Edit();
                        sheet.FieldByName(u"OSURPLUS").setAsFloat(numberFromText(amounts[i]));
                        sheet.Post();
                        ++imported;
                    }
                }
                sheet.EnableControls();
            });
        },
        [&] {
            return timed([&] {
                std::unordered_map<std::string_view, std::uint32_t> hash;
                hash.reserve(keys.size());
                for (std::uint32_t i = 0; i < keys.size(); ++i)
                    hash.emplace(keys[i], i);
                for (std::size_t k = 0; k < probeKeys.size(); ++k) {
                    const auto it = hash.find(probeKeys[k]);
                    if (it == hash.end())
                        continue;
                    double v = 0;
                    const std::string& text = probeAmounts[k];
                    std::from_chars(text.data(), text.data() + text.size(), v);
                    purchase[it->second] = v;
                    payable[it->second] = v - discount[it->second];
                }
            });
        });
    benchmark::DoNotOptimize(payable.data());
    if (imported != f->n)
        state.SkipWithError("a batch row was not imported");
}
BENCHMARK(BM_ImportSheetSide)->Apply([](auto* b) { pairs(b, 5); });

// ---------------------------------------------------------------- the store database

// Bare limit: the statement prepared, run and every row fetched through the client library in a
// read-only transaction, each value's bytes looked at, on an attachment kept open.
class BareFirebird {
public:
    explicit BareFirebird(const QString& path)
    {
        std::string dpb;
        dpb += char(isc_dpb_version1);
        auto add = [&](char tag, const std::string& value) {
            dpb += tag;
            dpb += char(value.size());
            dpb += value;
        };
        add(isc_dpb_user_name, "SYSDBA");
        add(isc_dpb_password, "masterkey");
        add(isc_dpb_lc_ctype, "NONE");
        const QByteArray file = QFile::encodeName(path);
        if (isc_attach_database(m_status, 0, file.constData(), &m_db, short(dpb.size()), dpb.data()))
            fail();
    }
    ~BareFirebird()
    {
        if (m_db)
            isc_detach_database(m_status, &m_db);
    }

    // Returns the rows fetched.
    int fetchAll(const QByteArray& sql, std::size_t& touched)
    {
        static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_wait};
        isc_tr_handle tr = 0;
        isc_stmt_handle stmt = 0;
        if (isc_start_transaction(m_status, &tr, 1, &m_db, short(sizeof tpb), tpb))
            fail();
        if (isc_dsql_allocate_statement(m_status, &m_db, &stmt))
            fail();
        std::vector<char> daBytes(XSQLDA_LENGTH(40));
        auto* out = reinterpret_cast<XSQLDA*>(daBytes.data());
        out->version = SQLDA_VERSION1;
        out->sqln = 40;
        if (isc_dsql_prepare(m_status, &tr, &stmt, 0, sql.constData(), 3, out))
            fail();
        std::vector<std::vector<char>> data(std::size_t(out->sqld));
        std::vector<ISC_SHORT> nulls(std::size_t(out->sqld));
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR& var = out->sqlvar[i];
            data[std::size_t(i)].resize(std::size_t(var.sqllen) + 2);
            var.sqldata = data[std::size_t(i)].data();
            var.sqlind = &nulls[std::size_t(i)];
        }
        if (isc_dsql_execute(m_status, &tr, &stmt, 3, nullptr))
            fail();
        int rows = 0;
        for (;;) {
            const ISC_STATUS r = isc_dsql_fetch(m_status, &stmt, 1, out);
            if (r == 100)
                break;
            if (r)
                fail();
            ++rows;
            for (int i = 0; i < out->sqld; ++i)
                if (nulls[std::size_t(i)] >= 0)
                    touched += std::uint8_t(out->sqlvar[i].sqldata[0]);
        }
        isc_dsql_free_statement(m_status, &stmt, DSQL_drop);
        isc_commit_transaction(m_status, &tr);
        return rows;
    }

private:
    [[noreturn]] void fail()
    {
        char buffer[512];
        const ISC_STATUS* cursor = m_status;
        std::string message;
        while (fb_interpret(buffer, sizeof buffer, &cursor) > 0)
            message += buffer, message += ' ';
        throw std::runtime_error(message);
    }

    ISC_STATUS_ARRAY m_status{};
    isc_db_handle m_db = 0;
};

// "開啟" on a month without a draft: the sheet built from the vendors, then sorted by vendor code.
// Limit: the bare fetch of the same statement.
void BM_OpenMonth(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::unique_ptr<TFormZelvo> form;
    std::unique_ptr<BareFirebird> fb;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            form = bench::newForm(*f);
            fb = std::make_unique<BareFirebird>(f->storeDb);
        }))
        return;
    RecordSet& sheet = form->ClientDataSet1;
    std::size_t touched = 0;
    byTurns(
        state,
        [&] {
            sheet.setIndexName(QString());
            sheet.setIndexFieldNames(QString());
            form->FormCreate();
            return timed([&] { runHandler([&] { form->SpeedButton1Click(); }); });
        },
        [&] {
            int rows = 0;
            const double seconds = timed([&] { rows = fb->fetchAll(bench::vendorStatement(), touched); });
            return rows == f->n ? seconds : -1;
        });
    benchmark::DoNotOptimize(touched);
    if (sheet.RecordCount() != f->n)
        state.SkipWithError("the month did not open whole");
}
BENCHMARK(BM_OpenMonth)->Apply([](auto* b) { pairs(b, 7); });

// "付款匯入" of the batch into the opened month, from the store database. Limit: the bare fetch
// of the batch.
void BM_ImportHandler(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::unique_ptr<BareFirebird> fb;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            fb = std::make_unique<BareFirebird>(f->storeDb);
        }))
        return;
    TFormZelvo& form = *f->form;
    std::size_t touched = 0;
    byTurns(
        state, [&] { return timed([&] { runHandler([&] { form.SpeedButton4Click(); }); }); },
        [&] {
            int rows = 0;
            const double seconds = timed([&] { rows = fb->fetchAll(bench::batchStatement(), touched); });
            return rows == f->n ? seconds : -1;
        });
    benchmark::DoNotOptimize(touched);
}
BENCHMARK(BM_ImportHandler)->Apply([](auto* b) { pairs(b, 7); });

// ---------------------------------------------------------------- drafts

// "暫存" and reading the draft back into a set. Limit: as many bytes written to a new file,
// flushed to disk and renamed into place, then read back whole.
void BM_DraftSaveLoad(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    const QString path = bench::runDir() + u"/draft-"_qs + QString::number(f->n) + u".cds"_qs;
    RecordSet loaded(u"ClientDataSet1"_qs);
    const QByteArray bytes = encodeDraft(f->form->ClientDataSet1);
    const QByteArray dir = QFile::encodeName(bench::runDir());
    const QByteArray temp = dir + "/raw.tmp", target = dir + "/raw.bin";
    std::vector<char> back(std::size_t(bytes.size()) + 1);
    byTurns(
        state,
        [&] {
            return timed([&] {
                SaveToFile(f->form->ClientDataSet1, path);
                LoadFromFile(loaded, path);
            });
        },
        [&] {
            ssize_t got = -1;
            const double seconds = timed([&] {
                const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fd < 0 || ::write(fd, bytes.constData(), std::size_t(bytes.size())) != bytes.size() ||
                    ::fsync(fd) != 0)
                    return;
                ::close(fd);
                ::rename(temp.constData(), target.constData());
                const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::fsync(dirFd);
                ::close(dirFd);
                const int in = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
                got = ::read(in, back.data(), back.size());
                ::close(in);
            });
            return got == bytes.size() ? seconds : -1;
        });
    if (loaded.RecordCount() != f->n)
        state.SkipWithError("the draft did not load whole");
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_DraftSaveLoad)->Apply([](auto* b) { pairs(b, 7); });

// ---------------------------------------------------------------- upload

// The upload's own work: the store code written into every record and the script built. Limit:
// the reference gateway (PHP, SQLite) taking the same script over HTTP and running it.
void BM_UploadScript(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    TDataModHttp* module = nullptr;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            module = bench::gatewayModule();
        }))
        return;
    if (!module) {
        state.SkipWithError(bench::gatewayError().toStdString().c_str());
        return;
    }
    TFormZelvo& form = *f->form;
    int count = 0;
    QStringList script;
    byTurns(
        state,
        [&] {
            form.DBGrid1->Columns(0).setReadOnly(false);
            const double seconds = timed([&] { script = form.buildUploadScript(u"S001"_qs, u"2024/05"_qs, count); });
            form.DBGrid1->Columns(0).setReadOnly(true);
            return seconds;
        },
        [&] {
            bool acknowledged = false;
            const double seconds = timed([&] { acknowledged = module->RunRemoteScript(script); });
            if (!acknowledged)
                state.SkipWithError(
                    ("the gateway refused the script: " + module->LastReply.left(200).toStdString()).c_str());
            return acknowledged ? seconds : -1;
        });
    state.counters["statements"] = count;
}
BENCHMARK(BM_UploadScript)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Apply([](auto* b) { repeated(b, 3); });

// ---------------------------------------------------------------- memory

std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Heap held by a sheet of n records opened from the store database and imported (so its
// vendor code hash exists), against the bytes of its values' text in UTF-8.
void BM_SheetMemory(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::unique_ptr<TFormZelvo> form;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            form = bench::newForm(*f);
            form->SQLConnection1.Open();
            bench::openAndImport(*form); // the engine's caches warm, then measured afresh
            form->SQLQuery1.Close();
            form->FormCreate();
        }))
        return;
    std::size_t held = 0, data = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t before = heapInUse();
        const QStringList shown = bench::openAndImport(*form);
        form->SQLQuery1.Close();
        held = heapInUse() - before;
        if (!shown.isEmpty())
            state.SkipWithError(shown.join(u" / "_qs).toStdString().c_str());
    }
    data = bench::utf8DataBytes(form->ClientDataSet1);
    state.counters["held_MB"] = double(held) / 1e6;
    state.counters["data_MB"] = double(data) / 1e6;
    state.counters["ratio"] = double(held) / double(data);
}
BENCHMARK(BM_SheetMemory)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- start-up

// Waits for the window's first paint, lets it finish, then ends the process at once.
class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] {
                std::fflush(nullptr);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

int runStartupChild(int argc, char** argv)
{
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const QString exeDir = QString::fromLocal8Bit(argv[3]);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    FirstPaint watcher;
    if (kind == u"window"_qs) {
        // As the program starts: the window with its empty sheet, then the gateway module's
        // settings.
        static MessageDialogs dialogs;
        setDialogs(&dialogs);
        static TDataModHttp module(exeDir);
        auto* form = new TFormZelvo(exeDir, module);
        runHandler([&] { module.DataModuleCreate(); });
        form->installEventFilter(&watcher);
        form->show();
    } else {
        auto* view = new QTableView;
        auto* model = new QStandardItemModel(0, 9, view);
        view->setModel(model);
        view->resize(854, 464);
        view->installEventFilter(&watcher);
        view->show();
    }
    (void)argc;
    return app.exec();
}

double startOnce(const char* self, const char* kind, const std::string& exeDir)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = self, a1 = "--startup-child", a2 = kind, a3 = exeDir;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

std::string& selfPath()
{
    static std::string path;
    return path;
}

// From the start of the process to the first painted frame of the window, beside a bare Qt
// window with a table; each a child process of this one under the offscreen platform.
void BM_Startup(benchmark::State& state)
{
    const QString folder = bench::runDir() + u"/startup"_qs;
    QDir().mkpath(folder);
    const std::string dir = QFile::encodeName(folder).toStdString();
    for (const char* kind : {"window", "bare"})
        startOnce(selfPath().c_str(), kind, dir); // libraries and fonts into the page cache
    byTurns(
        state, [&] { return startOnce(selfPath().c_str(), "window", dir); },
        [&] { return startOnce(selfPath().c_str(), "bare", dir); });
}
BENCHMARK(BM_Startup)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    repeated(b, 5);
});

// ---------------------------------------------------------------- the summary

// "BM_X/100000/repeats:3/manual_time" as "BM_X/100000".
std::string baseName(std::string name)
{
    for (const char* option : {"/repeats:", "/real_time", "/manual_time", "/iterations:"}) {
        const std::size_t at = name.find(option);
        if (at != std::string::npos)
            name.erase(at);
    }
    return name;
}

struct Figure {
    double ms = 0;
    std::map<std::string, double> counters;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // A repeated benchmark counts by its fastest repetition, one run once by itself.
            const bool fastestOf = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.error_occurred || !(fastestOf || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)))
                continue;
            Figure& fig = figures[baseName(run.run_name.str())];
            fig.ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
            for (const auto& [name, counter] : run.counters)
                fig.counters[name] = counter.value;
        }
    }

    std::map<std::string, Figure> figures;
};

struct Ratio {
    const char* what;
    const char* benchmark;
    const char* limitWhat;
    double limit; // 0: shown without a limit
    bool sized = true;
};

const Ratio kRatios[] = {
    {"Packet load, UTF-8", "BM_LoadPacketUtf8", "pugixml parse and visit", 2.5},
    {"Packet load, code page 950", "BM_LoadPacketCp950", "packet load, UTF-8", 1.3},
    {"Sort by a title click", "BM_TitleClickSort", "std::stable_sort of an index", 2.0},
    {"Import, sheet side", "BM_ImportSheetSide", "hash join", 3.0},
    {"Open a month", "BM_OpenMonth", "Firebird fetch", 1.5},
    {"Import from Firebird (\"付款匯入\")", "BM_ImportHandler", "Firebird fetch of the batch", 0},
    {"Upload script build", "BM_UploadScript", "gateway running it", 0.2},
    {"Draft save and load", "BM_DraftSaveLoad", "raw write and read", 3.0},
    {"Start-up to first paint", "BM_Startup", "bare table window", 1.5, false},
};

struct Absolute {
    const char* what;
    const char* benchmark;
    double limitMs; // at 100,000 rows
};

const Absolute kAbsolutes[] = {
    {"n Locate calls on one field", "BM_Locate", 250},
    {"Append and post n records, payable rule running", "BM_AppendPost", 100},
    {"One amount posted, grid and status bar following", "BM_PostedEdit", 5},
};

void printSummary(const RatioReporter& reporter)
{
    const auto& figs = reporter.figures;
    auto find = [&](const std::string& name) -> const Figure* {
        const auto it = figs.find(name);
        return it == figs.end() ? nullptr : &it->second;
    };
    auto counter = [](const Figure* f, const char* name) {
        const auto it = f->counters.find(name);
        return it == f->counters.end() ? -1.0 : it->second;
    };
    std::printf("\n| Operation | Rows | Figure (ms) | Limit | Limit (ms) | Ratio | At most | Holds |\n");
    std::printf("|---|---:|---:|---|---:|---:|---:|---|\n");
    for (const Ratio& r : kRatios) {
        for (int n : r.sized ? std::vector<int>{kSmall, kLarge} : std::vector<int>{0}) {
            const Figure* fig = find(std::string(r.benchmark) + (n ? "/" + std::to_string(n) : std::string()));
            if (!fig)
                continue;
            const double op = counter(fig, "op_ms"), limit = counter(fig, "limit_ms");
            const double ratio = op / limit;
            char at[16] = "", rows[16] = "-";
            if (r.limit > 0)
                std::snprintf(at, sizeof at, "%.2g", r.limit);
            if (n)
                std::snprintf(rows, sizeof rows, "%d", n);
            std::printf("| %s | %s | %.1f | %s | %.1f | %.2f | %s | %s |\n", r.what, rows, op, r.limitWhat, limit,
                        ratio, at, r.limit > 0 ? (ratio <= r.limit ? "yes" : "no") : "");
        }
    }
    for (const Absolute& a : kAbsolutes)
        for (int n : {kSmall, kLarge})
            if (const Figure* fig = find(std::string(a.benchmark) + "/" + std::to_string(n)))
                std::printf("| %s | %d | %.1f | | | | %s | %s |\n", a.what, n, fig->ms,
                            n == kLarge ? std::to_string(int(a.limitMs)).append(" ms").c_str() : "",
                            n == kLarge ? (fig->ms <= a.limitMs ? "yes" : "no") : "");
    for (int n : {kSmall, kLarge})
        if (const Figure* mem = find("BM_SheetMemory/" + std::to_string(n)))
            std::printf("| Sheet in memory (MB) | %d | %.2f | its data in UTF-8 | %.2f | %.2f | 2 | %s |\n", n,
                        counter(mem, "held_MB"), counter(mem, "data_MB"), counter(mem, "ratio"),
                        counter(mem, "ratio") <= 2 ? "yes" : "no");

    // Growth from 10,000 to 100,000 rows: 10 for linear work, about 12.5 for n log n; more where
    // the data leaves the processor's caches.
    std::printf("\n| Benchmark | 10,000 | 100,000 | Growth | Limit at 10,000 | at 100,000 | Growth |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [name, fig] : figs) {
        const std::string suffix = "/" + std::to_string(kLarge);
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string base = name.substr(0, name.size() - suffix.size());
        const Figure* small = find(base + "/" + std::to_string(kSmall));
        if (!small)
            continue;
        const char* measure = base == "BM_SheetMemory" ? "held_MB" : "op_ms";
        double a = counter(small, measure), b = counter(&fig, measure);
        if (a < 0) {
            a = small->ms;
            b = fig.ms;
        }
        const double la = counter(small, "limit_ms"), lb = counter(&fig, "limit_ms");
        if (la > 0)
            std::printf("| %s | %.2f | %.2f | %.1f | %.2f | %.2f | %.1f |\n", base.c_str(), a, b, b / a, la, lb,
                        lb / la);
        else
            std::printf("| %s | %.2f | %.2f | %.1f | | | |\n", base.c_str(), a, b, b / a);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--startup-child") == 0)
        return runStartupChild(argc, argv);

    // Freed memory stays with the process, so that repeated runs compare warm against warm.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    selfPath() = "/proc/self/exe";
    char resolved[4096];
    if (const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1); n > 0)
        selfPath().assign(resolved, std::size_t(n));

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    // Repetitions of all benchmarks run in random order, so that a figure and its limit meet the
    // machine in the same state.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) { return std::strstr(a, "random_interleaving"); }))
        args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    bench::cleanUp();
    benchmark::Shutdown();
    return 0;
}
