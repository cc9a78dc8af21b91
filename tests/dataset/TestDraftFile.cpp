#include "DataPacket.h"
#include "DraftBytes.h"
#include "DraftFile.h"
#include "Failure.h"
#include "RecordSet.h"

#include "FileTimes.h"
#include "RecordSetChecks.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QTest>

#include <algorithm>

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

void addField(RecordSet& rs, const QString& name, FieldType type, int size = 0)
{
    FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    rs.fieldDefs().add(def);
}

// A sheet like the window's, with a field of every other type besides.
void makeSet(RecordSet& rs)
{
    rs.fieldDefs().clear();
    FieldDef store;
    store.name = u"STORE_ID"_qs;
    store.size = 4;
    store.required = true;
    store.readOnly = true;
    store.subtype = u"FixedChar"_qs;
    rs.fieldDefs().add(store);
    addField(rs, u"PROVIDER_ID"_qs, FieldType::String, 10);
    addField(rs, u"PROVIDER_NAME"_qs, FieldType::String, 40);
    addField(rs, u"TAMT"_qs, FieldType::Float);
    FieldDef price;
    price.name = u"PRICE"_qs;
    price.type = FieldType::FmtBcd;
    price.size = 19;
    price.decimals = 2;
    price.kind = FieldKind::Calculated;
    rs.fieldDefs().add(price);
    addField(rs, u"N"_qs, FieldType::LargeInt);
    addField(rs, u"OK"_qs, FieldType::Boolean);
    addField(rs, u"DT"_qs, FieldType::DateTime);
    addField(rs, u"MEMO"_qs, FieldType::Memo);
    addField(rs, u"PIC"_qs, FieldType::Blob);
    rs.CreateDataSet();
    rs.Fields(0).setReadOnly(false); // the definition stays read-only
}

void addRow(RecordSet& rs, const QStringList& values)
{
    rs.Append();
    for (int f = 0; f < values.size(); ++f)
        if (values[f] != u"~"_qs)
            rs.Fields(f).setAsString(values[f]);
    rs.Post();
}

void fillSet(RecordSet& rs)
{
    makeSet(rs);
    addRow(rs, {u"0001"_qs, u"V02"_qs, u"許功蓋碁 € 😀"_qs, u"0.30000000000000004"_qs, u"12.50"_qs,
                u"-9223372036854775808"_qs, u"True"_qs, u"2024/05/31 13:45:56"_qs, u"行1\r\n行2"_qs,
                QString::fromLatin1("\x00\x01\xff", 3)});
    addRow(rs, {u"0001"_qs, u"V01"_qs, u""_qs, u"~"_qs, u"~"_qs, u"0"_qs, u"False"_qs, u"~"_qs, u""_qs, u""_qs});
    addRow(rs, {u"~"_qs, u"V03"_qs});
}

// A draft whose records section has size bytes at offset at of its body (the record count at 0,
// the first record at 4) set to v, length and checksum made right: damage the check sum cannot
// catch.
QByteArray recordsChanged(QByteArray draft, qsizetype at, std::uint64_t v, int size)
{
    putLe(draft, draft.indexOf("BLKS") + 12 + at, v, size);
    return rewritten(draft, 2, 2);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The hidden files of dir (temporary files left over) but the lock files of the saves, which
// stay.
QStringList hiddenFiles(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(u"^\\.(?!.*\\.lock$)"_qs));
}

// Two versions of a sheet, and their drafts in files of their own for the helper that saves
// them by turns.
struct TwoSheets {
    TwoSheets()
    {
        fillSet(first);
        fillSet(second);
        addRow(second, {u"0001"_qs, u"V04"_qs, u"碁峰"_qs, u"949.5"_qs});
        firstBytes = encodeDraft(first);
        secondBytes = encodeDraft(second);
        firstPath = versions.filePath(u"first.cds"_qs);
        secondPath = versions.filePath(u"second.cds"_qs);
        writeFile(firstPath, firstBytes);
        writeFile(secondPath, secondBytes);
    }
    QTemporaryDir versions;
    RecordSet first{u"ClientDataSet1"_qs};
    RecordSet second{u"ClientDataSet1"_qs};
    QByteArray firstBytes;
    QByteArray secondBytes;
    QString firstPath;
    QString secondPath;
};

// What a save that failed on purpose said and left behind, as a child process saw it.
struct SaveFault {
    bool skipped = false;
    QString message;
    bool previousIntact = false;
    QStringList leftovers;
    int loaded = -1; // records of the draft loaded afterwards; -1 when none loads
};

// In a child: saves a small sheet to path as the previous draft (unless how is "missing"), sets
// the fault up, tries to save a bigger sheet (keeping the previous draft when how names the
// history), and writes the outcome to fd as lines: message, "intact" or "changed", the leftover
// file names, the records the draft loads with. Exits 77 when the fault cannot be set up here.
[[noreturn]] void finishChild(int fd, int code, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    (void)!::write(fd, bytes.constData(), std::size_t(bytes.size()));
    ::_exit(code);
}

[[noreturn]] void faultChild(const QString& how, const QString& dir, const QString& path, int fd)
{
    const auto finish = [fd](int code, const QString& text) { finishChild(fd, code, text); };
    const QByteArray dirName = QFile::encodeName(dir);
    if (how == u"full"_qs || how == u"read-only mount"_qs) {
        // A small file system of the child's own on the directory.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dirName.constData(), "tmpfs", 0, "size=512k,mode=0755") != 0)
            finish(77, u"mounting a file system needs privileges this run does not have"_qs);
    }
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    if (how != u"missing"_qs)
        SaveToFile(rs, path);
    const QByteArray previous = readFile(path);
    // A bigger sheet: some hundred kilobytes that do not fit.
    for (int i = 0; i < 2000; ++i) {
        rs.Append();
        rs.FieldByName(u"PROVIDER_ID").setAsString(QString::number(i));
        rs.FieldByName(u"PROVIDER_NAME").setAsString(u"許功蓋碁實業有限公司"_qs);
        rs.Post();
    }

    bool asNobody = false;
    if (how == u"limit"_qs) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(previous.size() + 100), rlim_t(previous.size() + 100)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    } else if (how == u"full"_qs) {
        // Filled up, then 16 KB given back: the save gets that far and no further.
        const int filler = ::open((dirName + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const QByteArray block(4096, 'f');
        off_t size = 0;
        for (ssize_t n; (n = ::write(filler, block.constData(), std::size_t(block.size()))) > 0;)
            size += n;
        (void)!::ftruncate(filler, size > 16384 ? size - 16384 : 0);
        ::close(filler);
    } else if (how == u"read-only mount"_qs) {
        if (::mount("tmpfs", dirName.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            finish(77, u"remounting read-only failed"_qs);
    } else if (how == u"read-only draft"_qs) {
        // The folder stays writable, so a rename could replace the draft.
        ::chmod(QFile::encodeName(path).constData(), 0444);
    } else if (how == u"read-only"_qs) {
        ::chmod(dirName.constData(), 0555);
    } else if (how == u"history not writable"_qs) {
        // Only the history folder: the draft and its folder stay writable to the saver.
        ::chmod(dirName.constData(), 0777);
        ::chmod(QFile::encodeName(path).constData(), 0666);
        ::mkdir(QFile::encodeName(draftHistoryDir(path)).constData(), 0555);
    } else if (how == u"lock file unreadable"_qs) {
        // Another user's lock file this one may not open; the draft and its folder are open to all.
        ::chmod(dirName.constData(), 0777);
        ::chmod(QFile::encodeName(path).constData(), 0666);
        ::chmod(QFile::encodeName(dir + u"/.202405.cds.lock"_qs).constData(), 0600);
    } else if (how == u"history folder is a file"_qs) {
        QFile file(draftHistoryDir(path));
        if (!file.open(QIODevice::WriteOnly) || file.write("not a folder") != 12)
            finish(1, u"cannot write the file in the history folder's place"_qs);
    }
    // The superuser writes anywhere: a save refused for permissions runs as nobody, who can read
    // but not write.
    if ((how == u"read-only"_qs || how == u"history not writable"_qs || how == u"lock file unreadable"_qs) &&
        ::geteuid() == 0) {
        if (::setegid(65534) != 0 || ::seteuid(65534) != 0)
            finish(77, u"cannot act as nobody"_qs);
        asNobody = true;
    }

    QString message = u"(no failure)"_qs;
    SaveOptions options;
    if (how.startsWith(u"history"_qs))
        options.keepVersions = 5;
    try {
        SaveToFile(rs, path, options);
    } catch (const Failure& e) {
        message = e.message();
    }
    if (asNobody && (::seteuid(0) != 0 || ::setegid(0) != 0))
        finish(1, u"cannot act as the superuser again"_qs);
    if (how == u"read-only"_qs)
        ::chmod(dirName.constData(), 0755);
    if (how == u"history not writable"_qs)
        ::chmod(QFile::encodeName(draftHistoryDir(path)).constData(), 0755);
    if (how == u"full"_qs)
        ::unlink((dirName + "/filler").constData());

    QStringList lines{message, readFile(path) == previous ? u"intact"_qs : u"changed"_qs,
                      hiddenFiles(QFileInfo(path).path()).join(u',')};
    RecordSet back(u"ClientDataSet1"_qs);
    try {
        LoadFromFile(back, path);
        lines << QString::number(back.RecordCount());
    } catch (const Failure&) {
        lines << u"-1"_qs;
    }
    finishChild(fd, 0, lines.join(u'\n'));
}

// A folder "exe" in base for the draft, that other users may reach (for the faults that save
// as another one); empty when it cannot be made.
QString executableDir(const QTemporaryDir& base)
{
    const QString dir = base.filePath(u"exe"_qs);
    const bool made = base.isValid() &&
                      QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                             QFile::ReadOther | QFile::ExeOther) &&
                      QDir().mkdir(dir);
    return made ? dir : QString();
}

SaveFault saveWithFault(const QString& how, const QString& dir, const QString& path)
{
    SaveFault fault;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fault;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        faultChild(how, dir, path, fds[1]);
    }
    ::close(fds[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const QStringList lines = QString::fromUtf8(report).split(u'\n');
    fault.message = lines.value(0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        fault.skipped = true;
        return fault;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lines.size() != 4) {
        fault.message = u"child failed: "_qs + QString::fromUtf8(report);
        return fault;
    }
    fault.previousIntact = lines[1] == u"intact"_qs;
    fault.leftovers = lines[2].isEmpty() ? QStringList() : lines[2].split(u',');
    fault.loaded = lines[3].toInt();
    return fault;
}

// Starts the helper that saves first and second to target by turns until it is killed, or
// saves times and ends; keep is the number of previous versions it keeps. out receives its
// progress ("R" when ready, "." after each save).
pid_t startDraftSaver(const QString& target, const QString& first, const QString& second, int& out, int saves = 0,
                      int keep = 0)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const QByteArray program = ZELVO_DRAFT_SAVER;
    const QByteArray args[] = {QFile::encodeName(target), QFile::encodeName(first), QFile::encodeName(second),
                               QByteArray::number(saves), QByteArray::number(keep)};
    char* argv[] = {const_cast<char*>(program.constData()),
                    const_cast<char*>(args[0].constData()),
                    const_cast<char*>(args[1].constData()),
                    const_cast<char*>(args[2].constData()),
                    const_cast<char*>(args[3].constData()),
                    const_cast<char*>(args[4].constData()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    return pid;
}

char readByte(int fd)
{
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : '\0';
}

} // namespace

class TestDraftFile : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void pendingRecordPostedFirst();
    void sortSettingsApplyOnLoad();
    void refused_data();
    void refused();
    void everyCutAndEveryDamagedByteRefused();
    void laterVersionsStillRead();
    void earlierDraftStillLoads();
    void dataPacketLoaderTakesDrafts();
    void saveAndLoadFile();
    void loadFileRefused_data();
    void loadFileRefused();
    void largeDraftWrittenInPieces();
    void failedSaveKeepsPreviousDraft_data();
    void failedSaveKeepsPreviousDraft();
    void killedWhileSaving();
    void concurrentSavesTakeTurns();
    void changedDraftNotReplaced_data();
    void changedDraftNotReplaced();
    void historyKeepsPreviousVersions();
    void versionsOfOneMillisecond();
    void saveGoesAheadWithoutTheLock();
};

void TestDraftFile::roundTrip()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    RecordSet back(u"ClientDataSet1"_qs);
    decodeDraft(back, encodeDraft(rs));
    QVERIFY(back.Active());
    QCOMPARE(back.FieldCount(), rs.FieldCount());
    for (int f = 0; f < rs.FieldCount(); ++f) {
        const FieldDef& a = rs.Fields(f).def();
        const FieldDef& b = back.Fields(f).def();
        QCOMPARE(b.name, a.name);
        QCOMPARE(b.type, a.type);
        QCOMPARE(b.size, a.size);
        QCOMPARE(b.decimals, a.decimals);
        QCOMPARE(b.kind, a.kind);
        QCOMPARE(b.required, a.required);
        QCOMPARE(b.readOnly, a.readOnly);
        QCOMPARE(b.subtype, a.subtype);
    }
    QCOMPARE(back.fieldDefs().count(), rs.FieldCount());
    QVERIFY(back.Fields(0).ReadOnly());
    QCOMPARE(rowsOf(back), rowsOf(rs));
    back.First();
    QCOMPARE(back.FieldByName(u"TAMT").AsFloat(), 0.1 + 0.2); // exact, not via text
    QCOMPARE(back.FieldByName(u"PIC").asUtf8(), std::string_view("\x00\x01\xff", 3));
    back.Next();
    QVERIFY(!back.FieldByName(u"PROVIDER_NAME").IsNull()); // empty stays empty, not null
    QVERIFY(back.FieldByName(u"TAMT").IsNull());
}

void TestDraftFile::pendingRecordPostedFirst()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSet(rs);
    rs.BeforePost = [](RecordSet& s) { s.FieldByName(u"TAMT").setAsFloat(7); };
    rs.Append();
    rs.FieldByName(u"PROVIDER_ID"_qs).setAsString(u"V09"_qs);
    const QByteArray draft = encodeDraft(rs);
    QCOMPARE(rs.State(), DataSetState::Browse);
    RecordSet back(u"ClientDataSet1"_qs);
    decodeDraft(back, draft);
    QCOMPARE(back.RecordCount(), 1);
    QCOMPARE(back.FieldByName(u"TAMT").AsString(), u"7"_qs);

    RecordSet closed(u"ClientDataSet1"_qs);
    QCOMPARE(failureOf([&] { encodeDraft(closed); }),
             u"ClientDataSet1: Cannot perform this operation on a closed dataset"_qs);
}

void TestDraftFile::sortSettingsApplyOnLoad()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    RecordSet back(u"ClientDataSet1"_qs);
    IndexDef desc;
    desc.name = u"DESC"_qs;
    desc.fields = u"PROVIDER_ID"_qs;
    desc.descFields = u"PROVIDER_ID"_qs;
    back.indexDefs().add(desc);
    back.setIndexName(u"DESC"_qs);
    decodeDraft(back, encodeDraft(rs));
    QStringList ids;
    for (back.First(); !back.Eof(); back.Next())
        ids << back.FieldByName(u"PROVIDER_ID").AsString();
    QCOMPARE(ids, (QStringList{u"V03"_qs, u"V02"_qs, u"V01"_qs}));
    QCOMPARE(back.IndexName(), u"DESC"_qs);

    // A draft keeps the order it was saved in, and loads into the same order: equal values
    // (STORE_ID 0001 twice) in their order, null first ascending and last descending.
    for (const bool descending : {false, true}) {
        const auto byStore = [&](RecordSet& set) {
            IndexDef store;
            store.name = u"STORE"_qs;
            store.fields = u"STORE_ID"_qs;
            store.descFields = descending ? u"STORE_ID"_qs : QString();
            set.indexDefs().add(store);
            set.setIndexName(u"STORE"_qs);
        };
        const auto order = [](RecordSet& set) {
            QStringList ids;
            for (set.First(); !set.Eof(); set.Next())
                ids << set.FieldByName(u"PROVIDER_ID").AsString();
            return ids;
        };
        RecordSet sorted(u"ClientDataSet1"_qs);
        fillSet(sorted);
        byStore(sorted);
        const QStringList expected =
            descending ? QStringList{u"V02"_qs, u"V01"_qs, u"V03"_qs} : QStringList{u"V03"_qs, u"V02"_qs, u"V01"_qs};
        QCOMPARE(order(sorted), expected);
        RecordSet loaded(u"ClientDataSet1"_qs);
        byStore(loaded);
        decodeDraft(loaded, encodeDraft(sorted));
        QCOMPARE(order(loaded), expected);
    }
}

void TestDraftFile::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    const QByteArray draft = encodeDraft(rs);
    const QString notDraft = u"Not a draft file."_qs;
    const QString truncated = u"The draft file is truncated."_qs;
    const QString damaged = u"The draft file is damaged."_qs;

    QTest::newRow("empty") << QByteArray() << notDraft;
    QTest::newRow("text") << QByteArray("STORE_ID,PROVIDER_ID\r\n0001,V01\r\n") << notDraft;
    QTest::newRow("XML packet") << writeXmlPacket(rs) << notDraft;
    QTest::newRow("magic passed through a text-mode copy") << QByteArray(draft).replace("\r\n", "\n") << notDraft;
    QTest::newRow("header only") << draft.left(20) << truncated;
    QTest::newRow("last byte missing") << draft.chopped(1) << truncated;
    QTest::newRow("byte appended") << draft + '\0' << damaged;
    QByteArray badChecksum = draft;
    badChecksum[badChecksum.size() - 1] = char(badChecksum.back() ^ 0x5A);
    QTest::newRow("checksum wrong") << badChecksum << damaged;
    QTest::newRow("section longer than the payload")
        << rewritten(draft, 1, 1, QByteArray("NOTE\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 12)) << damaged;
    QTest::newRow("row count beyond the data")
        << rewritten(QByteArray(draft).replace("BLKS", "BLKX"), 2, 2,
                     QByteArray("BLKS\x04\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\x7F", 16))
        << damaged;
    QTest::newRow("one record more than there are") << recordsChanged(draft, 0, 4, 4) << damaged;
    QTest::newRow("one record less: bytes left over") << recordsChanged(draft, 0, 2, 4) << damaged;
    QTest::newRow("a record's format unknown") << recordsChanged(draft, 4, 2, 1) << damaged;
    QTest::newRow("a record's offsets going back") << recordsChanged(draft, 5, 0x7000, 2) << damaged;
    // The first record's end offset of PROVIDER_NAME, the text before the number TAMT.
    const qsizetype table = draft.indexOf("BLKS") + 12 + 5;
    const std::uint16_t nameEnd = std::uint16_t(std::uint8_t(draft[table + 4]) | std::uint8_t(draft[table + 5]) << 8);
    QTest::newRow("a record's number not 8 bytes") << recordsChanged(draft, 5 + 2 * 3, nameEnd + 4, 2) << damaged;
    QTest::newRow("a record's null text with bytes")
        << recordsChanged(draft, 5 + 2 * 2, 0x8000 | nameEnd, 2) << damaged;
    QTest::newRow("rows twice") << rewritten(draft, 2, 2,
                                             QByteArray("BLKS\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16))
                                << damaged;
    QTest::newRow("newer version")
        << rewritten(draft, 3, 3)
        << u"The draft file was written by a newer version of the program (draft format 3, this "
           "version reads format 2)."_qs;
}

void TestDraftFile::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    QCOMPARE(failureOf([&] { decodeDraft(rs, bytes); }), message);
    QVERIFY(!rs.Active());
    QCOMPARE(rs.fieldDefs().count(), 0);
}

void TestDraftFile::everyCutAndEveryDamagedByteRefused()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    const QByteArray draft = encodeDraft(rs);
    RecordSet back(u"ClientDataSet1"_qs);
    for (qsizetype n = 0; n < draft.size(); ++n) {
        QVERIFY2(failureOf([&] { decodeDraft(back, draft.left(n)); }) != u"(no failure)"_qs,
                 qPrintable(u"cut at %1"_qs.arg(n)));
        QVERIFY(!back.Active());
    }
    for (qsizetype i = 0; i < draft.size(); ++i) {
        for (char mask : {'\x01', '\x80'}) {
            QByteArray damaged = draft;
            damaged[i] = char(damaged[i] ^ mask);
            QVERIFY2(failureOf([&] { decodeDraft(back, damaged); }) != u"(no failure)"_qs,
                     qPrintable(u"byte %1"_qs.arg(i)));
            QVERIFY(!back.Active());
        }
    }
}

void TestDraftFile::laterVersionsStillRead()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    // A later version that adds a section of its own and still lets version 1 read its files.
    const QByteArray later =
        rewritten(encodeDraft(rs), 7, 1, QByteArray("NOTE\x03\x00\x00\x00\x00\x00\x00\x00xyz", 15));
    RecordSet back(u"ClientDataSet1"_qs);
    decodeDraft(back, later);
    QCOMPARE(rowsOf(back), rowsOf(rs));
}

// Drafts of both formats (format 1 written by an earlier build, draft-format-1.cds) load into
// the same sheet, and that sheet is still written byte for byte as format 2
// (draft-format-2.cds): check sum included, which is the CRC-32 worked out here a bit at a
// time.
void TestDraftFile::earlierDraftStillLoads()
{
    QFile file(QStringLiteral(ZELVO_DRAFT_FORMAT_1));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray earlier = file.readAll();
    QVERIFY(earlier.size() > 4);
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= std::uint32_t(std::uint8_t(earlier[earlier.size() - 4 + i])) << (8 * i);
    QCOMPARE(stored, crc32(earlier.chopped(4)));
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    RecordSet back(u"ClientDataSet1"_qs);
    decodeDraft(back, earlier);
    QCOMPARE(rowsOf(back), rowsOf(rs));
    QFile second(QStringLiteral(ZELVO_DRAFT_FORMAT_2));
    QVERIFY(second.open(QIODevice::ReadOnly));
    const QByteArray current = second.readAll();
    decodeDraft(back, current);
    QCOMPARE(rowsOf(back), rowsOf(rs));
    QCOMPARE(encodeDraft(rs), current);
}

void TestDraftFile::dataPacketLoaderTakesDrafts()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    RecordSet back(u"CDS_USER"_qs);
    loadDataPacket(back, encodeDraft(rs));
    QCOMPARE(rowsOf(back), rowsOf(rs));
}

void TestDraftFile::saveAndLoadFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"202405.cds"_qs);
    // Left by interrupted saves: only this target's are removed.
    const QStringList stale = {u".202405.cds.Ab12Z9.tmp"_qs, u".202405.cds.000000.tmp"_qs};
    const QStringList kept = {u".202405.cds.Ab12Z.tmp"_qs, u".202406.cds.Ab12Z9.tmp"_qs, u"202405.cds.bak"_qs,
                              u".202405.cds.Ab12Z9.tmp.x"_qs};
    for (const QString& name : stale + kept)
        writeFile(dir.filePath(name), "junk");

    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    SaveToFile(rs, path);
    QCOMPARE(readFile(path), encodeDraft(rs));
    for (const QString& name : stale)
        QVERIFY2(!QFile::exists(dir.filePath(name)), qPrintable(name));
    for (const QString& name : kept)
        QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
    QCOMPARE(hiddenFiles(dir.path()).size(), 3); // no temporary file of its own left

    RecordSet back(u"ClientDataSet1"_qs);
    back.setIndexFieldNames(u"PROVIDER_ID"_qs);
    makeSet(back);
    back.Append(); // discarded by loading
    back.FieldByName(u"PROVIDER_ID").setAsString(u"V00"_qs);
    const DraftStamp loaded = LoadFromFile(back, path);
    QCOMPARE(loaded, draftStamp(path));
    QVERIFY(loaded.exists);
    QCOMPARE(back.State(), DataSetState::Browse);
    QCOMPARE(back.RecordCount(), 3);
    QCOMPARE(back.IndexFieldNames(), u"PROVIDER_ID"_qs);
    back.First();
    QCOMPARE(back.FieldByName(u"PROVIDER_ID").AsString(), u"V01"_qs);
    QVERIFY(!back.Fields(1).ReadOnly());

    // A second save replaces the first; the set is unchanged by saving.
    rs.First();
    rs.Delete();
    SaveToFile(rs, path);
    LoadFromFile(back, path);
    QCOMPARE(rowsOf(back), (QStringList{u"0001|V01||~|~|0|False|~||"_qs, u"~|V03|~|~|~|~|~|~|~|~"_qs}));
    QCOMPARE(rs.RecordCount(), 2);

    // An XML data packet is taken too.
    writeFile(path, writeXmlPacket(rs));
    LoadFromFile(back, path);
    QCOMPARE(back.RecordCount(), 2);
}

void TestDraftFile::loadFileRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    const QByteArray draft = encodeDraft(rs);
    QTest::newRow("missing") << u"missing.cds"_qs << QByteArray() << u"No such file or directory"_qs;
    QTest::newRow("empty") << u"empty.cds"_qs << QByteArray("") << u"Not a draft file."_qs;
    QTest::newRow("foreign") << u"foreign.cds"_qs << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)
                             << u"Not a draft file."_qs;
    QTest::newRow("XML that is no packet") << u"other.cds"_qs << QByteArray("<html/>") << u"Not a draft file."_qs;
    QTest::newRow("truncated") << u"cut.cds"_qs << draft.left(draft.size() / 2) << u"The draft file is truncated."_qs;
    QTest::newRow("damaged") << u"bad.cds"_qs << QByteArray(draft).replace("V02", "V12")
                             << u"The draft file is damaged."_qs;
    QTest::newRow("a directory") << u"dir.cds"_qs << QByteArray() << QString();
}

void TestDraftFile::loadFileRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!bytes.isNull())
        writeFile(path, bytes);
    if (name == u"dir.cds"_qs)
        QVERIFY(QDir(dir.path()).mkdir(name));

    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    rs.Append();
    const QString message = failureOf([&] { LoadFromFile(rs, path); });
    QVERIFY2(message.startsWith(u"Cannot "_qs) && message.contains(u'"' + path + u"\". "_qs) &&
                 message.endsWith(reason),
             qPrintable(message));
    QVERIFY(!rs.Active());
    QCOMPARE(rs.fieldDefs().count(), 0);
}

// A draft of over a megabyte goes to its file in pieces of the writer's buffer, records cut
// across them: the file holds the very bytes of the whole draft and loads whole.
void TestDraftFile::largeDraftWrittenInPieces()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSet(rs);
    for (int i = 0; i < 10000; ++i)
        addRow(rs, {u"0001"_qs, u"V%1"_qs.arg(i, 5, 10, QChar(u'0')), QString(60 + i % 7, QChar(u'許')),
                    QString::number(i * 1.25)});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"202405.cds"_qs);
    SaveToFile(rs, path);
    const QByteArray written = readFile(path);
    QVERIFY(written.size() > 1024 * 1024);
    QCOMPARE(written, encodeDraft(rs));
    RecordSet back(u"ClientDataSet1"_qs);
    LoadFromFile(back, path);
    QCOMPARE(rowsOf(back), rowsOf(rs));
}

void TestDraftFile::failedSaveKeepsPreviousDraft_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("error");
    QTest::newRow("file size limit reached midway") << u"limit"_qs << EFBIG;
    QTest::newRow("disk full midway") << u"full"_qs << ENOSPC;
    QTest::newRow("read-only file system") << u"read-only mount"_qs << EROFS;
    QTest::newRow("directory not writable") << u"read-only"_qs << EACCES;
    QTest::newRow("draft marked read-only") << u"read-only draft"_qs << EACCES;
    QTest::newRow("directory missing") << u"missing"_qs << ENOENT;
    // Saves asked to keep the draft they replace, which cannot be kept.
    QTest::newRow("history folder not writable") << u"history not writable"_qs << EACCES;
    QTest::newRow("a file in the history folder's place") << u"history folder is a file"_qs << ENOTDIR;
}

void TestDraftFile::failedSaveKeepsPreviousDraft()
{
    // Each fault is set up in a child process, so that limits, mounts and a changed user stay
    // there; the child reports what the failed save said and what it left.
    QFETCH(QString, how);
    QFETCH(int, error);
    QTemporaryDir base;
    const QString dir = executableDir(base);
    QVERIFY(!dir.isEmpty());
    const QString path = dir + (how == u"missing"_qs ? u"/gone/202405.cds"_qs : u"/202405.cds"_qs);
    const SaveFault fault = saveWithFault(how, dir, path);
    if (fault.skipped)
        QSKIP(qPrintable(fault.message));
    if (how.startsWith(u"history"_qs))
        QCOMPARE(fault.message, u"暫存檔 \"%1\" 的前一版無法保留到 \"%2\"，暫存檔沒有變更。%3"_qs.arg(
                                    path, dir + u"/202405.history"_qs, qt_error_string(error)));
    else
        QCOMPARE(fault.message, u"Cannot create file \"%1\". %2"_qs.arg(path, qt_error_string(error)));
    QVERIFY(fault.previousIntact);
    QCOMPARE(fault.leftovers, QStringList());
    QCOMPARE(fault.loaded, how == u"missing"_qs ? -1 : 3);
    QVERIFY(draftVersions(path).empty());
}

void TestDraftFile::killedWhileSaving()
{
    // A save killed at any moment leaves the previous draft or the new one, each whole; the
    // temporary file a killed save leaves is never taken for the draft and goes with the next
    // save. ZELVO_CRASH_RUNS sets the number of kills (scripts/crashtest runs 1000).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TwoSheets sheets;
    QVERIFY(sheets.versions.isValid());
    RecordSet& first = sheets.first;
    const QByteArray& firstBytes = sheets.firstBytes;
    const QByteArray& secondBytes = sheets.secondBytes;
    const QString& firstPath = sheets.firstPath;
    const QString& secondPath = sheets.secondPath;
    const QString target = dir.filePath(u"202405.cds"_qs);
    SaveToFile(first, target);

    const quint32 seed = QRandomGenerator::global()->generate();
    std::mt19937 random(seed);
    const int runs =
        qEnvironmentVariableIsSet("ZELVO_CRASH_RUNS") ? qEnvironmentVariableIntValue("ZELVO_CRASH_RUNS") : 200;
    int endedFirst = 0;
    int endedSecond = 0;
    int leftTemporary = 0;
    for (int run = 0; run < runs; ++run) {
        const QString where = u"run %1 of %2, seed %3"_qs.arg(run + 1).arg(runs).arg(seed);
        int out = -1;
        const pid_t child = startDraftSaver(target, firstPath, secondPath, out);
        QVERIFY2(child > 0, qPrintable(where));
        QCOMPARE(readByte(out), 'R');
        // The first save, timed; the kill falls anywhere within the next two.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(readByte(out), '.');
        std::uniform_int_distribution<qint64> delayNs(0, 2 * timer.nsecsElapsed());
        const qint64 ns = delayNs(random);
        const timespec delay{time_t(ns / 1000000000), long(ns % 1000000000)};
        ::nanosleep(&delay, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(out);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(where));

        const QByteArray draft = readFile(target);
        QVERIFY2(draft == firstBytes || draft == secondBytes, qPrintable(where));
        ++(draft == firstBytes ? endedFirst : endedSecond);
        RecordSet back(u"ClientDataSet1"_qs);
        LoadFromFile(back, target);
        QCOMPARE(back.RecordCount(), draft == firstBytes ? 3 : 4);
        // Each save clears what the one before it left, so leftovers never pile up.
        const int temporaries = int(hiddenFiles(dir.path()).size());
        QVERIFY2(temporaries <= 1, qPrintable(where));
        leftTemporary += temporaries;
    }
    SaveToFile(first, target);
    QCOMPARE(hiddenFiles(dir.path()), QStringList());
    QCOMPARE(readFile(target), firstBytes);
    qInfo("%d kills: the draft was the first version %d times and the second %d times; %d kills left a "
          "temporary file behind",
          runs, endedFirst, endedSecond, leftTemporary);
    // Kills fell on both sides of the moment the new draft takes the old one's place.
    QVERIFY(runs < 20 || (endedFirst > 0 && endedSecond > 0));
}

void TestDraftFile::concurrentSavesTakeTurns()
{
    // Two processes (two windows) save the same month as fast as they can, each keeping the
    // previous versions: every save succeeds, whoever reads the draft meanwhile finds one of the
    // two sheets whole, and the history holds whole sheets only.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TwoSheets sheets;
    QVERIFY(sheets.versions.isValid());
    const QString target = dir.filePath(u"202405.cds"_qs);
    constexpr int kSaves = 150;
    constexpr int kKeep = 3;
    pid_t savers[2];
    pollfd outs[2];
    for (int i = 0; i < 2; ++i) {
        int out = -1;
        savers[i] = startDraftSaver(target, sheets.firstPath, sheets.secondPath, out, kSaves, kKeep);
        QVERIFY(savers[i] > 0);
        outs[i] = {out, POLLIN, 0};
    }
    int progress[2] = {0, 0};
    int reads = 0;
    QStringList seen;
    for (int open = 2; open > 0;) {
        if (::poll(outs, 2, 1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (outs[i].fd < 0 || outs[i].revents == 0)
                    continue;
                char buffer[256];
                const ssize_t n = ::read(outs[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    progress[i] += int(std::count(buffer, buffer + n, '.'));
                } else {
                    ::close(outs[i].fd);
                    outs[i].fd = -1;
                    --open;
                }
            }
        }
        const QByteArray draft = readFile(target);
        if (draft.isEmpty())
            continue;
        ++reads;
        QVERIFY2(draft == sheets.firstBytes || draft == sheets.secondBytes, qPrintable(u"read %1"_qs.arg(reads)));
    }
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        QCOMPARE(::waitpid(savers[i], &status, 0), savers[i]);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a save failed (its message is above)");
        QCOMPARE(progress[i], kSaves);
    }
    qInfo("%d reads of the draft while two processes saved it %d times each", reads, kSaves);
    const QByteArray draft = readFile(target);
    QVERIFY(draft == sheets.firstBytes || draft == sheets.secondBytes);
    const std::vector<DraftVersion> versions = draftVersions(target);
    QCOMPARE(int(versions.size()), kKeep);
    for (const DraftVersion& version : versions) {
        const QByteArray kept = readFile(version.path);
        QVERIFY2(kept == sheets.firstBytes || kept == sheets.secondBytes, qPrintable(version.path));
    }
    QCOMPARE(hiddenFiles(dir.path()), QStringList());
}

void TestDraftFile::changedDraftNotReplaced_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("saved by another window") << u"saved"_qs;
    QTest::newRow("first saved by another window") << u"created"_qs;
    QTest::newRow("removed") << u"removed"_qs;
    // The same size and modification time: only the file's identity tells.
    QTest::newRow("replaced by a copy of the same time") << u"copied"_qs;
}

void TestDraftFile::changedDraftNotReplaced()
{
    // A window saves with the stamp of the draft it last loaded or saved; when the draft changed
    // since, nothing is written or kept, and the failure carries the draft's stamp now, with
    // which the save then goes ahead.
    QFETCH(QString, change);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"202405.cds"_qs);
    TwoSheets sheets;
    QVERIFY(sheets.versions.isValid());
    DraftStamp seen = draftStamp(path);
    QVERIFY(!seen.exists);
    if (change != u"created"_qs) {
        seen = SaveToFile(sheets.first, path);
        QCOMPARE(seen, draftStamp(path));
        QVERIFY(seen.exists);
        QCOMPARE(seen.size, sheets.firstBytes.size());
        QCOMPARE(seen.modified, QFileInfo(path).lastModified());
    }
    if (change == u"saved"_qs || change == u"created"_qs) {
        SaveToFile(sheets.second, path);
    } else if (change == u"removed"_qs) {
        QVERIFY(QFile::remove(path));
    } else {
        const QString copy = dir.filePath(u"copy"_qs);
        QVERIFY(QFile::copy(path, copy));
        QVERIFY(setModified(copy, seen.modifiedNs / 1000000));
        QVERIFY(setModified(path, seen.modifiedNs / 1000000));
        seen = draftStamp(path);
        QVERIFY(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) == 0);
    }
    const DraftStamp now = draftStamp(path);
    QVERIFY(!(now == seen));
    const QByteArray before = readFile(path);

    RecordSet mine(u"ClientDataSet1"_qs);
    fillSet(mine);
    addRow(mine, {u"0001"_qs, u"V09"_qs});
    SaveOptions options;
    options.expected = &seen;
    options.keepVersions = 5;
    QString message = u"(no failure)"_qs;
    DraftStamp current;
    try {
        SaveToFile(mine, path, options);
    } catch (const DraftChanged& e) {
        message = e.message();
        current = e.current();
    }
    QCOMPARE(current, now);
    QCOMPARE(message, now.exists ? u"暫存檔 \"%1\" 已於 %2 被其他視窗變更，這次暫存沒有寫入。"_qs.arg(
                                       path, QFileInfo(path).lastModified().toString(u"yyyy/MM/dd HH:mm:ss"_qs))
                                 : u"暫存檔 \"%1\" 已被其他視窗移除，這次暫存沒有寫入。"_qs.arg(path));
    QCOMPARE(readFile(path), before);
    QCOMPARE(QFile::exists(path), now.exists);
    QCOMPARE(draftStamp(path), now);
    QVERIFY(draftVersions(path).empty());
    QCOMPARE(hiddenFiles(dir.path()), QStringList());

    // Saved again with the stamp now, as after the user chose to replace the other's draft.
    options.expected = &current;
    const DraftStamp written = SaveToFile(mine, path, options);
    QCOMPARE(readFile(path), encodeDraft(mine));
    QCOMPARE(written, draftStamp(path));
    QCOMPARE(int(draftVersions(path).size()), now.exists ? 1 : 0);
}

void TestDraftFile::historyKeepsPreviousVersions()
{
    // Five saves keeping three: the history holds the drafts the last three saves replaced,
    // byte for byte, named and timed by when each was saved; a restored version is saved back
    // as it was. Files of the folder that are no versions, and other months' histories, stay.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"202405.cds"_qs);
    const QString history = dir.filePath(u"202405.history"_qs);
    QCOMPARE(draftHistoryDir(path), history);
    QVERIFY(QDir().mkpath(dir.filePath(u"202406.history"_qs)));
    QVERIFY(QDir().mkpath(history));
    const QStringList foreign = {u"202406.history/20240501-100000-000.cds"_qs, u"202405.history/notes.txt"_qs,
                                 u"202405.history/20240501-100000-000.cds.bak"_qs,
                                 u"202405.history/2024050-100000-000.cds"_qs};
    for (const QString& name : foreign)
        writeFile(dir.filePath(name), "other");

    SaveOptions options;
    options.keepVersions = 3;
    const std::int64_t start = QDateTime(QDate(2024, 5, 31), QTime(23, 59, 58, 500), Qt::UTC).toMSecsSinceEpoch();
    QList<QByteArray> saved;
    QList<DraftStamp> stamps;
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    for (int i = 0; i < 5; ++i) {
        addRow(rs, {u"0001"_qs, u"V1%1"_qs.arg(i), u"許功蓋"_qs, QString::number(i * 100.5)});
        SaveToFile(rs, path, options);
        // Each save a second and some after the one before it, across the month's end in UTC.
        QVERIFY(setModified(path, start + i * 1001));
        saved << readFile(path);
        stamps << draftStamp(path);
    }
    const std::vector<DraftVersion> versions = draftVersions(path);
    QCOMPARE(int(versions.size()), 3);
    const QStringList names = {u"20240601-000001-503.cds"_qs, u"20240601-000000-502.cds"_qs,
                               u"20240531-235959-501.cds"_qs};
    for (int v = 0; v < 3; ++v) {
        const int was = 3 - v; // the draft the last save but v replaced
        QCOMPARE(versions[v].path, history + u'/' + names[v]);
        QCOMPARE(versions[v].time, QDateTime::fromMSecsSinceEpoch(start + was * 1001));
        QCOMPARE(versions[v].time, stamps[was].modified);
        QCOMPARE(readFile(versions[v].path), saved[was]);
        // Kept by a link to the replaced file, not a copy.
        struct stat kept;
        QVERIFY(::stat(QFile::encodeName(versions[v].path).constData(), &kept) == 0);
        QCOMPARE(std::uint64_t(kept.st_ino), stamps[was].inode);
    }
    for (const QString& name : foreign)
        QCOMPARE(readFile(dir.filePath(name)), QByteArray("other"));
    QCOMPARE(QDir(history).entryList(QDir::Files).size(), 3 + 3);

    // The oldest version kept brought back, keeping the draft it replaces.
    RecordSet restored(u"ClientDataSet1"_qs);
    LoadFromFile(restored, versions[2].path);
    SaveToFile(restored, path, options);
    QCOMPARE(readFile(path), saved[1]);
    const std::vector<DraftVersion> after = draftVersions(path);
    QCOMPARE(int(after.size()), 3);
    QCOMPARE(readFile(after[0].path), saved[4]);
    QCOMPARE(after[1].path, versions[0].path);
    QCOMPARE(after[2].path, versions[1].path);

    // Saves asked for no history keep none.
    const QString recovery = dir.filePath(u"recovery.cds"_qs);
    SaveToFile(rs, recovery);
    SaveToFile(rs, recovery);
    QVERIFY(!QFileInfo::exists(draftHistoryDir(recovery)));
    QVERIFY(draftVersions(recovery).empty());
}

void TestDraftFile::versionsOfOneMillisecond()
{
    // Drafts saved within the same millisecond (or on a file system with coarse times) are all
    // kept, the later after the earlier; a version kept with an older time than those already
    // there still stays, the oldest others giving way.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"202405.cds"_qs);
    const std::int64_t at = QDateTime(QDate(2024, 6, 3), QTime(9, 15, 0, 7), Qt::UTC).toMSecsSinceEpoch();
    SaveOptions options;
    options.keepVersions = 3;
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    QList<QByteArray> saved;
    for (int i = 0; i < 4; ++i) {
        addRow(rs, {u"0001"_qs, u"V2%1"_qs.arg(i)});
        SaveToFile(rs, path, options);
        QVERIFY(setModified(path, i < 3 ? at : at - 60000));
        saved << readFile(path);
    }
    addRow(rs, {u"0001"_qs, u"V30"_qs});
    SaveToFile(rs, path, options);
    const std::vector<DraftVersion> versions = draftVersions(path);
    QStringList names;
    QList<QByteArray> kept;
    for (const DraftVersion& version : versions) {
        names << QFileInfo(version.path).fileName();
        kept << readFile(version.path);
    }
    QCOMPARE(names, (QStringList{u"20240603-091500-007-3.cds"_qs, u"20240603-091500-007-2.cds"_qs,
                                 u"20240603-091400-007.cds"_qs}));
    QCOMPARE(kept, (QList<QByteArray>{saved[2], saved[1], saved[3]}));
}

void TestDraftFile::saveGoesAheadWithoutTheLock()
{
    // The lock only keeps saves apart: one that cannot open the lock file still saves.
    QTemporaryDir base;
    const QString dir = executableDir(base);
    QVERIFY(!dir.isEmpty());
    const SaveFault fault = saveWithFault(u"lock file unreadable"_qs, dir, dir + u"/202405.cds"_qs);
    if (fault.skipped)
        QSKIP(qPrintable(fault.message));
    QCOMPARE(fault.message, u"(no failure)"_qs);
    QCOMPARE(fault.leftovers, QStringList());
    QCOMPARE(fault.loaded, 2003);
}

QTEST_GUILESS_MAIN(TestDraftFile)
#include "TestDraftFile.moc"
