#pragma once

// Where the reply reader takes its bytes from: the transport's connection in use, or a reply
// held in memory.

#include <QByteArray>
#include <QList>

namespace platform {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into data, waiting for them within the current wait; 0 once the peer has
    // closed. Throws ReadTimeout when the wait runs out, RequestTimeLimit when the request's
    // time does, HttpFailure when the connection breaks.
    virtual qsizetype receive(char* data, qsizetype size) = 0;
    // The limit of each later wait for data, in milliseconds; negative waits without limit.
    virtual void setWait(int ms) = 0;
};

// A reply held in memory, handed out as a peer would send it: each receive stops at the next
// cut, so the caller places the splits of lines and chunks where it likes. After the last byte the
// peer closes, or holds the connection open until a wait runs out, or the request runs out of
// time.
class MemorySource : public ByteSource {
public:
    enum class End { Close, Stall, TimeLimit };

    // cuts: offsets in ascending order where a receive ends. requestMs names the time limit
    // that End::TimeLimit reports.
    explicit MemorySource(QByteArray bytes, End end = End::Close, QList<qsizetype> cuts = {}, int requestMs = 0);

    qsizetype receive(char* data, qsizetype size) override;
    void setWait(int ms) override { m_waits.append(ms); }

    // Every wait set so far, in order.
    const QList<int>& waits() const { return m_waits; }
    // Bytes handed out so far.
    qsizetype consumed() const { return m_at; }

private:
    QByteArray m_bytes;
    End m_end;
    QList<qsizetype> m_cuts;
    int m_requestMs;
    qsizetype m_at = 0;
    qsizetype m_nextCut = 0; // index into m_cuts
    QList<int> m_waits;
};

} // namespace platform
