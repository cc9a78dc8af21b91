#include "DraftFile.h"
#include "Failure.h"
#include "FuzzEntries.h"
#include "FuzzRecordSet.h"

#include <array>

using namespace platform;

namespace {

std::uint32_t crc32(QByteArrayView bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes)
        c = table[(c ^ std::uint8_t(b)) & 0xFF] ^ (c >> 8);
    return ~c;
}

void putLe(QByteArray& bytes, qsizetype at, std::uint64_t v, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(v >> (8 * i));
}

// The input with its payload length and checksum made right, so that mutations reach the
// sections instead of ending at the checksum.
QByteArray withEnvelopeMadeRight(QByteArrayView input)
{
    QByteArray bytes = input.toByteArray();
    putLe(bytes, 12, std::uint64_t(bytes.size() - 24), 8);
    putLe(bytes, bytes.size() - 4, crc32(QByteArrayView(bytes).first(bytes.size() - 4)), 4);
    return bytes;
}

void decodeAndResave(QByteArrayView bytes)
{
    RecordSet rs(u"ClientDataSet1"_qs);
    try {
        decodeDraft(rs, bytes);
    } catch (const Failure&) {
        fuzz::requireClosedAndEmpty(rs);
        return;
    }
    fuzz::readEveryValue(rs);

    // A draft that loads saves to bytes that load back to the very same bytes.
    const QByteArray saved = encodeDraft(rs);
    RecordSet back(u"ClientDataSet1"_qs);
    decodeDraft(back, saved);
    if (encodeDraft(back) != saved)
        std::abort();
}

} // namespace

int fuzz::draft(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    decodeAndResave(input);
    if (looksLikeDraft(input) && input.size() >= 24)
        decodeAndResave(withEnvelopeMadeRight(input));
    return 0;
}
