#pragma once

// A draft's bytes changed as a later version of the program might write them, for tests of how
// drafts are refused. The layout is the draft format of DraftCodec.h: a 20-byte header whose
// versions stand at offsets 8 and 10 and payload size at 12, the payload, a CRC-32 of it all.

#include <QByteArray>
#include <cstdint>

inline std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) {
        c ^= std::uint8_t(b);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

inline void putLe(QByteArray& bytes, qsizetype at, std::uint64_t v, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(v >> (8 * i));
}

// A draft changed the way a later version of the program might write it: the header's
// versions set, optional bytes appended to the payload, and length and checksum made right.
inline QByteArray rewritten(QByteArray draft, int version, int readableFrom, const QByteArray& extra = {})
{
    draft.chop(4);
    draft.append(extra);
    putLe(draft, 8, std::uint64_t(version), 2);
    putLe(draft, 10, std::uint64_t(readableFrom), 2);
    putLe(draft, 12, std::uint64_t(draft.size() - 20), 8);
    const std::uint32_t crc = crc32(draft);
    draft.append(4, '\0');
    putLe(draft, draft.size() - 4, crc, 4);
    return draft;
}
