#pragma once

#include "Field.h"

#include <QStringView>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The block of bytes a stored record is: a format byte, a table of end offsets (the top bit
// marks null), then the values back to back: 8 bytes for numbers, null ones too (so that a
// number written later fits in place), the UTF-8 bytes of text, the raw bytes of blobs. The
// offsets take 2 bytes each while the values take less than 32 KB, 4 bytes each beyond.
//
// Private to the record set: callers outside dataset/ read records through Field and
// RecordSet::RowView.
namespace platform::block {

constexpr std::uint8_t kNarrow = 0, kWide = 1;
constexpr std::uint32_t kNullBit = 0x80000000u;
constexpr std::uint32_t kOffsetMask = 0x7fffffffu;
constexpr std::uint16_t kNarrowNullBit = 0x8000u;
constexpr std::uint16_t kNarrowOffsetMask = 0x7fffu;

inline bool isNumber(StorageKind kind)
{
    return kind == StorageKind::Float || kind == StorageKind::Int;
}

// The end offset and null mark of a field.
inline std::uint32_t word(const std::uint8_t* data, std::size_t field, bool& null)
{
    if (data[0] == kNarrow) {
        std::uint16_t entry;
        std::memcpy(&entry, data + 1 + field * 2, 2);
        null = entry & kNarrowNullBit;
        return entry & kNarrowOffsetMask;
    }
    std::uint32_t entry;
    std::memcpy(&entry, data + 1 + field * 4, 4);
    null = entry & kNullBit;
    return entry & kOffsetMask;
}

inline bool isNull(const std::uint8_t* data, int field)
{
    bool null;
    word(data, std::size_t(field), null);
    return null;
}

// A field's bytes in a block of fieldCount fields: a number's 8, text's UTF-8.
inline std::string_view bytes(const std::uint8_t* data, std::size_t fieldCount, int field)
{
    bool null;
    const std::uint32_t end = word(data, std::size_t(field), null);
    const std::uint32_t begin = field > 0 ? word(data, std::size_t(field) - 1, null) : 0;
    const std::size_t width = data[0] == kNarrow ? 2 : 4;
    const auto* payload = reinterpret_cast<const char*>(data + 1 + fieldCount * width);
    return std::string_view(payload + begin, end - begin);
}

inline double asFloat(std::string_view bytes)
{
    double v;
    std::memcpy(&v, bytes.data(), 8);
    return v;
}

inline std::int64_t asInt(std::string_view bytes)
{
    std::int64_t v;
    std::memcpy(&v, bytes.data(), 8);
    return v;
}

// The bytes a block of fieldCount fields takes.
inline std::size_t size(const std::uint8_t* data, std::size_t fieldCount)
{
    if (fieldCount == 0)
        return 1;
    bool null;
    const std::size_t width = data[0] == kNarrow ? 2 : 4;
    return 1 + fieldCount * width + word(data, fieldCount - 1, null);
}

// The size of the block at data when it is a well-formed block of fields of these kinds within
// available bytes (a format byte, end offsets that never go back, 8 bytes for every number,
// nothing for null text), otherwise 0. Taken for blocks read from outside the program.
std::size_t checkedSize(const std::uint8_t* data, std::size_t available, const std::vector<StorageKind>& kinds);

// Encodes a record into block: each field's value from its cell when its loaded flag is set
// (or there are no flags), otherwise as it is in base, null without a base. Fails with "Record
// too large" when the values take 2 GB or more.
void encode(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds,
            std::vector<std::uint8_t>& block, const std::uint8_t* loaded = nullptr, const std::uint8_t* base = nullptr);

// The bytes a block of fieldCount fields takes whose values take payload bytes.
inline std::size_t sizeFor(std::size_t fieldCount, std::size_t payload)
{
    return 1 + fieldCount * (payload > kNarrowOffsetMask ? 4 : 2) + payload;
}

// What encode does for a record whose values are all in its cells (no loaded flags, no base),
// in two steps so that the block can be written straight into storage: the bytes its values
// take (failing as encode does), then the block written at out, which has sizeFor those bytes.
std::size_t cellsPayload(const std::vector<CellValue>& cells, const std::vector<StorageKind>& kinds);
void encodeTo(std::uint8_t* out, std::size_t payload, const std::vector<CellValue>& cells,
              const std::vector<StorageKind>& kinds);

// Text in UTF-8 into out, keeping out's storage: the form text takes in a record. Text with a
// lone surrogate is written as Qt writes it.
void assignUtf8(std::string& out, QStringView text);

} // namespace platform::block
