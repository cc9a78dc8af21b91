#include "FuzzEntries.h"
#include "HttpClient.h"

#include <cstdlib>

using namespace platform;

// Input: one byte of mode, then the reply. Mode bits 0 and 1 pick the most bytes the client
// takes per receive (64 KB as in use, 1, 3 or 64), so lines and chunks are split everywhere;
// bit 2 sets a line limit of 64 bytes instead of 65000, and bit 5 reply limits of 256 bytes and
// 8 lines, so short inputs reach them; after the reply's last byte the peer closes, or with bit
// 4 holds the connection until a wait runs out, or with bit 3 (and not 4) the request runs out
// of time, so every wait and the time limit run out somewhere. Bits 6 and 7 cut the reply
// once more into pieces of 7, 13 or 1 bytes, whatever the receive size.
int fuzz::httpReply(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    MemorySource::End end = MemorySource::End::Close;
    if (mode & 16)
        end = MemorySource::End::Stall;
    else if (mode & 8)
        end = MemorySource::End::TimeLimit;
    QList<qsizetype> cuts;
    static constexpr qsizetype kPieces[] = {0, 7, 13, 1};
    if (const qsizetype piece = kPieces[(mode >> 6) & 3]) {
        for (qsizetype at = piece; at < reply.size(); at += piece)
            cuts.append(at);
    }
    MemorySource source(reply, end, cuts, 20);

    HttpClient client;
    client.setClock([] { return QDateTime(QDate(2024, 5, 31), QTime(13, 45, 56)); });
    static constexpr int kReceiveSizes[] = {64 * 1024, 1, 3, 64};
    client.setReceiveSize(kReceiveSizes[mode & 3]);
    if (mode & 4)
        client.setMaxLineLength(64);
    if (mode & 32)
        client.setLimits({256, 256, 8});
    const QByteArray url = "http://gw.example:8080/Tirno/ado/index.php?user_name=SYSDBA&password=x";
    QByteArray next;
    try {
        const QByteArray body = client.readReply(source, url, &next);
        if (body.size() > client.limits().maxReplyBytes)
            std::abort();
        // A redirect is only ever followed to where it came from, however it writes the host.
        if (!next.isEmpty()) {
            const QByteArray authority = next.mid(7, next.indexOf('/', 7) - 7).toLower();
            const qsizetype colon = authority.lastIndexOf(':');
            if (!next.startsWith("http://") || colon < 0 || authority.first(colon) != "gw.example" ||
                authority.sliced(colon + 1).toInt() != 8080)
                std::abort();
        }
    } catch (const HttpFailure& failure) {
        // What the failure quotes lies inside its message.
        const QStringView quoted = failure.quoted();
        if (failure.quotedFrom() < 0 || failure.quotedFrom() + quoted.size() > failure.message().size())
            std::abort();
    }
    // The reader never takes more than the reply holds, and waits first as the client says.
    if (source.consumed() > reply.size() || source.waits().value(0) != client.timeouts().readMs)
        std::abort();
    // Read again by a caller that wants an error reply only as far as its message: the body is
    // the start of the whole one, and of an error reply no more than the caller asked for and
    // what one receive and the line buffer held.
    {
        MemorySource fresh(reply, end, cuts, 20);
        MemorySource again(reply, end, cuts, 20);
        HttpClient cutting = client;
        constexpr qsizetype kWanted = 32;
        cutting.setBodyWanted([](QByteArrayView b) { return !b.startsWith("<RESULT>") || b.size() < kWanted; });
        try {
            const QByteArray whole = client.readReply(fresh, url);
            const QByteArray part = cutting.readReply(again, url);
            if (!whole.startsWith(part) ||
                (part.startsWith("<RESULT>") && part.size() >= kWanted + 65000 + kReceiveSizes[mode & 3]))
                std::abort();
        } catch (const HttpFailure&) {
        }
    }
    // The cookies the reply set go with the next request, to where a redirect leads; a
    // redirect whose target would split the request line is refused, never written.
    try {
        const QByteArray request = client.requestBytes(next.isEmpty() ? url : next, "body", "B");
        const QByteArray requestLine = request.first(request.indexOf("\r\n"));
        if (requestLine.contains('\r') || requestLine.contains('\n'))
            std::abort();
    } catch (const HttpFailure&) {
        if (!next.contains('\r') && !next.contains('\n'))
            std::abort();
    }
    return 0;
}
