// The record store's chunks: blocks placed, replaced, removed and compacted.

#include "RecordStore.h"

#include "Failure.h"
#include "RecordBlock.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Small chunks first, so that a small set stays small.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 0x10000; // offsets in a chunk take 16 bits

} // namespace

std::size_t RecordStore::blockSize(const std::uint8_t* block) const
{
    return block::size(block, m_fieldCount);
}

// Chunks double from 4096 bytes up to kLargestChunk. A larger block fills its own chunk from
// offset 0, so the next block opens a new one and no offset outgrows 16 bits.
std::uint32_t RecordStore::makeRoom(std::size_t size)
{
    if (m_chunks.empty() || m_chunkUsed + size > m_chunkSize) {
        if (m_chunks.size() >= 0xFFFF)
            throw Failure(u"Record set too large"_qs);
        // A block larger than a chunk has a chunk of its own.
        m_chunkSize = std::max(size, std::min(kLargestChunk, std::max(kFirstChunk, m_chunkSize * 2)));
        m_chunks.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[m_chunkSize]));
        m_chunkUsed = 0;
    }
    // The chunk's index is in the high half and the offset in the low half: chunk 2, offset 0x30
    // gives 0x00020030.
    const auto ref = std::uint32_t((m_chunks.size() - 1) << 16 | m_chunkUsed);
    m_chunkUsed += size;
    m_live += size;
    return ref;
}

std::uint32_t RecordStore::place(const std::uint8_t* block, std::size_t size)
{
    const std::uint32_t ref = makeRoom(size);
    std::memcpy(m_chunks.back().get() + (ref & 0xFFFF), block, size);
    return ref;
}

std::uint32_t RecordStore::add(const std::uint8_t* block, std::size_t size)
{
    const std::uint32_t ref = place(block, size);
    m_refs.push_back(ref);
    return std::uint32_t(m_refs.size() - 1);
}

// The slot exists before its block does: the caller must write a whole block of this size at once,
// since blockSize() reads the size from the block itself.
std::uint8_t* RecordStore::add(std::size_t size)
{
    const std::uint32_t ref = makeRoom(size);
    m_refs.push_back(ref);
    return m_chunks.back().get() + (ref & 0xFFFF);
}

void RecordStore::replace(std::uint32_t slot, const std::vector<std::uint8_t>& block)
{
    std::uint8_t* old = const_cast<std::uint8_t*>(get(slot));
    // Read before the copy below overwrites the bytes it is worked out from.
    const std::size_t oldSize = blockSize(old);
    if (block.size() <= oldSize) {
        std::memcpy(old, block.data(), block.size());
        // A 40-byte block put over one of 100 leaves 60 dead bytes, which stay unused until
        // compact().
        m_live -= oldSize - block.size();
        m_dead += oldSize - block.size();
    } else {
        // Only the reference changes, so the slot number callers hold stays good. makeRoom() has
        // already added the new size to m_live.
        m_refs[slot] = place(block.data(), block.size());
        m_live -= oldSize;
        m_dead += oldSize;
    }
    // With 50000 bytes live, 70000 dead ones trigger compaction, 60000 do not. It moves the
    // blocks, so pointers into the store end here.
    if (m_dead > m_live && m_dead > kLargestChunk)
        compact();
}

void RecordStore::remove(std::uint32_t slot)
{
    const std::size_t size = blockSize(get(slot));
    // The slot stays, marked empty, so that the other slots keep their numbers.
    m_refs[slot] = kNone;
    m_live -= size;
    m_dead += size;
    if (m_dead > m_live && m_dead > kLargestChunk)
        compact();
}

void RecordStore::compact()
{
    std::vector<std::unique_ptr<std::uint8_t[]>> old;
    // The old chunks must live until the blocks are copied out of them; place() then counts m_live
    // up again from 0.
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

void RecordStore::shrink()
{
    // Reallocates only for spare room above an eighth: 800 references are left alone up to a
    // capacity of 900.
    if (m_refs.capacity() > m_refs.size() + m_refs.size() / 8)
        m_refs.shrink_to_fit();
}

void RecordStore::clear()
{
    release(m_chunks);
    release(m_refs);
    m_chunkUsed = m_chunkSize = 0;
    m_live = m_dead = 0;
}

} // namespace platform
