#include "FuzzEntries.h"
#include "HttpClient.h"

#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// How the peer sends the reply.
enum PeerMode : std::uint8_t {
    Trickle = 8, // in pieces of a few bytes, each after a short pause
    Stall = 16,  // the connection stays open after the reply: the client's next wait runs out
};

// Writes the reply, then closes the peer's end, or holds it open until the client is done with
// a stalling peer.
void play(int fd, QByteArrayView reply, std::uint8_t mode)
{
    std::size_t piece = std::size_t(reply.size());
    if (mode & Trickle)
        piece = 1 + reply.size() % 7;
    while (!reply.isEmpty()) {
        if (mode & Trickle)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const ssize_t n = ::send(fd, reply.data(), std::min<std::size_t>(piece, std::size_t(reply.size())), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the client stopped reading: a failure it reports itself
        reply = reply.sliced(n);
    }
    if (!(mode & Stall))
        ::shutdown(fd, SHUT_WR);
}

} // namespace

// Input: one byte of mode, then the reply. Mode bits 0 and 1 pick the most bytes the client
// takes per receive (64 KB as in use, 1, 3 or 64), so lines and chunks are split everywhere;
// bit 2 sets a line limit of 64 bytes instead of 65000, and bit 5 reply limits of 256 bytes and
// 8 lines, so short inputs reach them; bit 3 trickles the reply and bit 4 stalls after it, with
// waits and a request time limit of a few milliseconds, so every wait and the time limit run
// out somewhere.
int fuzz::httpReply(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const QByteArrayView reply(data + 1, qsizetype(size - 1));

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // A whole reply that fits the socket's buffer is written before reading; a larger one, or
    // one sent slowly, needs a writer alongside.
    std::thread writer;
    const bool slow = mode & (Trickle | Stall);
    if (reply.size() <= 64 * 1024 && !(mode & Trickle))
        play(fds[1], reply, mode);
    else
        writer = std::thread(play, fds[1], reply, mode);

    HttpTimeouts timeouts;
    timeouts.connectMs = timeouts.readMs = timeouts.errorBodyMs = timeouts.redirectBodyMs = slow ? 3 : 5000;
    timeouts.requestMs = slow ? 20 : 5000;
    HttpClient client(timeouts);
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
        const QByteArray body = client.readReply(fds[0], url, &next);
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
    if (writer.joinable())
        writer.join();
    ::close(fds[1]);
    // The cookies the reply set go with the next request, to where a redirect leads.
    (void)client.requestBytes(next.isEmpty() ? url : next, "body", "B");
    return 0;
}
