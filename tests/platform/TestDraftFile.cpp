/*
 * Checks that a record set survives being turned into a draft and back, and that bytes which are
 * not a whole, undamaged draft are refused with a fixed message. A sample set of three records
 * goes through encodeDraft and decodeDraft in memory, then through SaveToFile and LoadFromFile in
 * a temporary directory. Damaged drafts are made by cutting or changing real ones; where the
 * checksum would hide the check under test, the header and checksum are recomputed first. The
 * tests share no state: each builds its own sets and directory, so they can run alone or in any
 * order.
 */
#include "DataPacket.h"
#include "DraftFile.h"
#include "Failure.h"
#include "RecordSet.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// Returns the message of the Failure that f throws, or a fixed marker when f returns normally, so
// one comparison covers both outcomes. Exceptions of other types pass through to the caller.
QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Failure& e) {
        return e.message();
    }
    return u"(no failure)"_qs;
}

// Every record as "value|value|...", null shown as "~".
QStringList rowsOf(RecordSet& rs)
{
    // Walks the set with its own cursor and leaves it at the end, so callers need First() before
    // they read fields again. Rows come in the order the set's index gives.
    QStringList out;
    for (rs.First(); !rs.Eof(); rs.Next()) {
        QStringList cells;
        for (int f = 0; f < rs.FieldCount(); ++f)
            cells << (rs.Fields(f).IsNull() ? u"~"_qs : rs.Fields(f).AsString());
        out << cells.join(u'|');
    }
    return out;
}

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
    // Starting from no definitions keeps the field positions fixed: addRow fills by position, and
    // Fields(0) below must be STORE_ID.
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
    // Lifts the lock on the live field, since addRow could not fill a read-only STORE_ID. A set
    // decoded from the draft gets its lock back from the definition, which roundTrip checks.
    rs.Fields(0).setReadOnly(false); // the definition stays read-only
}

// Appends and posts one record from texts in field order. "~" leaves a field null while an empty
// text sets it to empty, and fields past the end of the list stay null.
void addRow(RecordSet& rs, const QStringList& values)
{
    rs.Append();
    for (int f = 0; f < values.size(); ++f)
        if (values[f] != u"~"_qs)
            rs.Fields(f).setAsString(values[f]);
    rs.Post();
}

// The first record holds the hard values: text outside Latin, the lowest 64-bit integer, a line
// break and bytes with a leading zero. The second mixes empty and null, the third is nearly all
// null. Provider ids run V02, V01, V03, so any sort changes the order.
void fillSet(RecordSet& rs)
{
    makeSet(rs);
    addRow(rs, {u"0001"_qs, u"V02"_qs, u"許功蓋碁 € 😀"_qs, u"0.30000000000000004"_qs, u"12.50"_qs,
                u"-9223372036854775808"_qs, u"True"_qs, u"2024/05/31 13:45:56"_qs, u"行1\r\n行2"_qs,
                QString::fromLatin1("\x00\x01\xff", 3)});
    addRow(rs, {u"0001"_qs, u"V01"_qs, u""_qs, u"~"_qs, u"~"_qs, u"0"_qs, u"False"_qs, u"~"_qs,
                u""_qs, u""_qs});
    addRow(rs, {u"~"_qs, u"V03"_qs});
}

// Plain bitwise CRC-32, kept apart from the code under test so that rewritten can sign a changed
// draft on its own.
std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) {
        // Without the cast a char above 0x7F could be sign-extended and flip the upper 24 bits of
        // c as well.
        c ^= std::uint8_t(b);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// Overwrites size bytes at the given place, lowest byte first; the bytes must already exist. The
// value 7 in two bytes becomes 07 00.
void putLe(QByteArray& bytes, qsizetype at, std::uint64_t v, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(v >> (8 * i));
}

// A draft changed the way a later version of the program might write it: the header's
// versions set, optional bytes appended to the payload, and length and checksum made right.
QByteArray rewritten(QByteArray draft, int version, int readableFrom, const QByteArray& extra = {})
{
    // The last 4 bytes are the checksum. It comes off first so that extra lands at the end of the
    // payload.
    draft.chop(4);
    draft.append(extra);
    putLe(draft, 8, std::uint64_t(version), 2);
    putLe(draft, 10, std::uint64_t(readableFrom), 2);
    // The header takes 20 bytes: 8 of magic, 2 for the version, 2 for the oldest version able to
    // read the file, and 8 for the payload length. The checksum is off at this point, so what
    // follows byte 20 is all payload.
    putLe(draft, 12, std::uint64_t(draft.size() - 20), 8);
    // Taken after the header is patched, because the checksum covers header and payload alike.
    const std::uint32_t crc = crc32(draft);
    draft.append(4, '\0');
    putLe(draft, draft.size() - 4, crc, 4);
    return draft;
}

// A file that cannot be opened reads as empty, which makes the caller's comparison fail.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed, and so flushed, when it goes out of scope, so callers can load it at once.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Lists the names that begin with a dot, the form a save's temporary files take. QDir leaves such
// files out unless Hidden is asked for.
QStringList hiddenFiles(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(u"^\\."_qs));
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
    void dataPacketLoaderTakesDrafts();
    void saveAndLoadFile();
    void loadFileRefused_data();
    void loadFileRefused();
    void failedSaveKeepsPreviousDraft_data();
    void failedSaveKeepsPreviousDraft();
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
    // The source's live field was unlocked in makeSet, so this shows that the lock is restored
    // from the stored definition.
    QVERIFY(back.Fields(0).ReadOnly());
    QCOMPARE(rowsOf(back), rowsOf(rs));
    back.First();
    QCOMPARE(back.FieldByName(u"TAMT").AsFloat(), 0.1 + 0.2); // exact, not via text
    // The length is given because the value starts with a zero byte, which would end a plain C
    // string at once.
    QCOMPARE(back.FieldByName(u"PIC").asUtf8(), std::string_view("\x00\x01\xff", 3));
    back.Next();
    QVERIFY(!back.FieldByName(u"PROVIDER_NAME").IsNull()); // empty stays empty, not null
    QVERIFY(back.FieldByName(u"TAMT").IsNull());
}

void TestDraftFile::pendingRecordPostedFirst()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    makeSet(rs);
    // The handler proves that encoding posts the open record the normal way: the 7 it sets has to
    // turn up in the decoded draft.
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
    // The index is chosen before loading and rs has none, so the descending order below can come
    // from the receiving set alone.
    back.indexDefs().add(desc);
    back.setIndexName(u"DESC"_qs);
    decodeDraft(back, encodeDraft(rs));
    QStringList ids;
    for (back.First(); !back.Eof(); back.Next())
        ids << back.FieldByName(u"PROVIDER_ID").AsString();
    QCOMPARE(ids, (QStringList{u"V03"_qs, u"V02"_qs, u"V01"_qs}));
    QCOMPARE(back.IndexName(), u"DESC"_qs);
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
    // Expects the magic itself to contain CR LF, so that a copy with converted line ends is
    // already refused there and not reported as truncated or damaged.
    QTest::newRow("magic passed through a text-mode copy")
        << QByteArray(draft).replace("\r\n", "\n") << notDraft;
    // Exactly the 20 header bytes, announcing a payload that does not follow. Too few bytes count
    // as truncated, one too many as damaged.
    QTest::newRow("header only") << draft.left(20) << truncated;
    QTest::newRow("last byte missing") << draft.chopped(1) << truncated;
    QTest::newRow("byte appended") << draft + '\0' << damaged;
    QByteArray badChecksum = draft;
    badChecksum[badChecksum.size() - 1] = char(badChecksum.back() ^ 0x5A);
    // Appends a section header, a 4-byte tag and an 8-byte length, that announces 4294967295 bytes
    // with none behind it. Length and checksum are valid, so the section reader itself must refuse
    // it.
    QTest::newRow("checksum wrong") << badChecksum << damaged;
    QTest::newRow("section longer than the payload")
        << rewritten(draft, 1, 1, QByteArray("NOTE\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 12))
        << damaged;
    // Renames the real ROWS section so that it is passed over as unknown, then adds one of 4 bytes
    // holding just a count of 2147483647. The reader must not trust that count.
    QTest::newRow("row count beyond the data")
        << rewritten(QByteArray(draft).replace("ROWS", "ROWX"), 1, 1,
                     QByteArray("ROWS\x04\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\x7F", 16))
        << damaged;
    // Refused because of the second number: only programs from format 2 on may read it. Compare
    // laterVersionsStillRead, where format 7 is readable from 1.
    QTest::newRow("newer version")
        << rewritten(draft, 2, 2)
        << u"The draft file was written by a newer version of the program (draft format 2, this "
           "version reads format 1)."_qs;
}

void TestDraftFile::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    RecordSet rs(u"ClientDataSet1"_qs);
    // Starts from a filled set, so the checks below show that a failed load leaves it closed and
    // without definitions rather than with its old records.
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
    // Stops one short of the full size, since the whole draft would load.
    for (qsizetype n = 0; n < draft.size(); ++n) {
        QVERIFY2(failureOf([&] { decodeDraft(back, draft.left(n)); }) != u"(no failure)"_qs,
                 qPrintable(QStringLiteral("cut at %1").arg(n)));
        QVERIFY(!back.Active());
    }
    for (qsizetype i = 0; i < draft.size(); ++i) {
        // Flips the lowest and then the highest bit of each byte. Which check objects depends on
        // where the byte lies, so any message is accepted.
        for (char mask : {'\x01', '\x80'}) {
            QByteArray damaged = draft;
            damaged[i] = char(damaged[i] ^ mask);
            QVERIFY2(failureOf([&] { decodeDraft(back, damaged); }) != u"(no failure)"_qs,
                     qPrintable(QStringLiteral("byte %1").arg(i)));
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

void TestDraftFile::dataPacketLoaderTakesDrafts()
{
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    RecordSet back(u"CDS_USER"_qs);
    // The receiving set has another name, which must not matter.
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
    // Each name misses the pattern of dot, target, six characters and .tmp in one way: five
    // characters, another target, no leading dot, something after .tmp.
    const QStringList kept = {u".202405.cds.Ab12Z.tmp"_qs, u".202406.cds.Ab12Z9.tmp"_qs,
                              u"202405.cds.bak"_qs, u".202405.cds.Ab12Z9.tmp.x"_qs};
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
    // Three of the four kept names start with a dot.
    QCOMPARE(hiddenFiles(dir.path()).size(), 3); // no temporary file of its own left

    RecordSet back(u"ClientDataSet1"_qs);
    // Set before the load and expected to outlast it: the file begins with V02, yet V01 comes
    // first below.
    back.setIndexFieldNames(u"PROVIDER_ID"_qs);
    makeSet(back);
    back.Append(); // discarded by loading
    back.FieldByName(u"PROVIDER_ID").setAsString(u"V00"_qs);
    LoadFromFile(back, path);
    QCOMPARE(back.State(), DataSetState::Browse);
    QCOMPARE(back.RecordCount(), 3);
    QCOMPARE(back.IndexFieldNames(), u"PROVIDER_ID"_qs);
    back.First();
    QCOMPARE(back.FieldByName(u"PROVIDER_ID").AsString(), u"V01"_qs);
    QVERIFY(!back.Fields(1).ReadOnly());

    // A second save replaces the first; the set is unchanged by saving.
    rs.First();
    // Removes V02, the first record in entry order, leaving V01 and V03.
    rs.Delete();
    SaveToFile(rs, path);
    LoadFromFile(back, path);
    QCOMPARE(rowsOf(back),
             (QStringList{u"0001|V01||~|~|0|False|~||"_qs, u"~|V03|~|~|~|~|~|~|~|~"_qs}));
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
    QTest::newRow("missing") << u"missing.cds"_qs << QByteArray()
                             << u"No such file or directory"_qs;
    QTest::newRow("empty") << u"empty.cds"_qs << QByteArray("") << u"Not a draft file."_qs;
    QTest::newRow("foreign") << u"foreign.cds"_qs << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)
                             << u"Not a draft file."_qs;
    QTest::newRow("XML that is no packet")
        << u"other.cds"_qs << QByteArray("<html/>") << u"Not a draft file."_qs;
    QTest::newRow("truncated") << u"cut.cds"_qs << draft.left(draft.size() / 2)
                               << u"The draft file is truncated."_qs;
    // The replacement has the same length, so the sizes still agree and the checksum has to catch
    // it.
    QTest::newRow("damaged") << u"bad.cds"_qs << QByteArray(draft).replace("V02", "V12")
                             << u"The draft file is damaged."_qs;
    // No reason is fixed for a directory; the test then checks only the start of the message and
    // the path.
    QTest::newRow("a directory") << u"dir.cds"_qs << QByteArray() << QString();
}

void TestDraftFile::loadFileRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // Null bytes mean that no file is written, while an empty array still creates a file of length
    // zero.
    if (!bytes.isNull())
        writeFile(path, bytes);
    if (name == u"dir.cds"_qs)
        QVERIFY(QDir(dir.path()).mkdir(name));

    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    // Leaves a record open, so the refused load also has to cope with unposted input.
    rs.Append();
    const QString message = failureOf([&] { LoadFromFile(rs, path); });
    QVERIFY2(message.startsWith(u"Cannot "_qs) && message.contains(u'"' + path + u"\". "_qs) &&
                 message.endsWith(reason),
             qPrintable(message));
    QVERIFY(!rs.Active());
    QCOMPARE(rs.fieldDefs().count(), 0);
}

void TestDraftFile::failedSaveKeepsPreviousDraft_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("file size limit reached") << u"limit"_qs;
    QTest::newRow("directory missing") << u"missing"_qs;
    QTest::newRow("directory read-only") << u"read-only"_qs;
}

void TestDraftFile::failedSaveKeepsPreviousDraft()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QString path = dir.filePath(u"202405.cds"_qs);
    RecordSet rs(u"ClientDataSet1"_qs);
    fillSet(rs);
    SaveToFile(rs, path);
    const QByteArray previous = readFile(path);

    // A bigger sheet that does not fit.
    for (int i = 0; i < 2000; ++i) {
        rs.Append();
        rs.FieldByName(u"PROVIDER_ID").setAsString(QString::number(i));
        rs.FieldByName(u"PROVIDER_NAME").setAsString(u"許功蓋碁實業有限公司"_qs);
        rs.Post();
    }

    if (how == u"limit"_qs) {
        // A full disk, simulated in a child process whose file size limit ends the write.
        const QString expected =
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, qt_error_string(EFBIG));
        // The limit is set in a child because it applies to a whole process and, once lowered, an
        // ordinary user cannot raise it again.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Ignoring the signal makes the write fail with EFBIG; by default it would end the
            // process.
            std::signal(SIGXFSZ, SIG_IGN);
            // Room for the earlier draft and 100 bytes more, far too little for 2000 added
            // records.
            const rlim_t limit = rlim_t(previous.size() + 100);
            const rlimit rl{limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
            int code = 3;
            try {
                SaveToFile(rs, path);
                code = 1;
            } catch (const Failure& e) {
                code = e.message() == expected ? 0 : 2;
            }
            // Leaves without running destructors, which would delete the temporary directory the
            // parent still needs. The code tells the parent the result: 0 for the expected
            // message, 1 if the save went through, 2 for another message.
            _exit(code);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    } else if (how == u"missing"_qs) {
        path = dir.filePath(u"gone/202405.cds"_qs);
        QCOMPARE(
            failureOf([&] { SaveToFile(rs, path); }),
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, qt_error_string(ENOENT)));
        // The path now points into the missing directory, so the checks on the earlier draft below
        // do not apply.
        return;
    } else {
        if (geteuid() == 0)
            QSKIP("the superuser writes into read-only directories");
        // Without write permission no new file can be made in the directory, though the existing
        // draft itself stays writable. The save is expected to fail since it writes a temporary
        // file there first.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        const QString message = failureOf([&] { SaveToFile(rs, path); });
        // Restored before the comparison, because a failed QCOMPARE returns at once and the
        // directory could then not be cleaned up.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(
            message,
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, qt_error_string(EACCES)));
    }
    // Reached by the size limit and read-only cases: the earlier draft must be unchanged byte for
    // byte, with no temporary file beside it, and still load its three records.
    QCOMPARE(readFile(path), previous);
    QCOMPARE(hiddenFiles(dir.path()), QStringList());
    RecordSet back(u"ClientDataSet1"_qs);
    LoadFromFile(back, path);
    QCOMPARE(back.RecordCount(), 3);
}

QTEST_GUILESS_MAIN(TestDraftFile)
#include "TestDraftFile.moc"
