/*
 * Builds a fresh table of scripted replies on every call to replyCases(). A local lambda there
 * takes one listed case and pushes two entries, the second with OneBytePerWrite added to its
 * delivery and one-byte reads asked of the client. An entry's replies and delivery have the form
 * ScriptedServer's constructor takes; the remaining fields tell the caller what to expect. Failure
 * texts are written out in full, so a change to the wording of a client message has to be made
 * here too.
 */
#pragma once

// The gateway replies the HTTP client is tested against, well-formed and hostile, with what
// the client makes of each: the body it returns or the message it fails with. Shared by the
// client's own tests, the reply reader's (which play them from memory) and the gateway
// module's, which play the same replies to a query.

#include "ScriptedServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

// An aggregate filled by position in replyCases(), so a field added or moved here shifts the
// meaning of the values pushed there.
struct ReplyCase {
    QByteArray name;
    // May hold more replies than the client is expected to fetch; a reply left over would show a
    // request too many.
    QList<QByteArray> replies; // one per connection, in turn
    // Delivery flags or-ed together, which is why this is an int and not the enum.
    int delivery = Whole;
    bool oneByteReads = false; // the client takes one byte per receive
    // Empty for a failing case, but also for some that succeed, such as the 204 and the redirect
    // chains that run out.
    QByteArray body;
    QString failure; // empty: the request succeeds with body
    // Connections the client makes in all, redirects included: 14 redirects followed to a 200 make
    // 15.
    int requests = 1;
};

// The location goes in as given, so it may be a path, a full URL or a scheme-relative one. The
// body "moved" fills the announced 5 bytes and must not turn up in a result.
inline QByteArray redirectReply(QByteArrayView status, QByteArrayView location)
{
    return "HTTP/1.1 " + status.toByteArray() + "\r\nLocation: " + location.toByteArray() +
           "\r\nContent-Length: 5\r\n\r\nmoved";
}

// Every case comes twice: as listed, and byte by byte, where the server writes each byte on
// its own and the client reads one byte per receive, so every split of every line is seen.
// The requests go to "/Tirno/ado/index.php" with a read wait of 500 ms.
inline std::vector<ReplyCase> replyCases()
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // Sizes are hexadecimal: 5 bytes, then 1A, which is 26, for a body of 31 bytes. The chunk
    // extension after the semicolon and the trailer line are to be read past and left out of the
    // body.
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5;name=value\r\nhello\r\n1A\r\n, world of chunked replies\r\n0\r\nX-Trailer: 1\r\n\r\n";
    const QString closed = u"Connection Closed Gracefully."_qs;
    const QString tooLong = u"Max line length exceeded."_qs;
    const QString timeout = u"Read Timeout"_qs;
    const QString reset = u"Socket Error # 10054\r\nConnection reset by peer"_qs;
    const QString invalidLength = u"Invalid Content-Length."_qs;
    const QString invalidChunk = u"Invalid chunk size."_qs;
    // As many redirects as the client follows: with a 200 behind them the request succeeds, with
    // another redirect it ends.
    const QList<QByteArray> chain14(14, redirectReply("302 Found", "/next"));
    // Stops inside an attribute value, without the closing quote, so what arrives is not complete
    // XML.
    const QByteArray packetStart =
        R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="CUST_ID" fieldtype="string" WIDTH="10"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW CUST_ID="A0)";

    std::vector<ReplyCase> cases;
    auto add = [&](const char* name, const QList<QByteArray>& replies, int delivery, const QByteArray& body,
                   const QString& failure, int requests = 1) {
        cases.push_back({name, replies, delivery, false, body, failure, requests});
        // The added flag keeps the case's own ending: KeepOpen (2) becomes 3, single bytes and
        // then an open connection.
        cases.push_back(
            {QByteArray(name) + ", byte by byte", replies, delivery | OneBytePerWrite, true, body, failure, requests});
    };

    // Well-formed.
    add("200 by length", {ok}, Whole, "hello", {});
    add("200 until close", {"HTTP/1.0 200 OK\r\n\r\nto the end"}, Whole, "to the end", {});
    // The length is given because the bytes contain a zero, where a plain C string would end. They
    // are not valid UTF-8 although the header says so, and have to come back unconverted.
    const QByteArray rawBytes("\xb3\x5c\0\r\n\xff", 6);
    add("raw bytes kept",
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 6\r\n\r\n" + rawBytes}, Whole,
        rawBytes, {});
    add("bare LF lines", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}, Whole, "ok", {});
    add("status line without reason", {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok"}, Whole, "ok", {});
    // A 204 has no body by definition, so the three bytes sent after it do not count.
    add("204 ignores a stray body", {"HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc"}, Whole, {}, {});
    // The interim reply and its header are skipped and the next status line is read from the same
    // connection, so this stays one request.
    add("100 then 200", {"HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n" + ok}, Whole, "hello", {});
    add("chunked", {chunked}, Whole, "hello, world of chunked replies", {});
    // The empty line that normally follows the zero chunk is missing; the body is complete without
    // it.
    add("chunked closes after last chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n"},
        Whole, "ab", {});
    // Going by the length of 1 would return just "2", the first byte of the chunk size line.
    add("chunked wins over length",
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"}, Whole, "ab",
        {});
    add("other transfer coding read to the close", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz"}, Whole,
        "xyz", {});
    // 200000 bytes without a line feed are far over the line limit, which applies to lines and not
    // to bodies.
    add("long body is not a line", {"HTTP/1.0 200 OK\r\n\r\n" + QByteArray(200000, 'b')}, Whole,
        QByteArray(200000, 'b'), {});
    // 21 bytes with 20 ms before each take at least 420 ms, while each single wait stays far below
    // the read wait.
    add("a byte at a time, slowly", {"HTTP/1.0 200 OK\r\n\r\nok"}, Drip, "ok", {});

    // Redirects.
    add("14 redirects followed", chain14 + QList<QByteArray>{ok}, Whole, "hello", {}, 15);
    // Running out of redirects is no failure: the result is an empty body, and the 200 at the end
    // of the list is never asked for.
    add("15th redirect ends empty", chain14 + QList<QByteArray>{redirectReply("301 Moved Permanently", "/x"), ok},
        Whole, {}, {}, 15);
    add("redirect to itself", QList<QByteArray>(15, redirectReply("302 Found", "/Tirno/ado/index.php")), Whole, {}, {},
        15);
    add("301 303 307 308",
        {redirectReply("301 Moved", "/a"), redirectReply("303 See Other", "/b"),
         redirectReply("307 Temporary Redirect", "/c"), redirectReply("308 Permanent Redirect", "/d"), ok},
        Whole, "hello", {}, 5);
    // The Location header decides, not the status: a 200 or a 404 that carries one is followed as
    // well.
    add("200 with Location redirects", {"HTTP/1.1 200 OK\r\nLocation: /other\r\nContent-Length: 4\r\n\r\nskip", ok},
        Whole, "hello", {}, 2);
    add("404 with Location redirects", {redirectReply("404 Not Found", "/other"), ok}, Whole, "hello", {}, 2);
    // The connection closes 97 bytes early, but the body of a redirect is not needed, so the
    // client goes on to the new location.
    add("redirect body cut short", {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 99\r\n\r\nab", ok}, Whole,
        "hello", {}, 2);
    // The form a redirect resends carries the gateway's credentials: only the scheme, host
    // and port it came from are followed.
    const QString refused = u"Redirect to another server refused: "_qs;
    add("redirect to another scheme", {redirectReply("302 Found", "https://127.0.0.1/x")}, Whole, {},
        refused + u"https://127.0.0.1"_qs);
    add("redirect to a port out of range", {redirectReply("302 Found", "http://127.0.0.1:99999/x")}, Whole, {},
        u"'99999' is not a valid port number"_qs);
    // The URL ends in a slash: with "x" added it is the redirect's target, with the slash chopped
    // off it is the form the failure message names.
    const QByteArray otherPort = localUrl(closedPort());
    add("redirect to another port", {redirectReply("302 Found", otherPort + "x")}, Whole, {},
        refused + QString::fromLatin1(otherPort.chopped(1)));
    add("redirect to another host", {redirectReply("307 Temporary Redirect", "http://gw.example/Tirno/ado/index.php")},
        Whole, {}, refused + u"http://gw.example"_qs);
    // The scheme comes from the request. The message leaves out the user name and the query, and
    // keeps the host's capitals.
    add("redirect to another host, scheme-relative", {redirectReply("302 Found", "//user@Gw.Example:8080?q")}, Whole,
        {}, refused + u"http://Gw.Example:8080"_qs);

    // Failing statuses.
    add("redirect status without Location", {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"}, Whole, {},
        u"HTTP/1.1 302 Found"_qs);
    // A 304 has no body. On a connection left open, a client that waited for one would report a
    // timeout instead of the status line.
    add("304", {"HTTP/1.1 304 Not Modified\r\n\r\n"}, KeepOpen, {}, u"HTTP/1.1 304 Not Modified"_qs);
    add("404", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}, Whole, {},
        u"HTTP/1.1 404 Not Found"_qs);
    add("500 chunked body",
        {"HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n"}, Whole, {},
        u"HTTP/1.1 500 Internal Server Error"_qs);
    // The body of a failed reply is read, but its early end does not hide the status. A stall
    // does: the next case fails with the timeout.
    add("500 body cut short", {"HTTP/1.1 500 Oops\r\nContent-Length: 99\r\n\r\nab"}, Whole, {},
        u"HTTP/1.1 500 Oops"_qs);
    add("500 body stalls", {"HTTP/1.1 500 Oops\r\nContent-Length: 99\r\n\r\nab"}, KeepOpen, {}, timeout);
    // Unlike 100, this status is final, and the open connection shows that it is reported without
    // waiting for more.
    add("101 fails", {"HTTP/1.1 101 Switching Protocols\r\n\r\n"}, KeepOpen, {},
        u"HTTP/1.1 101 Switching Protocols"_qs);

    // Status lines that cannot be read.
    add("garbage status line", {"garbage\r\n\r\n"}, KeepOpen, {}, u"garbage"_qs);
    add("no status line", {"Content-Length: 2\r\n\r\nok"}, Whole, {}, u"Content-Length: 2"_qs);
    add("status line without status", {"HTTP/1.1\r\n\r\n"}, Whole, {}, u"HTTP/1.1"_qs);
    add("negative status", {"HTTP/1.1 -200 OK\r\nContent-Length: 0\r\n\r\n"}, KeepOpen, {}, u"HTTP/1.1 -200 OK"_qs);
    add("status not a number", {"HTTP/1.1 2x0 OK\r\n\r\n"}, Whole, {}, u"HTTP/1.1 2x0 OK"_qs);
    // Must not be taken for a 200 by reading the first three digits only.
    add("four-digit status", {"HTTP/1.1 2000 OK\r\n\r\n"}, KeepOpen, {}, u"HTTP/1.1 2000 OK"_qs);
    add("endless 100 Continue, then close", {QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(1000)}, Whole, {},
        closed);

    // Headers.
    add("header without colon ignored", {"HTTP/1.1 200 OK\r\nnonsense\r\n: empty name\r\nContent-Length: 2\r\n\r\nok"},
        Whole, "ok", {});
    add("equal Content-Lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok"}, Whole, "ok",
        {});
    // Three bytes follow, enough for either length, so the failure comes from the disagreement
    // itself.
    add("differing Content-Lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!"}, Whole,
        {}, invalidLength);
    add("negative Content-Length", {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nok"}, Whole, {}, invalidLength);
    add("Content-Length not a number", {"HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok"}, Whole, {}, invalidLength);
    add("Content-Length beyond the close", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, Whole, {}, closed);
    QByteArray cookies = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5000; ++i)
        cookies += "Set-Cookie: c" + QByteArray::number(i) + "=" + QByteArray::number(i) + "; Path=/\r\n";
    add("5000 cookies", {cookies + "Content-Length: 2\r\n\r\nok"}, Whole, "ok", {});
    // Bounds of a reply (HttpLimits): far above what a gateway sends, and checked before
    // anything over them is read or kept.
    add("10000 header lines",
        {"HTTP/1.1 200 OK\r\n" + QByteArray("X: 1\r\n").repeated(9998) + "Content-Length: 2\r\n\r\nok"}, Whole, "ok",
        {});
    // One filler line more than in the case before tips the count over the bound. The connection
    // stays open, so the failure cannot come from a close.
    add("10001 header lines",
        {"HTTP/1.1 200 OK\r\n" + QByteArray("X: 1\r\n").repeated(9999) + "Content-Length: 2\r\n\r\nok"}, KeepOpen, {},
        u"The reply has more than 10000 header lines."_qs);
    // 2147483648 is one more than a signed 32-bit number holds. Only 1000 bytes follow, so the
    // announced length alone has to be refused.
    add("2 GiB announced", {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + QByteArray(1000, 'x')}, KeepOpen,
        {}, u"The reply exceeds the size limit of 512 MB."_qs);

    // Chunked bodies.
    add("bad chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"}, Whole, {},
        invalidChunk);
    add("negative chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-2\r\nab\r\n0\r\n\r\n"}, Whole,
        {}, invalidChunk);
    // Seventeen hexadecimal digits need 68 bits, more than a 64-bit size can hold.
    add("huge chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\nab"}, Whole, {},
        invalidChunk);
    add("close mid-chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"}, Whole, {}, closed);
    // Without the zero chunk a close is not the end of the body, even where one chunk is complete.
    add("close between chunks", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"}, Whole, {},
        closed);

    // Cut short, stalled, reset.
    add("close within headers", {"HTTP/1.1 200 OK\r\nContent-Len"}, Whole, {}, closed);
    add("closes without reply", {""}, Whole, {}, closed);
    // The same empty reply as before, but on an open connection: silence is a timeout, a close is
    // a closed connection.
    add("stalls before reply", {""}, KeepOpen, {}, timeout);
    add("stalls within body", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"}, KeepOpen, {}, timeout);
    // No length was announced, so the close is a regular end here and the client returns the torn
    // packet as a success.
    add("body cut mid-packet", {"HTTP/1.0 200 OK\r\n\r\n" + packetStart}, Whole, packetStart, {});
    add("reset after the headers", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"}, Reset, {}, reset);
    // Where a close ends the body, a reset must still be told apart from it and fail.
    add("reset within a body read to the close", {"HTTP/1.0 200 OK\r\n\r\n"}, Reset, {}, reset);

    // The line limit: 65000 bytes before the line feed pass, one more fails, and a line that
    // never ends fails as soon as the limit is passed.
    add("header line of 65000 bytes",
        {"HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(65000 - 9, 'a') + "\r\nContent-Length: 2\r\n\r\nok"}, Whole, "ok",
        {});
    // "X-Long: " is 8 bytes and the carriage return 1, hence the 9: 8 + 64992 + 1 = 65001. The
    // case before has one letter less and passes.
    add("header line of 65001 bytes",
        {"HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(65001 - 9, 'a') + "\r\nContent-Length: 2\r\n\r\nok"}, Whole, {},
        tooLong);
    add("status line too long", {"HTTP/1.1 200 " + QByteArray(70000, 'x') + "\r\n\r\n"}, Whole, {}, tooLong);
    // The size itself is a valid 2; the extension after it counts towards the line's length.
    add("chunk size line too long",
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;" + QByteArray(70000, 'x') + "\r\nab\r\n0\r\n\r\n"},
        Whole, {}, tooLong);
    add("10 MB without a line feed", {QByteArray(10 * 1024 * 1024, 'a')}, Whole, {}, tooLong);
    return cases;
}
