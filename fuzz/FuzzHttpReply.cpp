#include "FuzzEntries.h"
#include "HttpClient.h"

#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// Writes the reply and closes the peer's end, so every read of the client finds data or the
// close and none waits.
void play(int fd, QByteArrayView reply)
{
    while (!reply.isEmpty()) {
        const ssize_t n = ::send(fd, reply.data(), std::size_t(reply.size()), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the client stopped reading: a failure it reports itself
        reply = reply.sliced(n);
    }
    ::close(fd);
}

} // namespace

// Input: one byte of mode, then the reply. Mode bits 0 and 1 pick the most bytes the client
// takes per receive (64 KB as in use, 1, 3 or 64), so lines and chunks are split everywhere;
// bit 2 sets a line limit of 64 bytes instead of 65000, so short inputs reach it.
int fuzz::httpReply(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const QByteArrayView reply(data + 1, qsizetype(size - 1));

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // A reply that fits the socket's buffer is written before reading; a larger one needs a
    // writer alongside.
    std::thread writer;
    if (reply.size() <= 64 * 1024)
        play(fds[1], reply);
    else
        writer = std::thread(play, fds[1], reply);

    HttpTimeouts timeouts;
    timeouts.connectMs = timeouts.readMs = timeouts.errorBodyMs = timeouts.redirectBodyMs = 5000;
    HttpClient client(timeouts);
    client.setClock([] { return QDateTime(QDate(2024, 5, 31), QTime(13, 45, 56)); });
    static constexpr int kReceiveSizes[] = {64 * 1024, 1, 3, 64};
    client.setReceiveSize(kReceiveSizes[mode & 3]);
    if (mode & 4)
        client.setMaxLineLength(64);
    const QByteArray url = "http://gw.example:8080/Tirno/ado/index.php?user_name=SYSDBA&password=x";
    QByteArray next;
    try {
        client.readReply(fds[0], url, &next);
    } catch (const HttpFailure&) {
    }
    if (writer.joinable())
        writer.join();
    // The cookies the reply set go with the next request, to where a redirect leads.
    try {
        (void)client.requestBytes(next.isEmpty() ? url : next, "body", "B");
    } catch (const HttpFailure&) {
        // a redirect to a URL that cannot be requested
    }
    return 0;
}
