#include "DraftCodec.h"

#include "Failure.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include <QtEndian>

#include <libdeflate.h>

namespace platform {
namespace {

constexpr char kMagic[8] = {'\x89', 'Z', 'D', 'F', '\r', '\n', '\x1A', '\n'};
constexpr std::uint16_t kVersion = 2;
// Version 1 readers would take a file without its "ROWS" section for an empty sheet.
constexpr std::uint16_t kReadableFrom = 2;
constexpr std::size_t kHeaderSize = 20; // magic, version, readableFrom, payload length
constexpr std::size_t kCrcSize = 4;

constexpr std::uint32_t sectionTag(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
           std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}
constexpr std::uint32_t kFieldsTag = sectionTag("FLDS");
constexpr std::uint32_t kRowsTag = sectionTag("ROWS");
constexpr std::uint32_t kBlocksTag = sectionTag("BLKS");
// "BLKS" keeps records as they are in memory, whose offsets and numbers are little-endian on the
// machines the program is built for.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint8_t kRowMark = 'R';

enum ValueTag : std::uint8_t { NullValue = 0, BytesValue = 1, FloatValue = 2, IntValue = 3 };

constexpr std::uint8_t kRequiredFlag = 1;
constexpr std::uint8_t kReadOnlyFlag = 2;

// Type codes in the file, fixed for good whatever the order of FieldType.
struct TypeCode {
    FieldType type;
    std::uint8_t code;
};
constexpr TypeCode kTypeCodes[] = {
    {FieldType::String, 1},   {FieldType::Memo, 2},      {FieldType::Float, 3},      {FieldType::Currency, 4},
    {FieldType::FmtBcd, 5},   {FieldType::Bcd, 6},       {FieldType::Integer, 7},    {FieldType::SmallInt, 8},
    {FieldType::LargeInt, 9}, {FieldType::Word, 10},     {FieldType::Boolean, 11},   {FieldType::Date, 12},
    {FieldType::Time, 13},    {FieldType::DateTime, 14}, {FieldType::TimeStamp, 15}, {FieldType::Blob, 16},
    {FieldType::Unknown, 17},
};

struct KindCode {
    FieldKind kind;
    std::uint8_t code;
};
constexpr KindCode kKindCodes[] = {{FieldKind::Data, 0}, {FieldKind::Calculated, 1}, {FieldKind::Lookup, 2}};

// The draft's check sum: the CRC-32 of zlib, PNG and gzip. libdeflate folds 16 bytes at a time
// with carry-less multiplication where the processor has it (1.4 ms for an 11 MB draft, zlib's
// table-driven one 3.2 ms).
// running is the check sum of the bytes before, 0 at the start.
std::uint32_t draftCrc(std::uint32_t running, const char* data, std::size_t size)
{
    return ::libdeflate_crc32(running, data, size);
}

[[noreturn]] void failTruncated()
{
    throw Failure(u"The draft file is truncated."_qs);
}

[[noreturn]] void failDamaged()
{
    throw Failure(u"The draft file is damaged."_qs);
}

// ---------------------------------------------------------------- little-endian bytes

class ByteWriter {
public:
    void u8(std::uint8_t v) { m_out.push_back(char(v)); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void i32(std::int32_t v) { put(std::uint32_t(v), 4); }
    void raw(std::string_view bytes) { m_out.append(bytes.data(), qsizetype(bytes.size())); }
    void bytes(std::string_view b)
    {
        if (b.size() > UINT32_MAX)
            throw Failure(u"A value is too large for a draft file."_qs);
        u32(std::uint32_t(b.size()));
        raw(b);
    }
    void text(const QString& s) { bytes(s.toStdString()); }

    // A section's header; its length is filled in by endSection.
    std::size_t beginSection(std::uint32_t tag)
    {
        u32(tag);
        u64(0);
        return std::size_t(m_out.size());
    }
    void endSection(std::size_t start) { patch(start - 8, std::size_t(m_out.size()) - start, 8); }
    std::size_t beginRecord()
    {
        u32(0);
        return std::size_t(m_out.size());
    }
    void endRecord(std::size_t start) { patch(start - 4, std::size_t(m_out.size()) - start, 4); }

    QByteArray& buffer() { return m_out; }
    // The value's low bytes written over those at at.
    void patch(std::size_t at, std::uint64_t v, int size)
    {
        for (int i = 0; i < size; ++i)
            m_out[qsizetype(at) + i] = char(v >> (8 * i));
    }

private:
    // The value's low bytes, least significant first, in one append.
    void put(std::uint64_t v, int size)
    {
        const std::uint64_t little = qToLittleEndian(v);
        m_out.append(reinterpret_cast<const char*>(&little), size);
    }

    QByteArray m_out;
};

// Reads within its bytes only: every length is checked against what is left before anything
// is taken or allocated.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : m_data(data) {}

    std::size_t remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos == m_data.size(); }

    std::uint8_t u8() { return std::uint8_t(take(1)[0]); }
    std::uint16_t u16() { return std::uint16_t(get(2)); }
    std::uint32_t u32() { return std::uint32_t(get(4)); }
    std::uint64_t u64() { return get(8); }
    std::int32_t i32() { return std::int32_t(std::uint32_t(get(4))); }
    std::int64_t i64() { return std::int64_t(get(8)); }
    double f64()
    {
        const std::uint64_t bits = get(8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    std::string_view take(std::uint64_t n)
    {
        if (n > remaining())
            failDamaged();
        const std::string_view out = m_data.substr(m_pos, std::size_t(n));
        m_pos += std::size_t(n);
        return out;
    }
    std::string_view bytes() { return take(u32()); }
    QString text()
    {
        const std::string_view b = bytes();
        return QString::fromUtf8(b.data(), qsizetype(b.size()));
    }

private:
    std::uint64_t get(int size)
    {
        const std::string_view b = take(std::uint64_t(size));
        std::uint64_t little = 0;
        std::memcpy(&little, b.data(), std::size_t(size)); // the low bytes on either byte order
        return qFromLittleEndian(little);
    }

    std::string_view m_data;
    std::size_t m_pos = 0;
};

// ---------------------------------------------------------------- sections

void writeFields(ByteWriter& w, const std::vector<FieldDef>& defs)
{
    const std::size_t section = w.beginSection(kFieldsTag);
    w.u32(std::uint32_t(defs.size()));
    for (const FieldDef& def : defs) {
        const std::size_t record = w.beginRecord();
        w.text(def.name);
        std::uint8_t code = 0;
        for (const TypeCode& t : kTypeCodes)
            if (t.type == def.type)
                code = t.code;
        w.u8(code);
        w.i32(def.size);
        w.i32(def.decimals);
        w.u8(std::uint8_t((def.required ? kRequiredFlag : 0) | (def.readOnly ? kReadOnlyFlag : 0)));
        w.text(def.subtype);
        std::uint8_t kind = 0;
        for (const KindCode& k : kKindCodes)
            if (k.kind == def.kind)
                kind = k.code;
        w.u8(kind);
        w.endRecord(record);
    }
    w.endSection(section);
}

std::vector<FieldDef> readFields(ByteReader& r)
{
    const std::uint32_t count = r.u32();
    if (count > r.remaining() / 4) // each record takes its length at least
        failDamaged();
    std::vector<FieldDef> defs;
    defs.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ByteReader record(r.bytes());
        FieldDef def;
        def.name = record.text();
        const std::uint8_t code = record.u8();
        const auto type = std::find_if(std::begin(kTypeCodes), std::end(kTypeCodes),
                                       [&](const TypeCode& t) { return t.code == code; });
        if (type == std::end(kTypeCodes))
            failDamaged();
        def.type = type->type;
        def.size = record.i32();
        def.decimals = record.i32();
        const std::uint8_t flags = record.u8();
        def.required = flags & kRequiredFlag;
        def.readOnly = flags & kReadOnlyFlag;
        def.subtype = record.text();
        const std::uint8_t kindCode = record.u8();
        const auto kind = std::find_if(std::begin(kKindCodes), std::end(kKindCodes),
                                       [&](const KindCode& k) { return k.code == kindCode; });
        if (kind == std::end(kKindCodes))
            failDamaged();
        def.kind = kind->kind;
        // Items a later version appends to the record are skipped.
        defs.push_back(std::move(def));
    }
    if (!r.atEnd())
        failDamaged();
    return defs;
}

void readBlocks(ByteReader& r, RecordSet::Loader& loader)
{
    const std::uint32_t count = r.u32();
    if (count > r.remaining()) // a format byte per record at least
        failDamaged();
    loader.reserve(count);
    const std::string_view blocks = r.take(r.remaining());
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t size = loader.addBlock(blocks.substr(at));
        if (size == 0)
            failDamaged();
        at += size;
    }
    if (at != blocks.size())
        failDamaged();
}

void readRows(ByteReader& r, RecordSet::Loader& loader)
{
    const std::uint32_t count = r.u32();
    const int fieldCount = loader.fieldCount();
    if (count > r.remaining() / (1 + std::size_t(fieldCount))) // a mark and a tag per value at least
        failDamaged();
    loader.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (r.u8() != kRowMark)
            failDamaged();
        for (int f = 0; f < fieldCount; ++f) {
            const StorageKind kind = loader.storage(f);
            switch (r.u8()) {
            case NullValue: loader.setNull(f); break;
            case BytesValue:
                if (kind != StorageKind::Text && kind != StorageKind::Bytes)
                    failDamaged();
                loader.setText(f, r.bytes());
                break;
            case FloatValue:
                if (kind != StorageKind::Float)
                    failDamaged();
                loader.setFloat(f, r.f64());
                break;
            case IntValue:
                if (kind != StorageKind::Int)
                    failDamaged();
                loader.setInt(f, r.i64());
                break;
            default: failDamaged();
            }
        }
        loader.endRow();
    }
    if (!r.atEnd())
        failDamaged();
}

} // namespace

void failNotDraft()
{
    throw Failure(u"Not a draft file."_qs);
}

RecordSet::Loader readDraft(QByteArrayView bytes)
{
    if (!looksLikeDraft(bytes))
        failNotDraft();
    const std::string_view data(bytes.data(), std::size_t(bytes.size()));
    if (data.size() < kHeaderSize + kCrcSize)
        failTruncated();
    ByteReader header(data.substr(sizeof kMagic, kHeaderSize - sizeof kMagic));
    const std::uint16_t version = header.u16();
    const std::uint16_t readableFrom = header.u16();
    const std::uint64_t payloadSize = header.u64();
    const std::size_t available = data.size() - kHeaderSize - kCrcSize;
    if (payloadSize > available)
        failTruncated();
    if (payloadSize < available)
        failDamaged();
    const std::size_t crcAt = data.size() - kCrcSize;
    ByteReader crcReader(data.substr(crcAt));
    if (crcReader.u32() != draftCrc(0, data.data(), crcAt))
        failDamaged();
    if (readableFrom > kVersion)
        throw DraftFromNewerVersion(u"The draft file was written by a newer version of the program "
                                    "(draft format %1, this version reads format %2)."_qs.arg(version)
                                        .arg(kVersion));

    ByteReader payload(data.substr(kHeaderSize, std::size_t(payloadSize)));
    std::optional<RecordSet::Loader> loader;
    bool rowsRead = false;
    while (!payload.atEnd()) {
        const std::uint32_t tag = payload.u32();
        ByteReader body(payload.take(payload.u64()));
        if (tag == kFieldsTag) {
            if (loader)
                failDamaged();
            loader.emplace(readFields(body));
        } else if (tag == kRowsTag || tag == kBlocksTag) {
            if (!loader || rowsRead)
                failDamaged();
            if (tag == kRowsTag)
                readRows(body, *loader);
            else
                readBlocks(body, *loader);
            rowsRead = true;
        }
        // Sections of a later version are skipped.
    }
    if (!loader)
        failDamaged();
    return std::move(*loader);
}

bool looksLikeDraft(QByteArrayView bytes)
{
    return bytes.size() >= qsizetype(sizeof kMagic) && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

void writeDraft(RecordSet& rs, const DraftSink& out)
{
    rs.CheckBrowseMode();
    std::vector<FieldDef> defs;
    for (int f = 0; f < rs.FieldCount(); ++f)
        defs.push_back(rs.Fields(f).def());
    const int rowCount = rs.RecordCount();
    const std::uint64_t blockBytes = rs.storedBytes();

    // The header, the fields and the head of the records' section: their lengths are known
    // before the first record goes out.
    ByteWriter head;
    head.raw(std::string_view(kMagic, sizeof kMagic));
    head.u16(kVersion);
    head.u16(kReadableFrom);
    head.u64(0); // payload length, filled in below
    writeFields(head, defs);
    head.u32(kBlocksTag);
    head.u64(4 + blockBytes);
    head.u32(std::uint32_t(rowCount));
    QByteArray& buffer = head.buffer();
    head.patch(kHeaderSize - 8, std::uint64_t(buffer.size()) - kHeaderSize + blockBytes, 8);

    // Then the records as stored, in the set's order, through one buffer.
    constexpr qsizetype kPiece = 256 * 1024;
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    buffer.reserve(kPiece);
    const auto flush = [&] {
        crc = draftCrc(crc, buffer.constData(), std::size_t(buffer.size()));
        out(buffer.constData(), std::size_t(buffer.size()));
        buffer.resize(0);
    };
    for (int r = 0; r < rowCount; ++r) {
        const std::string_view block = rs.storedRow(r).block();
        if (buffer.size() + qsizetype(block.size()) > kPiece && !buffer.isEmpty())
            flush();
        buffer.append(block.data(), qsizetype(block.size()));
        written += block.size();
    }
    // The lengths above said what the records take; a set whose records said otherwise would
    // give a damaged draft, so nothing of it is kept.
    if (written != blockBytes)
        throw Failure(u"The records of %1 could not be written whole."_qs.arg(rs.Name()));
    flush();
    head.u32(crc); // into the buffer the flush emptied
    out(buffer.constData(), std::size_t(buffer.size()));
}

QByteArray encodeDraft(RecordSet& rs)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(4096 + rs.storedBytes())); // the records and room for the rest
    writeDraft(rs, [&](const char* data, std::size_t size) { bytes.append(data, qsizetype(size)); });
    return bytes;
}

void decodeDraft(RecordSet& rs, QByteArrayView bytes)
{
    rs.Close();
    rs.fieldDefs().clear();
    RecordSet::Loader loader = readDraft(bytes);
    rs.Load(std::move(loader));
}

} // namespace platform
