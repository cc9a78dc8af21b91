#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Where a record set keeps its records' blocks (RecordBlock.h). Private to the record set.
namespace platform {

// Empties a container and gives its storage back.
template <typename C>
void release(C& c)
{
    C().swap(c);
}

// Stored records, each one block of bytes reached through its slot (a deleted record leaves its
// slot empty). Blocks are placed in chunks of memory rather than allocated one by one. A block
// replaced by a larger one is left behind; once such blocks hold as many bytes as the live ones,
// the live ones are copied together into fresh chunks.
class RecordStore {
public:
    explicit RecordStore(std::size_t fieldCount = 0) : m_fieldCount(fieldCount) {}
    std::uint32_t slotCount() const { return std::uint32_t(m_refs.size()); }
    const std::uint8_t* get(std::uint32_t slot) const
    {
        const std::uint32_t ref = m_refs[slot];
        return ref == kNone ? nullptr : m_chunks[ref >> 16].get() + (ref & 0xFFFF);
    }
    // Asks for a slot's block to be fetched from memory ahead of its use.
    void prefetch(std::uint32_t slot) const { __builtin_prefetch(get(slot)); }
    void prefetchRef(std::uint32_t slot) const { __builtin_prefetch(&m_refs[slot]); }
    std::uint32_t add(const std::vector<std::uint8_t>& block) { return add(block.data(), block.size()); }
    std::uint32_t add(const std::uint8_t* block, std::size_t size); // the new slot
    // A new slot whose block of size bytes the caller writes at the place returned, before the
    // store is used again.
    std::uint8_t* add(std::size_t size);
    // The slot's block becomes a copy of block, in place when it fits. Blocks obtained
    // before may move.
    void replace(std::uint32_t slot, const std::vector<std::uint8_t>& block);
    void remove(std::uint32_t slot);
    void reserve(std::size_t count) { m_refs.reserve(count); }
    void shrink(); // the slot table no larger than it needs to be
    void clear();
    std::size_t blockSize(const std::uint8_t* block) const;
    std::size_t liveBytes() const { return m_live; } // the bytes of the blocks in slots

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t place(const std::uint8_t* block, std::size_t size); // the new block's ref
    std::uint32_t makeRoom(std::size_t size);                         // the ref of size bytes
    void compact();

    std::size_t m_fieldCount;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
    std::size_t m_chunkUsed = 0, m_chunkSize = 0; // of the last chunk
    std::vector<std::uint32_t> m_refs;            // chunk << 16 | offset, or kNone
    std::size_t m_live = 0, m_dead = 0;           // bytes of live blocks, of blocks left behind
};

} // namespace platform
