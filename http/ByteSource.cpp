// A reply played from memory to the reply reader.

#include "ByteSource.h"

#include "HttpFailure.h"

#include <algorithm>
#include <cstring>

namespace platform {

// Plays a reply held in memory, moving one offset forward and ending each receive at the next cut;
// once the bytes run out, the chosen end either reports a close or throws.
MemorySource::MemorySource(QByteArray bytes, End end, QList<qsizetype> cuts, int requestMs)
    : m_bytes(std::move(bytes)), m_end(end), m_cuts(std::move(cuts)), m_requestMs(requestMs)
{}

qsizetype MemorySource::receive(char* data, qsizetype size)
{
    if (m_at == m_bytes.size()) {
        switch (m_end) {
        case End::Close: return 0;
        case End::Stall: throw ReadTimeout();
        case End::TimeLimit: throw RequestTimeLimit(m_requestMs);
        }
    }
    // Cuts at or before the offset are skipped, since stopping there would give 0, which reads as
    // a close.
    while (m_nextCut < m_cuts.size() && m_cuts[m_nextCut] <= m_at)
        ++m_nextCut;
    qsizetype end = m_bytes.size();
    if (m_nextCut < m_cuts.size())
        end = std::min(end, m_cuts[m_nextCut]);
    const qsizetype n = std::min(size, end - m_at);
    std::memcpy(data, m_bytes.constData() + m_at, std::size_t(n));
    m_at += n;
    return n;
}

} // namespace platform
