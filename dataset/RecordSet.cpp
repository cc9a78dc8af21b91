#include "RecordSet.h"

#include "Cp950.h"
#include "Failure.h"
#include "NumberFormat.h"
#include "SameName.h"

#include <QList>
#include <QSet>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <numeric>

namespace platform {

namespace {

// Record blocks: see encodeRow.
constexpr std::uint8_t kNarrow = 0, kWide = 1;
constexpr std::uint32_t kNullBit = 0x80000000u;
constexpr std::uint32_t kOffsetMask = 0x7fffffffu;
constexpr std::uint16_t kNarrowNullBit = 0x8000u;
constexpr std::uint16_t kNarrowOffsetMask = 0x7fffu;

// Chunks of the record store: small ones first, so that a small set stays small.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 0x10000; // offsets in a chunk take 16 bits

// Empties a container and gives its storage back.
template <typename C>
void release(C& c)
{
    C().swap(c);
}

bool isNumber(StorageKind kind)
{
    return kind == StorageKind::Float || kind == StorageKind::Int;
}

// Values compared are mostly short: compared here rather than through a library call.
bool sameBytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

std::size_t hashOf(std::string_view bytes)
{
    return std::hash<std::string_view>{}(bytes);
}

// The text cut to maxBytes of code page 950 into out, when the part kept is ASCII (a byte a
// character in both encodings); false otherwise, out then undefined.
bool assignAsciiCut(std::string& out, QStringView text, std::size_t maxBytes)
{
    const std::size_t n = std::min(std::size_t(text.size()), maxBytes);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = text[qsizetype(i)].unicode();
        if (c >= 0x80)
            return false;
        out[i] = char(c);
    }
    return true;
}

// Text in UTF-8 into out, keeping out's storage; text with a lone surrogate as Qt writes it.
void assignUtf8(std::string& out, QStringView text)
{
    const qsizetype n = text.size();
    out.resize(std::size_t(n));
    qsizetype i = 0;
    for (; i < n && text[i].unicode() < 0x80; ++i)
        out[std::size_t(i)] = char(text[i].unicode());
    if (i == n)
        return;
    out.resize(std::size_t(i + (n - i) * 3)); // a unit takes 3 bytes at most, a pair 4
    char* o = out.data() + i;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (!QChar::isSurrogate(c)) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t u = QChar::surrogateToUcs4(c, text[++i].unicode());
            *o++ = char(0xF0 | (u >> 18));
            *o++ = char(0x80 | ((u >> 12) & 0x3F));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        } else {
            const QByteArray utf8 = text.toUtf8();
            out.assign(utf8.constData(), std::size_t(utf8.size()));
            return;
        }
    }
    out.resize(std::size_t(o - out.data()));
}

QString listIndexError(int index)
{
    return QStringLiteral("List index out of bounds (%1)").arg(index);
}

std::vector<QStringView> splitFieldList(const QString& list)
{
    std::vector<QStringView> out;
    for (QStringView part : QStringView(list).split(u';')) {
        part = part.trimmed();
        if (!part.isEmpty())
            out.push_back(part);
    }
    return out;
}

bool parseInteger(QStringView text, std::int64_t& value)
{
    const QString trimmed = text.trimmed().toString();
    bool ok = false;
    value = trimmed.toLongLong(&ok);
    return ok;
}

} // namespace

StorageKind storageKindOf(FieldType type)
{
    switch (type) {
    case FieldType::Float:
    case FieldType::Currency:
        return StorageKind::Float;
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::LargeInt:
    case FieldType::Word:
    case FieldType::Boolean:
        return StorageKind::Int;
    case FieldType::Blob:
        return StorageKind::Bytes;
    default:
        return StorageKind::Text;
    }
}

// ---------------------------------------------------------------- FieldDefs, IndexDefs

void FieldDefs::add(const QString& name, FieldType type, int size)
{
    FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    m_defs.push_back(std::move(def));
}

int IndexDefs::indexOf(QStringView name) const
{
    for (std::size_t i = 0; i < m_defs.size(); ++i)
        if (QStringView(m_defs[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

const IndexDef* IndexDefs::find(QStringView name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &m_defs[std::size_t(i)];
}

void IndexDefs::add(IndexDef def)
{
    if (indexOf(def.name) >= 0)
        throw Failure(QStringLiteral("Duplicate name '%1' in IndexDefs").arg(def.name));
    m_defs.push_back(std::move(def));
    ++m_revision;
}

// ---------------------------------------------------------------- Field

Field::Field(RecordSet* set, int index, FieldDef def)
    : m_set(set), m_index(index), m_def(std::move(def)), m_storage(storageKindOf(m_def.type)),
      m_readOnly(m_def.readOnly)
{
}

bool Field::IsNull() const
{
    if (const CellValue* cell = m_set->bufferCell(m_index))
        return cell->kind == CellValue::Kind::Null;
    const std::uint8_t* data = m_set->currentData();
    return !data || m_set->storedNull(data, m_index);
}

std::string_view Field::asUtf8() const
{
    if (const CellValue* cell = m_set->bufferCell(m_index))
        return cell->kind == CellValue::Kind::Text ? std::string_view(cell->text) : std::string_view();
    const std::uint8_t* data = m_set->currentData();
    if (!data || m_set->storedNull(data, m_index) || m_storage == StorageKind::Float ||
        m_storage == StorageKind::Int)
        return {};
    return m_set->storedBytes(data, m_index);
}

double Field::AsFloat() const
{
    if (IsNull())
        return 0;
    switch (m_storage) {
    case StorageKind::Float: {
        if (const CellValue* cell = m_set->bufferCell(m_index))
            return cell->f;
        double v;
        std::memcpy(&v, m_set->storedBytes(m_set->currentData(), m_index).data(), sizeof v);
        return v;
    }
    case StorageKind::Int:
        return double(AsInteger());
    default: {
        double v = 0;
        return parseNumber(asUtf8(), v) ? v : 0.0;
    }
    }
}

std::int64_t Field::AsInteger() const
{
    if (IsNull())
        return 0;
    switch (m_storage) {
    case StorageKind::Int: {
        if (const CellValue* cell = m_set->bufferCell(m_index))
            return cell->i;
        std::int64_t v;
        std::memcpy(&v, m_set->storedBytes(m_set->currentData(), m_index).data(), sizeof v);
        return v;
    }
    case StorageKind::Float:
        return std::int64_t(AsFloat());
    default: {
        std::int64_t v = 0;
        return parseInteger(AsString(), v) ? v : 0;
    }
    }
}

QString Field::AsString() const
{
    if (IsNull())
        return {};
    switch (m_storage) {
    case StorageKind::Float:
        return formatGeneral(AsFloat());
    case StorageKind::Int:
        if (m_def.type == FieldType::Boolean)
            return AsInteger() ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(AsInteger());
    case StorageKind::Bytes: {
        const std::string_view b = asUtf8();
        return QString::fromLatin1(b.data(), qsizetype(b.size()));
    }
    case StorageKind::Text: {
        const std::string_view t = asUtf8();
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    }
    }
    return {};
}

void Field::checkWritable() const
{
    if (!m_set->Active())
        m_set->failClosed();
    if (m_readOnly)
        throw Failure(QStringLiteral("Field '%1' cannot be modified").arg(DisplayLabel()));
    if (m_set->State() != DataSetState::Edit && m_set->State() != DataSetState::Insert)
        throw Failure(m_set->Name() + QStringLiteral(": Dataset not in edit or insert mode"));
}

void Field::setAsString(QStringView text)
{
    checkWritable();
    switch (m_storage) {
    case StorageKind::Float: {
        if (text.trimmed().isEmpty())
            return Clear();
        double v = 0;
        if (!parseNumber(text, v))
            throw Failure(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        return setAsFloat(v);
    }
    case StorageKind::Int: {
        if (text.trimmed().isEmpty())
            return Clear();
        if (m_def.type == FieldType::Boolean) {
            if (text.compare(u"true", Qt::CaseInsensitive) == 0)
                return setAsInteger(1);
            if (text.compare(u"false", Qt::CaseInsensitive) == 0)
                return setAsInteger(0);
            throw Failure(QStringLiteral("'%1' is not a valid boolean value").arg(text));
        }
        std::int64_t v = 0;
        if (!parseInteger(text, v))
            throw Failure(QStringLiteral("'%1' is not a valid integer value").arg(text));
        return setAsInteger(v);
    }
    case StorageKind::Bytes:
        return setUtf8(text.toLatin1().toStdString());
    case StorageKind::Text: {
        CellValue& cell = m_set->writableCell(m_index);
        cell.kind = CellValue::Kind::Text;
        // Text of n units takes 2n code page 950 bytes at most, ASCII text n bytes.
        const bool mayBeCut = m_def.type == FieldType::String && m_def.size > 0 && text.size() * 2 > m_def.size;
        if (!mayBeCut)
            assignUtf8(cell.text, text);
        else if (!assignAsciiCut(cell.text, text, std::size_t(m_def.size)))
            assignUtf8(cell.text, cp950::cutToBytes(text, m_def.size));
        m_set->cellWritten();
        return;
    }
    }
}

void Field::setUtf8(std::string_view utf8)
{
    checkWritable();
    if (m_storage == StorageKind::Float || m_storage == StorageKind::Int)
        return setAsString(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Text;
    cell.text.assign(utf8);
    m_set->cellWritten();
}

void Field::setAsFloat(double value)
{
    checkWritable();
    if (m_storage == StorageKind::Text || m_storage == StorageKind::Bytes)
        return setAsString(formatGeneral(value));
    if (m_storage == StorageKind::Int)
        return setAsInteger(std::int64_t(value));
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Float;
    cell.f = value;
    m_set->cellWritten();
}

void Field::setAsInteger(std::int64_t value)
{
    checkWritable();
    if (m_storage == StorageKind::Float)
        return setAsFloat(double(value));
    if (m_storage != StorageKind::Int)
        return setAsString(QString::number(value));
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Int;
    cell.i = value;
    m_set->cellWritten();
}

void Field::Clear()
{
    checkWritable();
    CellValue& cell = m_set->writableCell(m_index);
    cell.kind = CellValue::Kind::Null;
    cell.text.clear();
    m_set->cellWritten();
}

// ---------------------------------------------------------------- RecordSet: storage

RecordSet::RecordSet(QString name) : m_name(std::move(name)) {}

RecordSet::~RecordSet() = default;

namespace {

// The end offset and null mark of a field in a block.
inline std::uint32_t blockWord(const std::uint8_t* data, std::size_t field, bool& null)
{
    if (data[0] == kNarrow) {
        std::uint16_t word;
        std::memcpy(&word, data + 1 + field * 2, 2);
        null = word & kNarrowNullBit;
        return word & kNarrowOffsetMask;
    }
    std::uint32_t word;
    std::memcpy(&word, data + 1 + field * 4, 4);
    null = word & kNullBit;
    return word & kOffsetMask;
}

// A number's 8 bytes as encodeRow writes them.
void putNumber(std::uint8_t* out, StorageKind kind, const CellValue& c, bool null)
{
    if (kind == StorageKind::Float) {
        const double x = null ? 0.0 : c.kind == CellValue::Kind::Int ? double(c.i) : c.f;
        std::memcpy(out, &x, 8);
    } else {
        const std::int64_t x = null ? 0 : c.kind == CellValue::Kind::Float ? std::int64_t(c.f) : c.i;
        std::memcpy(out, &x, 8);
    }
}

// An edited record whose text is as it was: numbers keep their place, so the block is the base
// with its numbers written over. False when a text value changed.
bool patchNumbers(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds,
                  std::vector<std::uint8_t>& block, const std::uint8_t* loaded, const std::uint8_t* base)
{
    const std::size_t n = kinds.size();
    const std::size_t width = base[0] == kNarrow ? 2 : 4;
    const auto* payload = base + 1 + n * width;
    std::uint32_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool null;
        const std::uint32_t end = blockWord(base, i, null);
        if (loaded[i] && !isNumber(kinds[i])) {
            const CellValue& c = cells[i];
            if ((c.kind == CellValue::Kind::Null) != null ||
                (!null && std::string_view(reinterpret_cast<const char*>(payload) + begin, end - begin) != c.text))
                return false;
        }
        begin = end;
    }
    block.assign(base, payload + begin);
    std::uint8_t* out = block.data() + 1 + n * width;
    begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool null;
        const std::uint32_t end = blockWord(base, i, null);
        if (loaded[i] && isNumber(kinds[i])) {
            const CellValue& c = cells[i];
            const bool nowNull = c.kind == CellValue::Kind::Null;
            putNumber(out + begin, kinds[i], c, nowNull);
            if (width == 2) {
                const auto word = std::uint16_t(end | (nowNull ? kNarrowNullBit : 0));
                std::memcpy(block.data() + 1 + i * 2, &word, 2);
            } else {
                const std::uint32_t word = end | (nowNull ? kNullBit : 0);
                std::memcpy(block.data() + 1 + i * 4, &word, 4);
            }
        }
        begin = end;
    }
    return true;
}

// A record of the cells alone: a new record, or one a loader made. A field whose loaded flag is 0
// is null.
void encodeNew(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds,
               std::vector<std::uint8_t>& block, const std::uint8_t* loaded)
{
    const std::size_t n = kinds.size();
    const auto isNull = [&](std::size_t i) { return (loaded && !loaded[i]) || cells[i].kind == CellValue::Kind::Null; };
    std::size_t payload = 0;
    for (std::size_t i = 0; i < n; ++i)
        payload += isNumber(kinds[i]) ? 8 : isNull(i) ? 0 : cells[i].text.size();
    if (payload > kOffsetMask)
        throw Failure(QStringLiteral("Record too large"));
    const bool wide = payload > kNarrowOffsetMask;
    const std::size_t width = wide ? 4 : 2;
    block.resize(1 + n * width + payload);
    block[0] = wide ? kWide : kNarrow;
    std::uint8_t* table = block.data() + 1;
    std::uint8_t* out = table + n * width;
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool null = isNull(i);
        if (isNumber(kinds[i])) {
            putNumber(out + end, kinds[i], cells[i], null);
            end += 8;
        } else if (!null) {
            const std::string& text = cells[i].text;
            if (!text.empty())
                std::memcpy(out + end, text.data(), text.size());
            end += std::uint32_t(text.size());
        }
        if (wide) {
            const std::uint32_t word = end | (null ? kNullBit : 0);
            std::memcpy(table + i * 4, &word, 4);
        } else {
            const auto word = std::uint16_t(end | (null ? kNarrowNullBit : 0));
            std::memcpy(table + i * 2, &word, 2);
        }
    }
}

} // namespace

// A stored record is one block: a format byte, a table of end offsets (the top bit marks null),
// then the values back to back: 8 bytes for numbers, null ones too (so that a number written
// later fits in place), the UTF-8 bytes of text. The offsets take 2 bytes each while the values
// take less than 32 KB, 4 bytes each beyond.
void RecordSet::encodeRow(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds,
                          std::vector<std::uint8_t>& block, const std::uint8_t* loaded, const std::uint8_t* base)
{
    if (!base)
        return encodeNew(cells, kinds, block, loaded);
    if (loaded && !kinds.empty() && patchNumbers(cells, kinds, block, loaded, base))
        return;
    // An edited record: each field's value first, from its cell or from the base (null or not,
    // and its bytes), then the block.
    struct Value {
        bool null;
        bool fromBase;
        std::string_view bytes;
    };
    const std::size_t n = kinds.size();
    Value small[32];
    std::vector<Value> large(n > 32 ? n : 0);
    Value* values = n > 32 ? large.data() : small;
    const std::size_t baseWidth = base[0] == kNarrow ? 2 : 4;
    const char* basePayload = reinterpret_cast<const char*>(base + 1 + n * baseWidth);
    std::uint32_t baseBegin = 0;
    std::size_t payload = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Value& v = values[i];
        bool baseNull;
        const std::uint32_t baseEnd = blockWord(base, i, baseNull);
        if (!loaded || loaded[i]) {
            v.null = cells[i].kind == CellValue::Kind::Null;
            v.fromBase = false;
            v.bytes = cells[i].text;
        } else {
            v.null = baseNull;
            v.fromBase = true;
            v.bytes = std::string_view(basePayload + baseBegin, baseEnd - baseBegin);
        }
        baseBegin = baseEnd;
        if (isNumber(kinds[i]))
            payload += 8;
        else if (!v.null)
            payload += v.bytes.size();
    }
    if (payload > kOffsetMask)
        throw Failure(QStringLiteral("Record too large"));
    const bool wide = payload > kNarrowOffsetMask;
    const std::size_t width = wide ? 4 : 2;
    block.resize(1 + n * width + payload);
    block[0] = wide ? kWide : kNarrow;
    std::uint8_t* table = block.data() + 1;
    std::uint8_t* out = table + n * width;
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Value& v = values[i];
        const CellValue& c = cells[i];
        if (isNumber(kinds[i])) {
            if (v.fromBase && !v.null)
                std::memcpy(out + end, v.bytes.data(), 8);
            else if (v.fromBase)
                std::memset(out + end, 0, 8);
            else
                putNumber(out + end, kinds[i], c, v.null);
            end += 8;
        } else if (!v.null) {
            if (!v.bytes.empty())
                std::memcpy(out + end, v.bytes.data(), v.bytes.size());
            end += std::uint32_t(v.bytes.size());
        }
        if (wide) {
            const std::uint32_t word = end | (v.null ? kNullBit : 0);
            std::memcpy(table + i * 4, &word, 4);
        } else {
            const auto word = std::uint16_t(end | (v.null ? kNarrowNullBit : 0));
            std::memcpy(table + i * 2, &word, 2);
        }
    }
}

bool RecordSet::storedNull(const std::uint8_t* data, int field) const
{
    bool null;
    blockWord(data, std::size_t(field), null);
    return null;
}

std::string_view RecordSet::storedBytes(const std::uint8_t* data, int field) const
{
    bool null;
    const std::uint32_t end = blockWord(data, std::size_t(field), null);
    const std::uint32_t begin = field > 0 ? blockWord(data, std::size_t(field) - 1, null) : 0;
    const std::size_t width = data[0] == kNarrow ? 2 : 4;
    const auto* payload = reinterpret_cast<const char*>(data + 1 + m_kinds.size() * width);
    return std::string_view(payload + begin, end - begin);
}

// The edit buffer for a new record (no base) or for editing the stored block base; its cells
// keep their storage.
void RecordSet::resetBuffer(const std::uint8_t* base)
{
    if (m_buffer.size() != m_kinds.size())
        m_buffer.assign(m_kinds.size(), CellValue{});
    m_loaded.assign(m_kinds.size(), 0);
    if (base)
        m_bufferBase.assign(base, base + m_records.blockSize(base));
    else
        m_bufferBase.clear();
}

void RecordSet::loadCell(int field) const
{
    CellValue& c = m_buffer[std::size_t(field)];
    m_loaded[std::size_t(field)] = 1;
    if (m_bufferBase.empty() || storedNull(m_bufferBase.data(), field)) {
        c.kind = CellValue::Kind::Null;
        return;
    }
    const std::string_view b = storedBytes(m_bufferBase.data(), field);
    switch (m_kinds[std::size_t(field)]) {
    case StorageKind::Float:
        c.kind = CellValue::Kind::Float;
        std::memcpy(&c.f, b.data(), 8);
        break;
    case StorageKind::Int:
        c.kind = CellValue::Kind::Int;
        std::memcpy(&c.i, b.data(), 8);
        break;
    default:
        c.kind = CellValue::Kind::Text;
        c.text.assign(b);
    }
}

// ---------------------------------------------------------------- RecordStore

std::size_t RecordSet::RecordStore::blockSize(const std::uint8_t* block) const
{
    if (m_fieldCount == 0)
        return 1;
    bool null;
    const std::size_t width = block[0] == kNarrow ? 2 : 4;
    return 1 + m_fieldCount * width + blockWord(block, m_fieldCount - 1, null);
}

std::uint32_t RecordSet::RecordStore::place(const std::uint8_t* block, std::size_t size)
{
    if (m_chunks.empty() || m_chunkUsed + size > m_chunkSize) {
        if (m_chunks.size() >= 0xFFFF)
            throw Failure(QStringLiteral("Record set too large"));
        // A block larger than a chunk has a chunk of its own.
        m_chunkSize = std::max(size, std::min(kLargestChunk, std::max(kFirstChunk, m_chunkSize * 2)));
        m_chunks.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[m_chunkSize]));
        m_chunkUsed = 0;
    }
    const auto ref = std::uint32_t((m_chunks.size() - 1) << 16 | m_chunkUsed);
    std::memcpy(m_chunks.back().get() + m_chunkUsed, block, size);
    m_chunkUsed += size;
    m_live += size;
    return ref;
}

std::uint32_t RecordSet::RecordStore::add(const std::vector<std::uint8_t>& block)
{
    const std::uint32_t ref = place(block.data(), block.size());
    m_refs.push_back(ref);
    return std::uint32_t(m_refs.size() - 1);
}

void RecordSet::RecordStore::replace(std::uint32_t slot, const std::vector<std::uint8_t>& block)
{
    std::uint8_t* old = const_cast<std::uint8_t*>(get(slot));
    const std::size_t oldSize = blockSize(old);
    if (block.size() <= oldSize) {
        std::memcpy(old, block.data(), block.size());
        m_live -= oldSize - block.size();
        m_dead += oldSize - block.size();
    } else {
        m_refs[slot] = place(block.data(), block.size());
        m_live -= oldSize;
        m_dead += oldSize;
    }
    if (m_dead > m_live && m_dead > kLargestChunk)
        compact();
}

void RecordSet::RecordStore::remove(std::uint32_t slot)
{
    const std::size_t size = blockSize(get(slot));
    m_refs[slot] = kNone;
    m_live -= size;
    m_dead += size;
    if (m_dead > m_live && m_dead > kLargestChunk)
        compact();
}

void RecordSet::RecordStore::compact()
{
    std::vector<std::unique_ptr<std::uint8_t[]>> old;
    old.swap(m_chunks);
    const std::vector<std::uint32_t> oldRefs = m_refs;
    m_chunkUsed = m_chunkSize = 0;
    m_live = m_dead = 0;
    for (std::size_t slot = 0; slot < m_refs.size(); ++slot) {
        const std::uint32_t ref = oldRefs[slot];
        if (ref == kNone)
            continue;
        const std::uint8_t* block = old[ref >> 16].get() + (ref & 0xFFFF);
        m_refs[slot] = place(block, blockSize(block));
    }
}

void RecordSet::RecordStore::shrink()
{
    if (m_refs.capacity() > m_refs.size() + m_refs.size() / 8)
        m_refs.shrink_to_fit();
}

void RecordSet::RecordStore::clear()
{
    release(m_chunks);
    release(m_refs);
    m_chunkUsed = m_chunkSize = 0;
    m_live = m_dead = 0;
}

// ---------------------------------------------------------------- LocateIndex

void RecordSet::LocateIndex::reset(std::size_t expected)
{
    m_table.assign(std::max<std::size_t>(16, expected + expected / 2), 0);
    m_count = 0;
}

void RecordSet::LocateIndex::clear()
{
    release(m_table);
    m_count = 0;
}

std::size_t RecordSet::LocateIndex::bucket(std::size_t hash) const
{
    return std::size_t((unsigned __int128)(hash) * m_table.size() >> 64);
}

bool RecordSet::LocateIndex::add(std::uint32_t slot, std::size_t hash)
{
    if ((m_count + 1) * 5 > m_table.size() * 4)
        return false;
    std::size_t i = bucket(hash);
    while (m_table[i] != 0)
        if (++i == m_table.size())
            i = 0;
    m_table[i] = std::uint64_t(hash) << 32 | (std::uint64_t(slot) + 1);
    ++m_count;
    return true;
}

template <typename F>
void RecordSet::LocateIndex::forEachCandidate(std::size_t hash, F&& f) const
{
    if (m_table.empty())
        return;
    const auto tag = std::uint32_t(hash);
    for (std::size_t i = bucket(hash); m_table[i] != 0;) {
        const std::uint64_t entry = m_table[i];
        if (std::uint32_t(entry >> 32) == tag)
            f(std::uint32_t(entry) - 1);
        if (++i == m_table.size())
            i = 0;
    }
}

const CellValue* RecordSet::bufferCell(int field) const
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return nullptr;
    if (!m_loaded[std::size_t(field)])
        loadCell(field);
    return &m_buffer[std::size_t(field)];
}

// Writers set the whole value, so the cell is not loaded first.
CellValue& RecordSet::writableCell(int field)
{
    m_modified = true;
    m_loaded[std::size_t(field)] = 1;
    return m_buffer[std::size_t(field)];
}

void RecordSet::cellWritten()
{
    notifyRowChanged(m_state == DataSetState::Insert ? m_insertRow : m_pos);
}

const std::uint8_t* RecordSet::currentData() const
{
    if (m_pos < 0 || m_pos >= int(m_order.size()))
        return nullptr;
    return m_records.get(m_order[std::size_t(m_pos)]);
}

// ---------------------------------------------------------------- life cycle

void RecordSet::failClosed() const
{
    throw Failure(m_name + QStringLiteral(": Cannot perform this operation on a closed dataset"));
}

void RecordSet::CheckActive() const
{
    if (!Active())
        failClosed();
}

void RecordSet::createFields(const std::vector<FieldDef>& defs)
{
    m_fields.clear();
    m_kinds.clear();
    m_records = RecordStore(defs.size());
    invalidateSortKeys();
    for (std::size_t i = 0; i < defs.size(); ++i) {
        m_fields.push_back(std::unique_ptr<Field>(new Field(this, int(i), defs[i])));
        m_kinds.push_back(storageKindOf(defs[i].type));
    }
    // Each name folded code point by code point with simple case folding, which is how
    // sameName compares them: two names are the same exactly when their folded forms are.
    QSet<QString> folded;
    folded.reserve(qsizetype(defs.size()));
    m_namesUnique = true;
    for (std::size_t i = 0; i < defs.size() && m_namesUnique; ++i) {
        QString key;
        key.reserve(defs[i].name.size());
        for (const char32_t c : QStringView(defs[i].name).toUcs4())
            key += QChar::fromUcs4(QChar::toCaseFolded(c));
        const qsizetype before = folded.size();
        folded.insert(key);
        m_namesUnique = folded.size() > before;
    }
    m_nextLookup = 0;
    m_lookups.fill(NameLookup());
}

void RecordSet::Close()
{
    ++m_changeCount;
    m_state = DataSetState::Inactive;
    m_fields.clear();
    m_kinds.clear();
    m_records.clear();
    release(m_order);
    m_buffer.clear();
    m_loaded.clear();
    release(m_bufferBase);
    release(m_block);
    m_modified = false;
    m_insertRow = -1;
    m_pos = -1;
    m_eof = true;
    invalidateLocate();
    invalidateRanks();
    release(m_rank);
    invalidateSortKeys();
    notifyReset();
}

void RecordSet::CreateDataSet()
{
    Close();
    createFields(m_fieldDefs.list());
    m_state = DataSetState::Browse;
    notifyReset();
}

void RecordSet::Load(Loader&& loader)
{
    Close();
    m_fieldDefs.clear();
    for (const FieldDef& def : loader.m_defs)
        m_fieldDefs.add(def);
    createFields(loader.m_defs);
    m_records = std::move(loader.m_rows);
    m_state = DataSetState::Browse;
    applySort();
    m_pos = m_order.empty() ? -1 : 0;
    m_eof = m_order.empty();
    notifyReset();
}

Field& RecordSet::Fields(int i)
{
    if (i < 0 || i >= int(m_fields.size()))
        throw Failure(listIndexError(i));
    return *m_fields[std::size_t(i)];
}

Field* RecordSet::FindField(QStringView name)
{
    // Callers mostly pass the same few names, written once in the program: a name at the
    // address of one found before is that field again, once it is seen to be the same name.
    for (const NameLookup& seen : m_lookups)
        if (seen.data == name.data() && seen.size == name.size() && seen.field < m_fields.size() &&
            sameName(m_fields[seen.field]->FieldName(), name))
            return m_fields[seen.field].get();
    Field* found = searchField(name);
    if (found) {
        m_lookups[m_nextLookupSlot] = {name.data(), name.size(), std::size_t(found->Index())};
        m_nextLookupSlot = (m_nextLookupSlot + 1) % m_lookups.size();
    }
    return found;
}

Field* RecordSet::searchField(QStringView name)
{
    // Callers look fields up in the same order again and again, so with unique names the search
    // starts after the field found last; otherwise the first field of the name counts.
    const std::size_t n = m_fields.size();
    std::size_t i = m_namesUnique && m_nextLookup < n ? m_nextLookup : 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (sameName(m_fields[i]->FieldName(), name)) {
            m_nextLookup = i + 1;
            return m_fields[i].get();
        }
        if (++i == n)
            i = 0;
    }
    return nullptr;
}

Field& RecordSet::FieldByName(QStringView name)
{
    if (Field* f = FindField(name))
        return *f;
    throw Failure(m_name + QStringLiteral(": Field '%1' not found").arg(name));
}

// ---------------------------------------------------------------- editing

void RecordSet::Append()
{
    CheckActive();
    CheckBrowseMode();
    resetBuffer(nullptr);
    notifyRowAboutToBeInserted(int(m_order.size()));
    m_state = DataSetState::Insert;
    m_modified = false;
    m_insertRow = int(m_order.size());
    m_pos = m_insertRow;
    m_eof = false;
    notifyRowInserted(m_insertRow);
    notifyCurrent();
}

void RecordSet::Edit()
{
    CheckActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    if (m_order.empty())
        return Append();
    if (m_pos < 0)
        m_pos = 0;
    resetBuffer(currentData());
    m_state = DataSetState::Edit;
    m_modified = false;
}

void RecordSet::CheckBrowseMode()
{
    CheckActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    if (m_modified)
        Post();
    else
        Cancel();
}

void RecordSet::Post()
{
    CheckActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    if (BeforePost)
        BeforePost(*this);
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return; // the event cancelled the record itself

    encodeRow(m_buffer, m_kinds, m_block, m_loaded.data(), m_bufferBase.empty() ? nullptr : m_bufferBase.data());
    ++m_changeCount;
    const std::vector<SortKey>& keys = sortKeys();
    const auto after = [&](std::uint32_t a, std::uint32_t b) {
        return rowLess(keys, m_records.get(a), m_records.get(b));
    };

    if (m_state == DataSetState::Insert) {
        const std::uint32_t slot = m_records.add(m_block);
        const std::uint8_t* data = m_records.get(slot);
        int row = m_insertRow;
        if (!keys.empty())
            row = int(std::upper_bound(m_order.begin(), m_order.end(), slot, after) - m_order.begin());
        m_order.insert(m_order.begin() + row, slot);
        if (m_locateValid) {
            // Null values are not in the hash; any other value goes in.
            const int f = m_locateField;
            if (!storedNull(data, f) && !m_locateIndex.add(slot, hashOf(storedBytes(data, f))))
                invalidateLocate();
        }
        if (m_ranksValid && row == int(m_order.size()) - 1) {
            m_rank.resize(m_records.slotCount());
            m_rank[slot] = std::uint32_t(row);
        } else {
            invalidateRanks();
        }
        const int shownAt = m_insertRow;
        m_state = DataSetState::Browse;
        m_insertRow = -1;
        m_modified = false;
        m_pos = row;
        if (row == shownAt)
            notifyRowChanged(row);
        else
            notifyReset();
        notifyCurrent();
        return;
    }

    // Edit: replace the stored block, and move the record when a sort key changed.
    const std::uint32_t slot = m_order[std::size_t(m_pos)];
    const std::uint8_t* before = m_records.get(slot);
    const std::uint8_t* changed = m_block.data();
    if (m_locateValid) {
        const int f = m_locateField;
        if (storedNull(before, f) != storedNull(changed, f) || !sameBytes(storedBytes(before, f), storedBytes(changed, f)))
            invalidateLocate();
    }
    const bool move = !keys.empty() && keyFieldsChanged(keys, before, changed);
    m_records.replace(slot, m_block); // blocks read before may have moved
    m_state = DataSetState::Browse;
    m_modified = false;
    if (move) {
        m_order.erase(m_order.begin() + m_pos);
        const auto it = std::upper_bound(m_order.begin(), m_order.end(), slot, after);
        m_pos = int(it - m_order.begin());
        m_order.insert(it, slot);
        invalidateRanks();
        notifyReset();
        notifyCurrent();
    } else {
        notifyRowChanged(m_pos);
    }
}

void RecordSet::Cancel()
{
    CheckActive();
    if (m_state == DataSetState::Insert) {
        const int row = m_insertRow;
        notifyRowAboutToBeRemoved(row);
        m_state = DataSetState::Browse;
        m_insertRow = -1;
        m_modified = false;
        m_pos = std::min(row, int(m_order.size()) - 1);
        m_eof = m_order.empty();
        notifyRowRemoved(row);
        notifyCurrent();
    } else if (m_state == DataSetState::Edit) {
        m_state = DataSetState::Browse;
        m_modified = false;
        notifyRowChanged(m_pos);
    }
}

void RecordSet::Delete()
{
    CheckActive();
    if (m_state == DataSetState::Insert)
        return Cancel();
    if (m_state == DataSetState::Edit)
        Cancel();
    if (m_order.empty() || m_pos < 0)
        throw Failure(m_name + QStringLiteral(": Cannot perform this operation on an empty dataset"));
    const std::uint32_t slot = m_order[std::size_t(m_pos)];
    const int row = m_pos;
    ++m_changeCount;
    notifyRowAboutToBeRemoved(row);
    m_order.erase(m_order.begin() + row);
    m_records.remove(slot);
    invalidateLocate();
    invalidateRanks();
    m_pos = std::min(row, int(m_order.size()) - 1);
    m_eof = m_order.empty();
    notifyRowRemoved(row);
    notifyCurrent();
}

// ---------------------------------------------------------------- navigation

void RecordSet::First()
{
    CheckBrowseMode();
    m_pos = m_order.empty() ? -1 : 0;
    m_eof = m_order.empty();
    notifyCurrent();
}

// Records are walked in the current order, which is seldom the order they lie in memory: the
// records some rows ahead are fetched while the current one is worked on.
void RecordSet::prefetchAhead(std::size_t row) const
{
    constexpr std::size_t kAhead = 8;
    if (row + 2 * kAhead < m_order.size())
        m_records.prefetchRef(m_order[row + 2 * kAhead]);
    if (row + kAhead < m_order.size())
        m_records.prefetch(m_order[row + kAhead]);
}

void RecordSet::Next()
{
    CheckBrowseMode();
    if (m_pos + 1 < int(m_order.size())) {
        ++m_pos;
        m_eof = false;
        prefetchAhead(std::size_t(m_pos));
    } else {
        m_eof = true;
    }
    notifyCurrent();
}

void RecordSet::MoveTo(int row)
{
    CheckBrowseMode();
    if (m_order.empty())
        return;
    m_pos = std::clamp(row, 0, int(m_order.size()) - 1);
    m_eof = false;
    notifyCurrent();
}

std::vector<RecordSet::Bookmark> RecordSet::Bookmarks()
{
    CheckBrowseMode();
    return m_order;
}

void RecordSet::GotoBookmark(Bookmark bookmark)
{
    CheckBrowseMode();
    if (bookmark >= m_records.slotCount() || !m_records.get(bookmark))
        throw Failure(m_name + QStringLiteral(": Record not found"));
    // The record is most often where it was or one row on; ranks are kept while no post moves
    // a record, and otherwise a search of the order is cheaper than building them again.
    int row = -1;
    if (m_pos >= 0 && m_pos < int(m_order.size()) && m_order[std::size_t(m_pos)] == bookmark)
        row = m_pos;
    else if (m_pos + 1 < int(m_order.size()) && m_order[std::size_t(m_pos + 1)] == bookmark)
        row = m_pos + 1;
    else if (m_ranksValid && bookmark < m_rank.size() && m_rank[bookmark] < m_order.size() &&
             m_order[m_rank[bookmark]] == bookmark)
        row = int(m_rank[bookmark]);
    else
        row = int(std::find(m_order.begin(), m_order.end(), bookmark) - m_order.begin());
    if (row >= int(m_order.size()))
        throw Failure(m_name + QStringLiteral(": Record not found"));
    m_pos = row;
    m_eof = false;
    notifyCurrent();
}

int RecordSet::RecordCount() const
{
    CheckActive();
    return int(m_order.size());
}

void RecordSet::invalidateLocate()
{
    m_locateValid = false;
    m_locateIndex.clear();
}

void RecordSet::buildLocateIndex(int field)
{
    // Every stored record, taken in the order they lie in memory.
    m_locateIndex.reset(m_order.size());
    for (std::uint32_t slot = 0; slot < m_records.slotCount(); ++slot) {
        const std::uint8_t* data = m_records.get(slot);
        if (data && !storedNull(data, field))
            m_locateIndex.add(slot, hashOf(storedBytes(data, field)));
    }
    m_locateField = field;
    m_locateValid = true;
}

bool RecordSet::Locate(QStringView fieldName, QStringView value)
{
    CheckBrowseMode();
    Field& field = FieldByName(fieldName);
    const int f = field.Index();
    const StorageKind kind = m_kinds[std::size_t(f)];

    if (kind != StorageKind::Text) {
        // Numbers compare by their text; a scan is fine for these rare look-ups.
        for (std::size_t row = 0; row < m_order.size(); ++row) {
            m_pos = int(row);
            if (!field.IsNull() && field.AsString() == value) {
                m_eof = false;
                notifyCurrent();
                return true;
            }
        }
        m_pos = m_order.empty() ? -1 : 0;
        return false;
    }

    if (!m_locateValid || m_locateField != f)
        buildLocateIndex(f);
    if (!m_ranksValid) {
        m_rank.assign(m_records.slotCount(), 0);
        for (std::size_t row = 0; row < m_order.size(); ++row)
            m_rank[m_order[row]] = std::uint32_t(row);
        m_ranksValid = true;
    }
    std::string key;
    assignUtf8(key, value);
    std::uint32_t best = UINT32_MAX;
    m_locateIndex.forEachCandidate(hashOf(key), [&](std::uint32_t slot) {
        // The record and its rank are fetched from memory together rather than one by one.
        __builtin_prefetch(&m_rank[slot]);
        if (sameBytes(storedBytes(m_records.get(slot), f), key) && m_rank[slot] < best)
            best = m_rank[slot];
    });
    if (best == UINT32_MAX)
        return false;
    m_pos = int(best);
    m_eof = false;
    notifyCurrent();
    return true;
}

// ---------------------------------------------------------------- sorting

const std::vector<RecordSet::SortKey>& RecordSet::sortKeys() const
{
    if (!m_sortKeysValid || m_sortKeysRevision != m_indexDefs.revision()) {
        m_sortKeys = parseSortKeys();
        m_sortKeysValid = true;
        m_sortKeysRevision = m_indexDefs.revision();
    }
    return m_sortKeys;
}

std::vector<RecordSet::SortKey> RecordSet::parseSortKeys() const
{
    std::vector<SortKey> keys;
    auto fieldIndex = [&](QStringView name) {
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (QStringView(m_fields[i]->FieldName()).compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    };
    if (!m_indexFieldNames.isEmpty()) {
        for (QStringView name : splitFieldList(m_indexFieldNames))
            if (const int i = fieldIndex(name); i >= 0)
                keys.push_back({i, false});
    } else if (!m_indexName.isEmpty()) {
        if (const IndexDef* def = m_indexDefs.find(m_indexName)) {
            const auto desc = splitFieldList(def->descFields);
            for (QStringView name : splitFieldList(def->fields)) {
                const int i = fieldIndex(name);
                if (i < 0)
                    continue;
                const bool d = std::any_of(desc.begin(), desc.end(), [&](QStringView n) {
                    return n.compare(name, Qt::CaseInsensitive) == 0;
                });
                keys.push_back({i, d});
            }
        }
    }
    return keys;
}

int RecordSet::compareField(int field, const std::uint8_t* a, const std::uint8_t* b) const
{
    const bool na = storedNull(a, field), nb = storedNull(b, field);
    if (na || nb)
        return int(nb) - int(na); // null sorts first
    const std::string_view va = storedBytes(a, field), vb = storedBytes(b, field);
    switch (m_kinds[std::size_t(field)]) {
    case StorageKind::Float: {
        double x, y;
        std::memcpy(&x, va.data(), 8);
        std::memcpy(&y, vb.data(), 8);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case StorageKind::Int: {
        std::int64_t x, y;
        std::memcpy(&x, va.data(), 8);
        std::memcpy(&y, vb.data(), 8);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default:
        return va.compare(vb);
    }
}

bool RecordSet::rowLess(const std::vector<SortKey>& keys, const std::uint8_t* a,
                        const std::uint8_t* b) const
{
    for (const SortKey& k : keys) {
        const int c = compareField(k.field, a, b);
        if (c != 0)
            return k.descending ? c > 0 : c < 0;
    }
    return false;
}

bool RecordSet::keyFieldsChanged(const std::vector<SortKey>& keys, const std::uint8_t* before,
                                 const std::uint8_t* after) const
{
    return std::any_of(keys.begin(), keys.end(),
                       [&](const SortKey& k) { return compareField(k.field, before, after) != 0; });
}

// Sorts by one text or byte field: its values taken out of the records once, each with its
// first 8 bytes as a number, so that most comparisons compare two numbers. Null values come
// first ascending and last descending, equal ones stay in slot order: the order rowLess gives.
bool RecordSet::sortByTextKey(const SortKey& key)
{
    struct Entry {
        std::uint64_t prefix; // the first 8 bytes, big-endian, zeros after a shorter value
        const char* data;
        std::uint32_t size;
        std::uint32_t slot;
    };
    std::vector<Entry> values;
    std::vector<std::uint32_t> nulls;
    values.reserve(m_order.size());
    for (std::uint32_t slot : m_order) {
        const std::uint8_t* data = m_records.get(slot);
        if (storedNull(data, key.field)) {
            nulls.push_back(slot);
            continue;
        }
        const std::string_view v = storedBytes(data, key.field);
        if (v.size() > UINT32_MAX)
            return false;
        std::uint64_t prefix = 0;
        for (std::size_t i = 0; i < 8; ++i)
            prefix = prefix << 8 | (i < v.size() ? std::uint8_t(v[i]) : 0);
        values.push_back({prefix, v.data(), std::uint32_t(v.size()), slot});
    }
    // By the first 8 bytes: a stable radix sort, a byte at a time from the last, passing over
    // bytes all values share.
    const std::size_t n = values.size();
    const auto radixKey = [&](const Entry& e) { return key.descending ? ~e.prefix : e.prefix; };
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (const Entry& e : values)
        for (std::size_t b = 0; b < 8; ++b)
            ++counts[b][(radixKey(e) >> (8 * b)) & 0xFF];
    std::vector<Entry> spare(n);
    for (std::size_t b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& count = counts[b];
        if (std::any_of(count.begin(), count.end(), [&](std::uint32_t c) { return c == n; }))
            continue;
        std::uint32_t at = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t here = c;
            c = at;
            at += here;
        }
        for (const Entry& e : values)
            spare[count[(radixKey(e) >> (8 * b)) & 0xFF]++] = e;
        values.swap(spare);
    }
    // Values alike in their first 8 bytes: by all their bytes, keeping their order where equal.
    const auto less = [](const Entry& a, const Entry& b) {
        return std::string_view(a.data, a.size) < std::string_view(b.data, b.size);
    };
    for (std::size_t first = 0; first < n;) {
        std::size_t last = first + 1;
        bool longer = values[first].size > 8;
        while (last < n && values[last].prefix == values[first].prefix) {
            longer = longer || values[last].size > 8 || values[last].size != values[first].size;
            ++last;
        }
        if (longer) {
            if (key.descending)
                std::stable_sort(values.begin() + first, values.begin() + last,
                                 [&](const Entry& a, const Entry& b) { return less(b, a); });
            else
                std::stable_sort(values.begin() + first, values.begin() + last, less);
        }
        first = last;
    }
    auto out = m_order.begin();
    if (!key.descending)
        out = std::copy(nulls.begin(), nulls.end(), out);
    for (const Entry& e : values)
        *out++ = e.slot;
    if (key.descending)
        std::copy(nulls.begin(), nulls.end(), out);
    return true;
}

void RecordSet::applySort()
{
    std::vector<std::uint32_t> order;
    order.reserve(m_records.slotCount());
    for (std::uint32_t slot = 0; slot < m_records.slotCount(); ++slot)
        if (m_records.get(slot))
            order.push_back(slot);
    m_order = std::move(order);
    m_records.shrink();
    const std::vector<SortKey>& keys = sortKeys();
    const bool byText = keys.size() == 1 && (m_kinds[std::size_t(keys[0].field)] == StorageKind::Text ||
                                             m_kinds[std::size_t(keys[0].field)] == StorageKind::Bytes);
    if (!keys.empty() && !(byText && sortByTextKey(keys[0])))
        std::stable_sort(m_order.begin(), m_order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return rowLess(keys, m_records.get(a), m_records.get(b));
        });
    invalidateRanks();
}

void RecordSet::setIndexFieldNames(const QString& fields)
{
    if (Active()) {
        for (QStringView name : splitFieldList(fields))
            FieldByName(name);
        CheckBrowseMode();
    }
    m_indexFieldNames = fields;
    m_indexName.clear();
    invalidateSortKeys();
    if (!Active())
        return;
    const std::uint32_t current = currentData() ? m_order[std::size_t(m_pos)] : UINT32_MAX;
    applySort();
    if (current != UINT32_MAX)
        m_pos = int(std::find(m_order.begin(), m_order.end(), current) - m_order.begin());
    notifyReset();
    notifyCurrent();
}

void RecordSet::setIndexName(const QString& name)
{
    if (Active()) {
        if (!name.isEmpty() && !m_indexDefs.find(name))
            throw Failure(m_name + QStringLiteral(": Index '%1' not found").arg(name));
        CheckBrowseMode();
    }
    m_indexName = name;
    m_indexFieldNames.clear();
    invalidateSortKeys();
    if (!Active())
        return;
    const std::uint32_t current = currentData() ? m_order[std::size_t(m_pos)] : UINT32_MAX;
    applySort();
    if (current != UINT32_MAX)
        m_pos = int(std::find(m_order.begin(), m_order.end(), current) - m_order.begin());
    notifyReset();
    notifyCurrent();
}

// ---------------------------------------------------------------- rows for writers

RecordSet::RowView RecordSet::storedRow(int row) const
{
    RowView view;
    view.m_set = this;
    view.m_data = m_records.get(m_order.at(std::size_t(row)));
    prefetchAhead(std::size_t(row));
    return view;
}

bool RecordSet::RowView::isNull(int field) const
{
    return m_set->storedNull(m_data, field);
}

std::string_view RecordSet::RowView::bytes(int field) const
{
    return m_set->storedBytes(m_data, field);
}

double RecordSet::RowView::asFloat(int field) const
{
    double v;
    std::memcpy(&v, bytes(field).data(), 8);
    return v;
}

std::int64_t RecordSet::RowView::asInt(int field) const
{
    std::int64_t v;
    std::memcpy(&v, bytes(field).data(), 8);
    return v;
}

QString RecordSet::cellText(int row, int field) const
{
    if (field < 0 || field >= int(m_kinds.size()) || row < 0 || row >= rowCount())
        return {};
    if (row == m_pos && (m_state == DataSetState::Edit || m_state == DataSetState::Insert))
        return m_fields[std::size_t(field)]->AsString();
    const std::uint8_t* data = m_records.get(m_order[std::size_t(row)]);
    if (storedNull(data, field))
        return {};
    const std::string_view b = storedBytes(data, field);
    const FieldType type = m_fields[std::size_t(field)]->DataType();
    switch (m_kinds[std::size_t(field)]) {
    case StorageKind::Float: {
        double v;
        std::memcpy(&v, b.data(), 8);
        return formatGeneral(v);
    }
    case StorageKind::Int: {
        std::int64_t v;
        std::memcpy(&v, b.data(), 8);
        if (type == FieldType::Boolean)
            return v ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(v);
    }
    case StorageKind::Bytes:
        return QString::fromLatin1(b.data(), qsizetype(b.size()));
    case StorageKind::Text:
        return QString::fromUtf8(b.data(), qsizetype(b.size()));
    }
    return {};
}

// ---------------------------------------------------------------- Loader

RecordSet::Loader::Loader(std::vector<FieldDef> defs) : m_defs(std::move(defs)), m_rows(m_defs.size())
{
    for (const FieldDef& d : m_defs)
        m_kinds.push_back(storageKindOf(d.type));
    m_row.assign(m_defs.size(), CellValue{});
}

void RecordSet::Loader::setNull(int field)
{
    m_row[std::size_t(field)].kind = CellValue::Kind::Null;
}

void RecordSet::Loader::setText(int field, std::string_view utf8OrBytes)
{
    CellValue& c = m_row[std::size_t(field)];
    c.kind = CellValue::Kind::Text;
    c.text.assign(utf8OrBytes);
}

void RecordSet::Loader::setFloat(int field, double value)
{
    CellValue& c = m_row[std::size_t(field)];
    c.kind = CellValue::Kind::Float;
    c.f = value;
}

void RecordSet::Loader::setInt(int field, std::int64_t value)
{
    CellValue& c = m_row[std::size_t(field)];
    c.kind = CellValue::Kind::Int;
    c.i = value;
}

void RecordSet::Loader::endRow()
{
    RecordSet::encodeRow(m_row, m_kinds, m_block);
    m_rows.add(m_block);
    for (CellValue& c : m_row)
        c.kind = CellValue::Kind::Null;
}

// ---------------------------------------------------------------- observers

void RecordSet::DisableControls()
{
    ++m_disableCount;
}

void RecordSet::EnableControls()
{
    if (m_disableCount > 0 && --m_disableCount == 0 && m_pendingReset) {
        m_pendingReset = false;
        notifyReset();
        notifyCurrent();
    }
}

void RecordSet::addObserver(RecordSetObserver* observer)
{
    m_observers.push_back(observer);
}

void RecordSet::removeObserver(RecordSetObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// While bound controls are disabled every change collapses into one reset at EnableControls.
template <typename... Args>
void RecordSet::notify(void (RecordSetObserver::*event)(Args...), Args... args)
{
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    for (auto* o : m_observers)
        (o->*event)(args...);
}

void RecordSet::notifyReset()
{
    notify(&RecordSetObserver::recordSetReset);
}

void RecordSet::notifyRowChanged(int row)
{
    notify(&RecordSetObserver::rowChanged, row);
}

void RecordSet::notifyRowAboutToBeInserted(int row)
{
    notify(&RecordSetObserver::rowAboutToBeInserted, row);
}

void RecordSet::notifyRowAboutToBeRemoved(int row)
{
    notify(&RecordSetObserver::rowAboutToBeRemoved, row);
}

void RecordSet::notifyRowInserted(int row)
{
    notify(&RecordSetObserver::rowInserted, row);
}

void RecordSet::notifyRowRemoved(int row)
{
    notify(&RecordSetObserver::rowRemoved, row);
}

void RecordSet::notifyCurrent()
{
    notify(&RecordSetObserver::currentChanged, m_pos);
}

} // namespace platform
