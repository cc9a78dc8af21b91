// Record blocks written: the one encoder every stored record goes through, whether new, loaded
// or edited.

#include "RecordBlock.h"

#include "Failure.h"
#include "Utf8.h"

namespace platform::block {

namespace {

// A number's 8 bytes, 0 for null.
void putNumber(std::uint8_t* out, StorageKind kind, const CellValue& c, bool null)
{
    // The field's storage decides the format, not the cell's kind, so an Int cell in a Float field
    // is converted. The other way round the fraction is cut off: 2.9 is stored as 2.
    if (kind == StorageKind::Float) {
        const double x = null ? 0.0 : c.kind == CellValue::Kind::Int ? double(c.i) : c.f;
        std::memcpy(out, &x, 8);
    } else {
        const std::int64_t x = null ? 0 : c.kind == CellValue::Kind::Float ? std::int64_t(c.f) : c.i;
        std::memcpy(out, &x, 8);
    }
}

// A field's value as a block takes it: from its cell or from the base (null or not, and its
// bytes).
struct Value {
    bool null;
    // Set when a number must still be converted from its cell; bytes are then not used for it.
    bool fromCell;
    std::string_view bytes;
};

// Every value from its cell, as records are loaded.
struct CellValues {
    const std::vector<CellValue>& cells;
    Value operator()(std::size_t i) const { return {cells[i].kind == CellValue::Kind::Null, true, cells[i].text}; }
};

// The values of a record being edited: the cells whose loaded flag is set, the rest from the
// base.
struct EditedValues {
    const std::vector<CellValue>& cells;
    const std::uint8_t* loaded;
    const std::uint8_t* base;
    const char* basePayload;
    Value operator()(std::size_t i) const
    {
        if (loaded[i])
            return {cells[i].kind == CellValue::Kind::Null, true, cells[i].text};
        // With no base, a field that was not loaded counts as null.
        if (!base)
            return {true, false, {}};
        bool null, before;
        const std::uint32_t end = word(base, i, null);
        // A value starts where the one before it ends. This holds after a null too, since a null
        // text repeats the running end; the flag read into before is not needed.
        const std::uint32_t begin = i > 0 ? word(base, i - 1, before) : 0;
        return {null, false, std::string_view(basePayload + begin, end - begin)};
    }
};

// The bytes the values take after the offsets.
template <typename Values>
std::size_t payloadOf(const std::vector<StorageKind>& kinds, const Values& valueOf)
{
    std::size_t payload = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Tested before null, because a null number still takes its 8 bytes. write must advance by
        // the same amounts, or it would run past the room sized from this sum.
        if (isNumber(kinds[i]))
            payload += 8;
        else if (const Value v = valueOf(i); !v.null)
            payload += v.bytes.size();
    }
    // An end offset must stay clear of the bit that marks null.
    if (payload > kOffsetMask)
        throw Failure(u"Record too large"_qs);
    return payload;
}

// Writes the block at block, which has room for the payload and its offsets.
template <typename Values>
void write(std::uint8_t* block, std::size_t payload, const std::vector<CellValue>& cells,
           const std::vector<StorageKind>& kinds, const Values& valueOf)
{
    const std::size_t n = kinds.size();
    // No end offset exceeds the payload, so its total alone decides whether 2-byte entries are
    // enough.
    const bool wide = payload > kNarrowOffsetMask;
    block[0] = wide ? kWide : kNarrow;
    std::uint8_t* table = block + 1;
    std::uint8_t* out = table + n * (wide ? 4 : 2);
    // The table holds where values end, not where they start. For text "ab", a null number and an
    // empty text the ends are 2, 10 and 10, with the null bit on the second.
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Value v = valueOf(i);
        if (isNumber(kinds[i])) {
            if (v.fromCell)
                putNumber(out + end, kinds[i], cells[i], v.null);
            else if (!v.null)
                std::memcpy(out + end, v.bytes.data(), 8);
            else
                std::memset(out + end, 0, 8);
            end += 8;
        } else if (!v.null) {
            // An empty view may have a null data pointer, which memcpy must not be given even for
            // 0 bytes.
            if (!v.bytes.empty())
                std::memcpy(out + end, v.bytes.data(), v.bytes.size());
            end += std::uint32_t(v.bytes.size());
        }
        if (wide) {
            // The null bit is what tells a null text from an empty one, as both add no bytes.
            const std::uint32_t entry = end | (v.null ? kNullBit : 0);
            std::memcpy(table + i * 4, &entry, 4);
        } else {
            const auto entry = std::uint16_t(end | (v.null ? kNarrowNullBit : 0));
            std::memcpy(table + i * 2, &entry, 2);
        }
    }
}

} // namespace

std::size_t cellsPayload(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds)
{
    return payloadOf(kinds, CellValues{cells});
}

// Takes the payload from cellsPayload for the same cells and kinds; out must have room for the
// table and that payload.
void encodeTo(std::uint8_t* out, std::size_t payload, const std::vector<CellValue>& cells,
              const std::vector<StorageKind>& kinds)
{
    write(out, payload, cells, kinds, CellValues{cells});
}

// Without loaded, every value comes from its cell; with it, fields not loaded are copied from
// base. base must not lie inside block, which is resized and overwritten while base is still being
// read.
void encode(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds,
            std::vector<std::uint8_t>& block, const std::uint8_t* loaded, const std::uint8_t* base)
{
    const auto encodeWith = [&](const auto& valueOf) {
        const std::size_t payload = payloadOf(kinds, valueOf);
        block.resize(sizeFor(kinds.size(), payload));
        write(block.data(), payload, cells, kinds, valueOf);
    };
    if (!loaded)
        return encodeWith(CellValues{cells});
    const char* basePayload =
        base ? reinterpret_cast<const char*>(base + 1 + kinds.size() * (base[0] == kNarrow ? 2 : 4)) : nullptr;
    encodeWith(EditedValues{cells, loaded, base, basePayload});
}

// Gives the length of the block at data, or 0 if it is malformed or cut short. Bytes after the
// block are allowed and not counted.
std::size_t checkedSize(const std::uint8_t* data, std::size_t available, const std::vector<StorageKind>& kinds)
{
    if (available < 1 || (data[0] != kNarrow && data[0] != kWide))
        return 0;
    const std::size_t n = kinds.size();
    const std::size_t header = 1 + n * (data[0] == kNarrow ? 2 : 4);
    if (available < header)
        return 0;
    std::uint32_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool null;
        const std::uint32_t end = word(data, i, null);
        // Ends must not go backwards, a number must span exactly 8 bytes, and a null text must
        // span none.
        if (end < begin || (isNumber(kinds[i]) ? end - begin != 8 : null && end != begin))
            return 0;
        begin = end;
    }
    // Subtracts, as available is known to cover the header. One narrow number has a 3-byte header
    // and 8 bytes of payload, so 11 is returned when at least 11 are available.
    return available - header < begin ? 0 : header + begin;
}

void assignUtf8(std::string& out, QStringView text)
{
    const qsizetype n = text.size();
    out.resize(std::size_t(n));
    qsizetype i = 0;
    // Plain ASCII takes one byte a unit and needs no second resize.
    for (; i < n && text[i].unicode() < 0x80; ++i)
        out[std::size_t(i)] = char(text[i].unicode());
    if (i == n)
        return;
    out.resize(std::size_t(i + (n - i) * 3)); // a unit takes 3 bytes at most, a pair 4
    // Taken after the resize, which may move the buffer.
    char* o = out.data() + i;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (!QChar::isSurrogate(c)) {
            o = utf8::write(o, c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            o = utf8::write(o, QChar::surrogateToUcs4(c, text[++i].unicode()));
        } else {
            // A surrogate without its partner: the whole text is converted again by Qt, replacing
            // what was written so far.
            const QByteArray utf8 = text.toUtf8();
            out.assign(utf8.constData(), std::size_t(utf8.size()));
            return;
        }
    }
    out.resize(std::size_t(o - out.data()));
}

} // namespace platform::block
