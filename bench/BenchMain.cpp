// The benchmark suite: every operation of the tool beside the bare limit it is held to, in one
// run of one process (see README.md). Fixtures are made on first use: vendors, a payment batch,
// a Firebird store database, packets, the reference gateway.
//
// Each click is measured in the window's own state: a window freshly made, shown (offscreen
// platform) and painted, the process's normal allocator; the figure runs to the painted grid.
// An operation and its limit run by turns within one benchmark, so that both meet the machine
// in the same state; every turn is kept, and the summary takes the fastest of each and the
// spread of the operation's turns.

#include "Fixtures.h"

#include "Cp950.h"
#include "DataPacket.h"
#include "Dialogs.h"
#include "DraftFile.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "MessageDialogs.h"
#include "NumberFormat.h"
#include "RecordSet.h"
#include "SheetRules.h"
#include "SheetUpload.h"

#include <benchmark/benchmark.h>
#include <ibase.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace platform;

namespace {

constexpr int kSmall = 10000;
constexpr int kLarge = 100000;
constexpr int kMillion = 1000000;

// The million-row sizes take several minutes more (the store database alone is filled for
// minutes): only with ZELVO_BENCH_MILLION=1.
bool withMillion()
{
    const char* v = std::getenv("ZELVO_BENCH_MILLION");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::vector<int> sizeList()
{
    std::vector<int> out{kSmall, kLarge};
    if (withMillion())
        out.push_back(kMillion);
    return out;
}

void allSizes(benchmark::internal::Benchmark* b)
{
    for (int n : sizeList())
        b->Arg(n);
}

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
    allSizes(b);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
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

// Every turn of every benchmark, by "BM_Name/rows": the operation's and its limit's.
struct Turns {
    std::vector<double> op, limit;
};

std::map<std::string, Turns>& allTurns()
{
    static std::map<std::string, Turns> turns;
    return turns;
}

std::string turnKey(const char* function, const benchmark::State& state)
{
    return std::string(function) + "/" + std::to_string(state.range(0));
}

void record(const std::string& key, double op, double limit)
{
    Turns& t = allTurns()[key];
    t.op.push_back(op);
    t.limit.push_back(limit);
}

// Runs op and limit by turns, each returning the seconds its measured part took.
template <typename Op, typename Limit>
void byTurns(const std::string& key, benchmark::State& state, Op op, Limit limit)
{
    double fastestOp = INFINITY, fastestLimit = INFINITY;
    for (auto _ : state) {
        const double o = op();
        const double l = limit();
        if (o < 0 || l < 0)
            return;
        state.SetIterationTime(o);
        record(key, o * 1e3, l * 1e3);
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
    allSizes(b);
    b->Unit(benchmark::kMillisecond)->UseManualTime();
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
        turnKey(__func__, state), state, [&] { return loadPacket(state, set, f->utf8Packet, f->n); },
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
        turnKey(__func__, state), state, [&] { return loadPacket(state, set, f->cp950Packet, f->n); },
        [&] { return loadPacket(state, set, f->utf8Packet, f->n); });
    state.counters["MB"] = double(f->cp950Packet.size()) / 1e6;
}
BENCHMARK(BM_LoadPacketCp950)->Apply([](auto* b) { pairs(b, 5); });

// ---------------------------------------------------------------- sort

// Limit: a stable LSD radix sort of an index by the keys' first 8 bytes (all of a vendor code),
// a byte at a time, passes where every key has the same byte skipped.
void radixSort(const std::vector<std::string>& keys, std::vector<std::uint32_t>& index)
{
    struct Entry {
        std::uint64_t prefix;
        std::uint32_t row;
    };
    std::vector<Entry> entries(keys.size()), spare(keys.size());
    std::size_t counts[8][256] = {};
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        std::uint64_t prefix = 0;
        const std::string& k = keys[i];
        for (std::size_t b = 0; b < 8; ++b)
            prefix = prefix << 8 | (b < k.size() ? std::uint8_t(k[b]) : 0);
        entries[i] = {prefix, i};
        for (int b = 0; b < 8; ++b)
            ++counts[b][(prefix >> (8 * b)) & 0xFF];
    }
    for (int b = 0; b < 8; ++b) {
        if (std::find(std::begin(counts[b]), std::end(counts[b]), keys.size()) != std::end(counts[b]))
            continue;
        std::size_t offsets[256], sum = 0;
        for (int v = 0; v < 256; ++v) {
            offsets[v] = sum;
            sum += counts[b][v];
        }
        for (const Entry& e : entries)
            spare[offsets[(e.prefix >> (8 * b)) & 0xFF]++] = e;
        entries.swap(spare);
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        index[i] = entries[i].row;
}

// A window shown and painted, its month opened and the batch imported, as the clerk has it
// before the clicks that work on the sheet.
std::unique_ptr<TFormZelvo> openedWindow(const bench::SizeFixture& f, TDataModHttp* module = nullptr,
                                         const QString& exeDir = QString())
{
    std::unique_ptr<TFormZelvo> form = bench::newForm(f, module, exeDir);
    bench::showPainted(*form);
    const QStringList shown = bench::openAndImport(*form);
    if (!shown.isEmpty())
        throw std::runtime_error("opening the sheet failed: " + shown.join(u" / "_qs).toStdString());
    bench::paint(*form);
    return form;
}

// A click on the vendor code title of an unsorted sheet, to the painted grid: the sheet sorts
// ascending.
void BM_TitleClickSort(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::unique_ptr<TFormZelvo> window;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            window = openedWindow(*f);
        }))
        return;
    TFormZelvo& form = *window;
    RecordSet& sheet = form.ClientDataSet1;
    // The keys in the order the sheet holds them before the click: the store database's.
    sheet.setIndexName(QString());
    sheet.setIndexFieldNames(QString());
    std::vector<std::string> keys;
    keys.reserve(std::size_t(f->n));
    for (int row = 0; row < sheet.RecordCount(); ++row)
        keys.emplace_back(sheet.storedRow(row).bytes(2));
    std::vector<std::uint32_t> index(keys.size());
    byTurns(
        turnKey(__func__, state), state,
        [&] {
            sheet.setIndexName(QString());
            sheet.setIndexFieldNames(QString());
            bench::paint(form);
            return timed([&] {
                form.DBGrid1TitleClick(form.DBGrid1->Columns(2));
                bench::paint(form);
            });
        },
        [&] { return timed([&] { radixSort(keys, index); }); });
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
        turnKey(__func__, state), state,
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

    // Returns the rows fetched; onRow sees each.
    int fetchAll(const QByteArray& sql, std::size_t& touched, const std::function<void(const XSQLDA&)>& onRow = {})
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
            if (onRow)
                onRow(*out);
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

// A VARCHAR column of a fetched row.
std::string_view varchar(const XSQLVAR& var)
{
    ISC_USHORT length = 0;
    std::memcpy(&length, var.sqldata, sizeof length);
    return {var.sqldata + sizeof length, length};
}

// A folder of its own with the fixture's store database settings: the drafts a benchmark writes
// there stay out of the fixture's folder, whose months open from the database.
QString folderBeside(const bench::SizeFixture& f, const QString& name)
{
    const QString dir = f.exeDir + u'-' + name;
    QDir().mkpath(dir);
    QFile::remove(dir + u"/connections.ini"_qs);
    QFile::copy(f.exeDir + u"/connections.ini"_qs, dir + u"/connections.ini"_qs);
    return dir;
}

// "開啟" on a month without a draft, the first in a window freshly made: the store database
// attached, the sheet built from the vendors, sorted, the grid painted. Limit: the bare fetch
// of the same statement, the attachment made first.
void BM_OpenMonth(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    if (!prepare(state, [&] { f = &bench::fixture(int(state.range(0))); }))
        return;
    std::size_t touched = 0;
    int opened = 0;
    byTurns(
        turnKey(__func__, state), state,
        [&] {
            std::unique_ptr<TFormZelvo> form = bench::newForm(*f);
            bench::showPainted(*form);
            const double seconds = timed([&] {
                runHandler([&] { form->SpeedButton1Click(); });
                bench::paint(*form);
            });
            opened = form->ClientDataSet1.RecordCount();
            return seconds;
        },
        [&] {
            int rows = 0;
            std::optional<BareFirebird> fb;
            const double seconds = timed([&] {
                fb.emplace(f->storeDb);
                rows = fb->fetchAll(bench::vendorStatement(), touched);
            });
            return rows == f->n ? seconds : -1;
        });
    benchmark::DoNotOptimize(touched);
    if (opened != f->n)
        state.SkipWithError("the month did not open whole");
}
BENCHMARK(BM_OpenMonth)->Apply([](auto* b) { pairs(b, 7); });

// "付款匯入" of the batch into a month just opened in a window freshly made, to the painted grid.
// Limit: the bare fetch of the batch on the open attachment, joined by a hash of the sheet's
// vendor codes: each fetched row's amount read and the purchase and payable amounts of its
// vendor's row written.
void BM_ImportHandler(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::unique_ptr<BareFirebird> fb;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            fb = std::make_unique<BareFirebird>(f->storeDb);
        }))
        return;
    const std::vector<std::string> keys = [&] {
        std::vector<QString> ids;
        for (const bench::Vendor& v : f->vendors)
            ids.push_back(v.id);
        return utf8(ids);
    }();
    std::vector<double> purchase(keys.size()), discount(keys.size()), payable(keys.size());
    std::size_t touched = 0;
    QStringList shown;
    int imported = 0;
    byTurns(
        turnKey(__func__, state), state,
        [&] {
            std::unique_ptr<TFormZelvo> form = bench::newForm(*f);
            bench::showPainted(*form);
            shown = bench::click([&] { form->SpeedButton1Click(); });
            bench::paint(*form);
            const double seconds = timed([&] {
                shown += bench::click([&] { form->SpeedButton4Click(); });
                bench::paint(*form);
            });
            imported = 0;
            RecordSet& sheet = form->ClientDataSet1;
            for (int row = 0; row < sheet.RecordCount(); ++row)
                imported += !sheet.storedRow(row).isNull(5);
            return shown.isEmpty() ? seconds : -1;
        },
        [&] {
            int rows = 0;
            const double seconds = timed([&] {
                std::unordered_map<std::string_view, std::uint32_t> hash;
                hash.reserve(keys.size());
                for (std::uint32_t i = 0; i < keys.size(); ++i)
                    hash.emplace(keys[i], i);
                rows = fb->fetchAll(bench::batchStatement(), touched, [&](const XSQLDA& row) {
                    const auto it = hash.find(varchar(row.sqlvar[2]));
                    if (it == hash.end())
                        return;
                    const std::string_view text = varchar(row.sqlvar[4]);
                    double v = 0;
                    std::from_chars(text.data(), text.data() + text.size(), v);
                    purchase[it->second] = v;
                    payable[it->second] = v - discount[it->second];
                });
            });
            return rows == f->n ? seconds : -1;
        });
    benchmark::DoNotOptimize(payable.data());
    if (!shown.isEmpty())
        state.SkipWithError(shown.join(u" / "_qs).toStdString().c_str());
    else if (imported != f->n)
        state.SkipWithError("a batch row was not imported");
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
        turnKey(__func__, state), state,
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

// The bare save: the bytes written to a new file, flushed, renamed into place and the folder
// flushed, as a draft is kept.
double rawSave(const QByteArray& dir, const QByteArray& bytes)
{
    const QByteArray temp = dir + "/raw.tmp", target = dir + "/raw.bin";
    bool written = false;
    const double seconds = timed([&] {
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        written =
            fd >= 0 && ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        written = written && ::rename(temp.constData(), target.constData()) == 0;
        const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dirFd);
        ::close(dirFd);
    });
    return written ? seconds : -1;
}

// "開啟" of a month whose draft is there, in a window freshly made, to the painted grid. Limit:
// the draft file read whole.
void BM_OpenWithDraft(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    QString dir;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            dir = folderBeside(*f, u"draft"_qs);
            SaveToFile(f->form->ClientDataSet1, sheet::draftFileFor(dir, u"2024/05"_qs));
        }))
        return;
    const QByteArray draft = QFile::encodeName(sheet::draftFileFor(dir, u"2024/05"_qs));
    std::vector<char> back(std::size_t(QFileInfo(QString::fromLocal8Bit(draft)).size()) + 1);
    int opened = 0;
    QStringList shown;
    byTurns(
        turnKey(__func__, state), state,
        [&] {
            std::unique_ptr<TFormZelvo> form = bench::newForm(*f, nullptr, dir);
            bench::showPainted(*form);
            const double seconds = timed([&] {
                shown = bench::click([&] { form->SpeedButton1Click(); });
                bench::paint(*form);
            });
            opened = form->ClientDataSet1.RecordCount();
            return shown.isEmpty() ? seconds : -1;
        },
        [&] {
            ssize_t got = -1;
            const double seconds = timed([&] {
                const int in = ::open(draft.constData(), O_RDONLY | O_CLOEXEC);
                got = ::read(in, back.data(), back.size());
                ::close(in);
            });
            return got == ssize_t(back.size() - 1) ? seconds : -1;
        });
    if (!shown.isEmpty())
        state.SkipWithError(shown.join(u" / "_qs).toStdString().c_str());
    else if (opened != f->n)
        state.SkipWithError("the draft did not open whole");
}
BENCHMARK(BM_OpenWithDraft)->Apply([](auto* b) { pairs(b, 7); });

// "暫存" in a window whose month was opened and imported. Limit: the same bytes saved bare.
void BM_SaveDraft(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::unique_ptr<TFormZelvo> form;
    QString dir;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            dir = folderBeside(*f, u"save"_qs);
            form = openedWindow(*f, nullptr, dir);
        }))
        return;
    const QByteArray bytes = encodeDraft(form->ClientDataSet1);
    const QByteArray rawDir = QFile::encodeName(dir);
    QStringList shown;
    byTurns(
        turnKey(__func__, state), state,
        [&] { return timed([&] { shown = bench::click([&] { form->SpeedButton3Click(); }); }); },
        [&] { return rawSave(rawDir, bytes); });
    if (!shown.isEmpty())
        state.SkipWithError(shown.join(u" / "_qs).toStdString().c_str());
    else if (QFileInfo(form->DraftFileName()).size() != bytes.size())
        state.SkipWithError("the draft was not saved");
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_SaveDraft)->Apply([](auto* b) { pairs(b, 7); });

// ---------------------------------------------------------------- upload

// The script as a bare builder meets it: per record with a payable amount, its data fields'
// values, numbers as numbers and texts as they are.
struct BareScript {
    QString head;    // the deletion of the month
    QString columns; // "INSERT INTO UNI_PAYTEMP(STORE_ID,...) values("
    struct Value {
        bool isNumber = false;
        bool isNull = false;
        double number = 0;
        QString text;
    };
    std::vector<std::vector<Value>> rows;
};

BareScript bareScriptOf(RecordSet& sheet, const QString& store, const QString& month)
{
    BareScript out;
    out.head = u"DELETE FROM UNI_PAYTEMP"_qs + sheet::storeMonthWhere(store, month) + u";\r\n"_qs;
    std::vector<int> fields;
    for (int i = 0; i < sheet.FieldCount(); ++i) {
        if (sheet.Fields(i).Kind() != FieldKind::Data)
            continue;
        out.columns += (fields.empty() ? u""_qs : u","_qs) + sheet.Fields(i).FieldName();
        fields.push_back(i);
    }
    out.columns = u"INSERT INTO UNI_PAYTEMP("_qs + out.columns + u") values("_qs;
    const int payable = sheet.FieldByName(u"TAMT").Index();
    for (int row = 0; row < sheet.RecordCount(); ++row) {
        const RecordSet::RowView view = sheet.storedRow(row);
        if (view.isNull(payable) || view.asFloat(payable) == 0)
            continue;
        std::vector<BareScript::Value> values;
        for (int i : fields) {
            BareScript::Value v;
            v.isNumber = sheet.Fields(i).storage() == StorageKind::Float;
            v.isNull = view.isNull(i);
            if (v.isNumber)
                v.number = v.isNull ? 0 : view.asFloat(i);
            else if (!v.isNull)
                v.text = i == 0 ? store : QString::fromUtf8(view.bytes(i));
            values.push_back(std::move(v));
        }
        out.rows.push_back(std::move(values));
    }
    return out;
}

// Limit of the upload's own work: the same script concatenated into one text (quotes doubled,
// numbers formatted) and encoded in code page 950.
QByteArray bareBuildAndEncode(const BareScript& s)
{
    QString text = s.head;
    text.reserve(qsizetype(s.rows.size()) * (s.columns.size() + 120));
    char number[32];
    for (const auto& row : s.rows) {
        text += s.columns;
        bool first = true;
        for (const BareScript::Value& v : row) {
            if (!first)
                text += u',';
            first = false;
            if (v.isNumber) {
                const auto end = std::to_chars(number, number + sizeof number, v.number).ptr;
                text += QLatin1StringView(number, end - number);
            } else if (v.isNull) {
                text += u"NULL"_qs;
            } else {
                text += u'\'';
                if (v.text.contains(u'\''))
                    text += QString(v.text).replace(u"'"_qs, u"''"_qs);
                else
                    text += v.text;
                text += u'\'';
            }
        }
        text += u")\r\n;\r\n"_qs;
    }
    return cp950::encode(text);
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// PHP running the script directly through the gateway's code, then the month read back.
double phpDirect(const QString& scriptFile, const QString& queryFile, QString& answer)
{
    QProcess php;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ZELVO_GATEWAY_CONFIG"_qs, bench::gatewayDir() + u"/gateway.ini"_qs);
    php.setProcessEnvironment(env);
    php.start(u"php"_qs, {u"-d"_qs, u"memory_limit=-1"_qs, QStringLiteral(ZELVO_SOURCE_DIR "/bench/DirectUpload.php"),
                          QStringLiteral(ZELVO_SOURCE_DIR "/central"), scriptFile, queryFile});
    if (!php.waitForFinished(600000) || php.exitCode() != 0) {
        answer = QString::fromLocal8Bit(php.readAllStandardError());
        return -1;
    }
    const QString out = QString::fromLocal8Bit(php.readAllStandardOutput()).trimmed();
    answer = out.section(u' ', 2);
    return answer.startsWith(u"success"_qs) ? out.section(u' ', 0, 0).toDouble() : -1;
}

// "資料上傳" of the opened and imported month through the reference gateway (PHP, SQLite), to
// the painted window: the account checked, the month looked for, the script sent, the month
// read back and compared. Two figures: its whole time beside PHP running the same script
// directly and reading the month back (no HTTP); and the tool's own processor time beside a
// bare build and code page 950 encoding of the same script.
void BM_Upload(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    TDataModHttp* module = nullptr;
    std::unique_ptr<TFormZelvo> form;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            module = bench::gatewayModule();
            if (module)
                form = openedWindow(*f, module);
        }))
        return;
    if (!module) {
        state.SkipWithError(bench::gatewayError().toStdString().c_str());
        return;
    }
    form->Ed_id->setText(u"S001"_qs);
    form->Ed_Password->setText(u"1234"_qs);
    const QString store = sheet::storeKeyOf(u"S001"_qs), month = u"2024/05"_qs;
    // The tool's own script, byte for byte, for PHP to run.
    int count = 0;
    const QByteArray script = sheet::uploadScript(form->ClientDataSet1, store, month, count);
    const QString scriptFile = bench::runDir() + u"/upload.sql"_qs, queryFile = bench::runDir() + u"/month.sql"_qs;
    {
        QFile file(scriptFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(script);
        QFile query(queryFile);
        query.open(QIODevice::WriteOnly | QIODevice::Truncate);
        query.write(cp950::encode(u"SELECT * FROM UNI_PAYTEMP"_qs + sheet::storeMonthWhere(store, month)));
    }
    const BareScript bare = bareScriptOf(form->ClientDataSet1, store, month);
    const std::string n = "/" + std::to_string(state.range(0));
    QStringList shown;
    QString answer;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const double wall = timed([&] {
            shown = bench::click([&] { form->SpeedButton2Click(); });
            bench::paint(*form);
        });
        const double cpu = processCpuSeconds() - cpuStart;
        if (shown.isEmpty() || !shown.last().endsWith(u"筆資料上傳完成!"_qs)) {
            state.SkipWithError(("the upload failed: " + shown.join(u" / "_qs).toStdString()).c_str());
            return;
        }
        QByteArray built;
        const double bareSeconds = timed([&] { built = bareBuildAndEncode(bare); });
        benchmark::DoNotOptimize(built.data());
        const double php = phpDirect(scriptFile, queryFile, answer);
        if (php < 0) {
            state.SkipWithError(("PHP did not run the script: " + answer.left(300).toStdString()).c_str());
            return;
        }
        state.SetIterationTime(wall);
        record("BM_UploadEndToEnd" + n, wall * 1e3, php * 1e3);
        record("BM_UploadCpu" + n, cpu * 1e3, bareSeconds * 1e3);
        state.counters["MB"] = double(built.size()) / 1e6;
    }
    state.counters["statements"] = count;
}
BENCHMARK(BM_Upload)
    ->Apply(allSizes)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Apply([](auto* b) { repeated(b, 3); });

// ---------------------------------------------------------------- memory

// Peak resident memory of a child process: a window made as the program makes it, shown and
// painted, then (with "open") month 2024/05 opened from the store database and painted. The
// child writes its VmHWM in kB to outFile.
int runPeakChild(char** argv)
{
    const QString exeDir = QString::fromLocal8Bit(argv[2]);
    const bool open = std::strcmp(argv[3], "open") == 0;
    const QString outFile = QString::fromLocal8Bit(argv[4]);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    static MessageDialogs dialogs;
    setDialogs(&dialogs);
    TDataModHttp module(exeDir);
    TFormZelvo form(exeDir, module);
    runHandler([&] { module.DataModuleCreate(); });
    form.MaskEdit1->setText(u"202405"_qs);
    bench::showPainted(form);
    if (open) {
        setDialogs(nullptr);
        if (!runHandler([&] { form.SpeedButton1Click(); }))
            return 3;
        bench::paint(form);
    }
    QFile status(u"/proc/self/status"_qs);
    if (!status.open(QIODevice::ReadOnly))
        return 4;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) {
            QFile out(outFile);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 5;
            out.write(line.mid(6).trimmed().split(' ').first());
            out.flush();
            std::fflush(nullptr);
            std::_Exit(0);
        }
    return 6;
}

std::string& selfPath();
double peakOnce(const char* self, const std::string& exeDir, const char* what, const QString& outFile);

// The window's peak resident memory after opening a month, beside an empty window's and twice
// the opened sheet's values as text in UTF-8.
void BM_WindowPeakMemory(benchmark::State& state)
{
    bench::SizeFixture* f = nullptr;
    std::size_t text = 0;
    if (!prepare(state, [&] {
            f = &bench::fixture(int(state.range(0)));
            std::unique_ptr<TFormZelvo> form = bench::newForm(*f);
            bench::click([&] { form->SpeedButton1Click(); });
            text = bench::utf8DataBytes(form->ClientDataSet1);
        }))
        return;
    // The child attaches a copy of the store database: the embedded engine keeps a file it has
    // open to its own process.
    const QString folder = f->exeDir + u"-peak"_qs;
    QDir().mkpath(folder);
    QFile::remove(folder + u"/store.fdb"_qs);
    QFile::copy(f->storeDb, folder + u"/store.fdb"_qs);
    {
        QFile ini(folder + u"/connections.ini"_qs);
        ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
        ini.write("[Halvik]\r\nDatabase=" + QFile::encodeName(folder + u"/store.fdb"_qs) +
                  "\r\nUser_Name=SYSDBA\r\nPassword=masterkey\r\n");
    }
    const std::string dir = QFile::encodeName(folder).toStdString();
    const QString out = bench::runDir() + u"/peak.txt"_qs;
    const std::string key = turnKey(__func__, state);
    for (auto _ : state) {
        const double opened = peakOnce(selfPath().c_str(), dir, "open", out);
        const double empty = peakOnce(selfPath().c_str(), dir, "empty", out);
        if (opened < 0 || empty < 0) {
            state.SkipWithError("the window's child process failed");
            return;
        }
        record(key, opened, empty + 2 * double(text) / 1e6);
        state.counters["peak_MB"] = opened;
        state.counters["empty_MB"] = empty;
    }
    state.counters["text_MB"] = double(text) / 1e6;
}
BENCHMARK(BM_WindowPeakMemory)->Apply(allSizes)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    repeated(b, 2);
});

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

// Runs this program as a child with the arguments given, its output discarded; returns the
// seconds until it ended, -1 when it failed.
double runChild(const char* self, std::vector<std::string> args)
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
    args.insert(args.begin(), self);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &quiet, nullptr, argv.data(), envp.data());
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

double startOnce(const char* self, const char* kind, const std::string& exeDir)
{
    return runChild(self, {"--startup-child", kind, exeDir});
}

// The child's peak resident memory in MB.
double peakOnce(const char* self, const std::string& exeDir, const char* what, const QString& outFile)
{
    QFile::remove(outFile);
    if (runChild(self, {"--peak-child", exeDir, what, QFile::encodeName(outFile).toStdString()}) < 0)
        return -1;
    QFile in(outFile);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    return in.readAll().trimmed().toDouble() * 1024 / 1e6;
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
        "BM_Startup", state, [&] { return startOnce(selfPath().c_str(), "window", dir); },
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
    const char* benchmark; // the key of its turns
    const char* limitWhat;
    double atMost;
    bool sized = true;
};

const Ratio kRatios[] = {
    {"Packet load, UTF-8", "BM_LoadPacketUtf8", "pugixml parse and visit", 1.5},
    {"Packet load, code page 950", "BM_LoadPacketCp950", "packet load, UTF-8", 1.3},
    {"Sort by a title click, to the painted grid", "BM_TitleClickSort", "radix sort of the same keys", 1.5},
    {"Import, sheet side", "BM_ImportSheetSide", "hash join", 3.0},
    {"\"開啟\", first in a new window, to the painted grid", "BM_OpenMonth", "Firebird attach and fetch", 1.5},
    {"\"開啟\" with the draft there, to the painted grid", "BM_OpenWithDraft", "raw read of the draft", 2.0},
    {"\"暫存\"", "BM_SaveDraft", "write, fsync, rename", 1.5},
    {"Draft save and load", "BM_DraftSaveLoad", "raw write and read", 2.0},
    {"\"付款匯入\", to the painted grid", "BM_ImportHandler", "Firebird fetch of the batch and hash join", 1.5},
    {"\"資料上傳\", the tool's processor time", "BM_UploadCpu", "bare build and code page 950 encoding", 2.0},
    {"\"資料上傳\", end to end", "BM_UploadEndToEnd", "PHP running the script directly, month read back", 2.0},
    {"Start-up to first paint", "BM_Startup", "bare table window", 1.5, false},
    {"Window's peak memory after \"開啟\" (in MB)", "BM_WindowPeakMemory", "empty window + 2 x the sheet's text", 1.0},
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

double lowest(const std::vector<double>& v)
{
    return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
}

double highest(const std::vector<double>& v)
{
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

// A figure's spread over its turns: fastest to slowest.
std::string spread(const std::vector<double>& v)
{
    char text[64];
    const double a = lowest(v), b = highest(v);
    std::snprintf(text, sizeof text, a >= 100 ? "%.0f–%.0f" : "%.1f–%.1f", a, b);
    return text;
}

void printSummary(const RatioReporter& reporter)
{
    const auto& turns = allTurns();
    auto find = [&](const std::string& key) -> const Turns* {
        const auto it = turns.find(key);
        return it == turns.end() || it->second.op.empty() ? nullptr : &it->second;
    };
    std::printf("\n| Operation | Rows | Figure (ms) | Spread (ms) | Limit | Limit (ms) | Ratio | At most | Holds |\n");
    std::printf("|---|---:|---:|---:|---|---:|---:|---:|---|\n");
    for (const Ratio& r : kRatios) {
        for (int n : r.sized ? sizeList() : std::vector<int>{0}) {
            const Turns* t = find(std::string(r.benchmark) + (n ? "/" + std::to_string(n) : std::string()));
            if (!t)
                continue;
            const double op = lowest(t->op), limit = lowest(t->limit), ratio = op / limit;
            char rows[16] = "-";
            if (n)
                std::snprintf(rows, sizeof rows, "%d", n);
            std::printf("| %s | %s | %.1f | %s | %s | %.1f | %.2f | %.2g | %s |\n", r.what, rows, op,
                        spread(t->op).c_str(), r.limitWhat, limit, ratio, r.atMost, ratio <= r.atMost ? "yes" : "no");
        }
    }
    const auto& figs = reporter.figures;
    for (const Absolute& a : kAbsolutes)
        for (int n : sizeList())
            if (const auto it = figs.find(std::string(a.benchmark) + "/" + std::to_string(n)); it != figs.end())
                std::printf("| %s | %d | %.1f | | | | | %s | %s |\n", a.what, n, it->second.ms,
                            n == kLarge ? std::to_string(int(a.limitMs)).append(" ms").c_str() : "",
                            n == kLarge ? (it->second.ms <= a.limitMs ? "yes" : "no") : "");

    // Growth with the rows: 10 for linear work, about 12.5 for n log n; more where the data
    // leaves the processor's caches. From 100,000 to 1,000,000 rows every click is held to 12.
    std::printf("\n| Benchmark | From | To | Figure from | Figure to | Growth | Limit growth | At most | Holds |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    std::map<std::string, std::map<int, std::pair<double, double>>> bySize;
    for (const auto& [key, t] : turns) {
        const std::size_t slash = key.rfind('/');
        if (slash != std::string::npos && !t.op.empty())
            bySize[key.substr(0, slash)][std::atoi(key.c_str() + slash + 1)] = {lowest(t.op), lowest(t.limit)};
    }
    for (const Absolute& a : kAbsolutes)
        for (int n : sizeList())
            if (const auto it = figs.find(std::string(a.benchmark) + "/" + std::to_string(n)); it != figs.end())
                bySize[a.benchmark][n] = {it->second.ms, NAN};
    for (const auto& [base, sizes] : bySize) {
        const std::vector<int> all = sizeList();
        for (std::size_t i = 0; i + 1 < all.size(); ++i) {
            const auto from = sizes.find(all[i]), to = sizes.find(all[i + 1]);
            if (from == sizes.end() || to == sizes.end() || all[i] == 0)
                continue;
            const double growth = to->second.first / from->second.first;
            const double limitGrowth = to->second.second / from->second.second;
            const bool toMillion = all[i + 1] == kMillion;
            char limitText[32] = "";
            if (!std::isnan(limitGrowth))
                std::snprintf(limitText, sizeof limitText, "%.1f", limitGrowth);
            std::printf("| %s | %d | %d | %.2f | %.2f | %.1f | %s | %s | %s |\n", base.c_str(), all[i], all[i + 1],
                        from->second.first, to->second.first, growth, limitText, toMillion ? "12" : "",
                        toMillion ? (growth <= 12 ? "yes" : "no") : "");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--startup-child") == 0)
        return runStartupChild(argc, argv);
    if (argc >= 5 && std::strcmp(argv[1], "--peak-child") == 0)
        return runPeakChild(argv);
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
    std::fflush(stdout); // before the gateway's stop writes to the same output
    bench::cleanUp();
    benchmark::Shutdown();
    return 0;
}
