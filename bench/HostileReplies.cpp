// The gateway module against replies a hostile or broken gateway may send, each in a child
// process of its own: how long the query takes until its message has been shown (the real
// message box, closed as soon as it is up) and the child's peak resident memory.
//
//   hostile_replies [CASE...]   (all cases when none is named)
//
// Each reply is written by a loopback server of this program as it goes, never held whole,
// so the child's memory is the client's own.

#include "Dialogs.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "HttpClient.h"
#include "MessageDialogs.h"
#include "RecordSet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Writer = std::function<bool(int fd)>; // false once the client has gone

// send() may take fewer bytes than offered, so the view advances by what was taken until it is
// empty. MSG_NOSIGNAL makes a departed client a failed call instead of a SIGPIPE that ends the
// process. An empty view, such as a missing tail, succeeds without sending.
bool sendAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::send(fd, bytes.data(), std::size_t(bytes.size()), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

// count bytes made of the pattern, a megabyte at a time.
bool sendRepeated(int fd, QByteArrayView pattern, qint64 count)
{
    // The block holds whole copies of the pattern, so consecutive blocks join without a seam: a
    // 12-byte row fits 87381 times, giving 1048572 bytes. qMax keeps one copy when the pattern is
    // longer than a megabyte.
    const QByteArray block = pattern.toByteArray().repeated(qMax<qsizetype>(1, (1 << 20) / pattern.size()));
    while (count > 0) {
        // The last block is cut to what is left, which may fall inside a pattern unless count is a
        // multiple of its length.
        const qint64 n = std::min<qint64>(count, block.size());
        if (!sendAll(fd, QByteArrayView(block).first(n)))
            return false;
        count -= n;
    }
    return true;
}

// name is a bare pointer that must outlive the list, and it is what the command line selects by.
// write runs on the server's thread.
struct Case {
    const char* name;
    const char* what;
    QByteArray settings; // more lines of httpset.ini
    Writer write;
};

// Left open inside ROWDATA: the writers add the rows and the closing tags.
const QByteArray kPacketHead =
    R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
    R"(<FIELD attrname="A" fieldtype="string" WIDTH="20"/></FIELDS><PARAMS/></METADATA><ROWDATA>)";

QList<Case> cases()
{
    const qint64 kMB = 1 << 20;
    // No length is announced, so the body ends when StreamingServer::run closes the connection.
    // The inner lambda copies its captures because it runs long after this call has returned.
    auto untilClose = [](QByteArray head, QByteArray pattern, qint64 bytes, QByteArray tail = {}) {
        return [=](int fd) {
            return sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n" + head) && sendRepeated(fd, pattern, bytes) &&
                   sendAll(fd, tail);
        };
    };
    // Five bytes a second: trickle(60) sends 300. The line is never silent for much more than 200
    // ms, so a longer limit on silence would not end the request, while one on its total time
    // would.
    auto trickle = [](int seconds) {
        return [=](int fd) {
            if (!sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n"))
                return false;
            for (int i = 0; i < seconds * 5; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (!sendAll(fd, "x"))
                    return false;
            }
            return true;
        };
    };
    QList<Case> list;
    list.append(
        {"trickle-60s", "a byte every 200 ms for 60 s (request_timeout=10)", "request_timeout=10\r\n", trickle(60)});
    list.append({"trickle-660s", "a byte every 200 ms for 660 s (built-in limits)", {}, trickle(660)});
    // qstrdup, here and below, because the QByteArray dies with the statement while the Case keeps
    // the pointer. The copies live until the process ends.
    for (const int mb : {256, 512, 2048})
        list.append({qstrdup(QByteArray("until-close-" + QByteArray::number(mb) + "MB").constData()),
                     "a body of that size, sent until the close",
                     {},
                     untilClose({}, "0123456789abcdef", mb * kMB)});
    // 2048 * kMB is 2147483648, so header and body agree; kMB being 64-bit keeps the product from
    // overflowing an int.
    list.append({"announced-2GB", "Content-Length of 2 GiB, the body sent as announced", {}, [=](int fd) {
                     return sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n") &&
                            sendRepeated(fd, "0123456789abcdef", 2048 * kMB);
                 }});
    for (const int mb : {128, 256, 1024})
        list.append({qstrdup(QByteArray("attribute-" + QByteArray::number(mb) + "MB").constData()),
                     "one ROW attribute of that size",
                     {},
                     untilClose(kPacketHead + R"(<ROW A=")", "x", mb * kMB, R"("/></ROWDATA></DATAPACKET>)")});
    // The factor 12 is the length of one row in bytes, so the repetition ends on a whole row: 10
    // million rows are 120,000,000 bytes.
    for (const int millions : {1, 10})
        list.append(
            {qstrdup(QByteArray("rows-" + QByteArray::number(millions) + "M").constData()),
             "that many million rows <ROW A=\"1\"/>",
             {},
             untilClose(kPacketHead, R"(<ROW A="1"/>)", qint64(millions) * 1000000 * 12, "</ROWDATA></DATAPACKET>")});
    for (const int mb : {10, 50, 100, 300, 500})
        list.append({qstrdup(QByteArray("error-reply-" + QByteArray::number(mb) + "MB").constData()),
                     "<RESULT> and that much text, shown by the default error display",
                     {},
                     untilClose("<RESULT>", "error text ", mb * kMB)});
    // The names run from c0 to c199999, so no cookie replaces an earlier one.
    const auto cookies = [](int fd) {
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 200000; ++i)
            head += "Set-Cookie: c" + QByteArray::number(i) + "=" + QByteArray::number(i) + "; Path=/\r\n";
        return sendAll(fd, head + "Content-Length: 0\r\n\r\n");
    };
    list.append({"set-cookie-200k", "200,000 Set-Cookie headers, then an empty reply", {}, cookies});
    // 300000 leaves room for the 200,001 header lines, Content-Length included; together they take
    // about 7 MB.
    list.append({"set-cookie-200k-let", "the same, with the header limits raised to let them in",
                 "max_headers=300000\r\nmax_header_kb=65536\r\n", cookies});
    // The row gives a value for F0 alone; the other 99,999 fields have no attribute in it.
    list.append({"fields-100k", "a packet of 100,000 fields and one row", {}, [](int fd) {
                     QByteArray packet =
                         R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)";
                     for (int i = 0; i < 100000; ++i)
                         packet +=
                             R"(<FIELD attrname="F)" + QByteArray::number(i) + R"(" fieldtype="string" WIDTH="9"/>)";
                     packet += "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW F0=\"a\"/></ROWDATA></DATAPACKET>";
                     return sendAll(fd, "HTTP/1.0 200 OK\r\n\r\n" + packet);
                 }});
    return list;
}

// A loopback server answering one connection with the writer: reads the request whole first.
class StreamingServer {
public:
    explicit StreamingServer(Writer write) : m_write(std::move(write))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one, which getsockname then reads
        // back. Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 4) != 0)
            qFatal("listen");
        socklen_t size = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~StreamingServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        // The shutdown above wakes a thread still waiting in accept4 when no client came; without
        // it this join would not return. The socket is closed after the join, so its number cannot
        // be reused while the thread needs it.
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    void run()
    {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray request;
        char buffer[65536];
        qsizetype expected = -1;
        // The request is drained before the reply because closing a socket with unread input can
        // reset the connection and lose reply data.
        while (expected < 0 || request.size() < expected) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
            const qsizetype end = request.indexOf("\r\n\r\n");
            if (expected < 0 && end >= 0) {
                const qsizetype at = request.indexOf("Content-Length: ");
                // The whole request's length: header, blank line and body. 16 is the length of
                // "Content-Length: "; a blank line at offset 180 and a length of 20 give 204.
                expected = end + 4 + request.mid(at + 16, request.indexOf('\r', at) - at - 16).toLongLong();
            }
        }
        m_write(fd);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    Writer m_write;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// The real message boxes, each closed as soon as it is up; remembers the last text and how
// long showing it took.
class ClosingDialogs : public platform::Dialogs {
public:
    platform::DialogAnswer show(platform::DialogKind kind, const QString& title, const QString& text) override
    {
        // Queued before the box opens, since show() blocks until the box is closed; the timer
        // fires inside the box's own event loop.
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        QElapsedTimer timer;
        timer.start();
        const platform::DialogAnswer answer = m_boxes.show(kind, title, text);
        // Summed over the dialogs of the run, whereas shown keeps the last text.
        shownMs += timer.elapsed();
        shown = text;
        return answer;
    }
    QString shown;
    qint64 shownMs = 0;

private:
    platform::MessageDialogs m_boxes;
};

// In the child: one query against the case's server, its message shown.
int runChild(const Case& c, int report)
{
    // QApplication keeps references to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "hostile_replies";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ClosingDialogs dialogs;
    platform::setDialogs(&dialogs);
    // Made after the fork, as a fork carries over just the calling thread.
    StreamingServer server(c.write);
    QTemporaryDir dir;
    QFile ini(dir.filePath(u"httpset.ini"_qs));
    if (!ini.open(QIODevice::WriteOnly))
        return 2;
    ini.write("[set]\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(server.port()) + "\r\npassword=pw\r\n" +
              c.settings);
    // Closing flushes the settings to disk before the module is given the folder.
    ini.close();
    TDataModHttp module(dir.path());
    module.DataModuleCreate();
    platform::RecordSet target(u"CDS_USER"_qs);
    QElapsedTimer timer;
    // Started after the setup, so the total covers the query and its message but not Qt's start.
    timer.start();
    QString outcome = u"loaded"_qs;
    try {
        module.OpenRemoteQuery(target, u"select 1"_qs);
        outcome += u", %1 rows"_qs.arg(target.Active() ? target.RecordCount() : 0);
    } catch (const platform::Failure& e) {
        // Takes no argument, so it must run inside the handler, and before dialogs.shown is read
        // for the outcome.
        platform::showCurrentFailure(); // as the window shows it
        outcome = (e.kind() == platform::DialogKind::Plain ? u"message: "_qs : u"error display: "_qs) + dialogs.shown;
    } catch (const std::bad_alloc&) {
        outcome = u"out of memory"_qs;
    }
    // One line for main to split at spaces: total ms, message ms, outcome length, outcome start.
    // simplified() removes line breaks. The length counts the prefix too: a 40-character message
    // gives 49.
    const QByteArray line = QByteArray::number(timer.elapsed()) + ' ' + QByteArray::number(dialogs.shownMs) + ' ' +
                            QByteArray::number(outcome.size()) + ' ' + outcome.left(90).simplified().toUtf8() + '\n';
    (void)!::write(report, line.constData(), std::size_t(line.size()));
    // Unset before dialogs goes out of scope, so no pointer to it remains.
    platform::setDialogs(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before any fork, so the children inherit it before they create their QApplication.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QList<Case> all = cases();
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);
    std::printf("%-20s %10s %10s %12s  %s\n", "case", "total s", "message s", "peak RSS MB",
                "outcome (shown text length, start)");
    for (const Case& c : all) {
        if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(c.name)))
            continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return 2;
        // Shows the finished lines while a slow case runs, and leaves the child no copy of
        // buffered output.
        std::fflush(stdout);
        QElapsedTimer wall;
        wall.start();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            ::_exit(runChild(c, fds[1]));
        }
        ::close(fds[1]);
        QByteArray report;
        char buffer[512];
        // Reads until the last write end closes, which is when the child exits. The parent closed
        // its own copy above; otherwise this loop would never end.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, n);
        ::close(fds[0]);
        int status = 0;
        // wait4 gives the usage of this one child, so a case's peak is not mixed with another's.
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        const QList<QByteArray> parts = report.trimmed().split(' ');
        // A child that died without reporting leaves a single empty part; the parent's own clock
        // then supplies the time.
        const double totalS = parts.size() > 1 ? parts[0].toDouble() / 1000 : double(wall.elapsed()) / 1000;
        const double shownS = parts.size() > 1 ? parts[1].toDouble() / 1000 : 0;
        // The outcome has spaces of its own, so it is joined again from the fourth part on.
        // Without a report the raw wait status is shown: 9 for a SIGKILL, 512 for an exit with 2.
        const QByteArray outcome = parts.size() > 3
                                       ? "(" + parts[2] + ") " + report.trimmed().split(' ').mid(3).join(' ')
                                       : "child ended with status " + QByteArray::number(status);
        // Linux gives ru_maxrss in kilobytes: 262144 prints as 256.
        std::printf("%-20s %10.2f %10.2f %12.0f  %s\n", c.name, totalS, shownS, double(usage.ru_maxrss) / 1024,
                    outcome.constData());
    }
    // Zero whatever the outcomes were: the table is the result.
    return 0;
}
