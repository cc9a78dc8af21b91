#pragma once

// What the tests of the HTTP client and of the gateway module share: time-outs short enough
// for loopback peers, and the parts of a request as the client wrote it.

#include "HttpClient.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Waits of a fraction of a second: a loopback peer answers at once or not at all.
inline platform::HttpTimeouts shortTimeouts()
{
    platform::HttpTimeouts timeouts;
    timeouts.connectMs = 300;
    timeouts.readMs = 500;
    timeouts.errorBodyMs = 500;
    timeouts.redirectBodyMs = 500;
    return timeouts;
}

inline QByteArray requestLine(const QByteArray& request)
{
    return request.first(request.indexOf("\r\n"));
}

inline QByteArray bodyOf(const QByteArray& request)
{
    return request.sliced(request.indexOf("\r\n\r\n") + 4);
}

// "Name: value" of the first header line of that name, or nothing.
inline QByteArray headerLine(const QByteArray& request, QByteArrayView name)
{
    for (const QByteArray& line : request.first(request.indexOf("\r\n\r\n")).split('\n')) {
        if (line.startsWith(name.toByteArray() + ": "))
            return line.trimmed();
    }
    return {};
}

// The ways a reply of size bytes is cut into receives by a platform::MemorySource: whole, one
// byte per receive, and in two at every byte.
inline QList<QList<qsizetype>> replySplits(qsizetype size)
{
    QList<QList<qsizetype>> splits;
    splits.append(QList<qsizetype>());
    QList<qsizetype> everyByte;
    for (qsizetype at = 1; at < size; ++at) {
        everyByte.append(at);
        splits.append(QList<qsizetype>{at});
    }
    if (size > 2)
        splits.append(everyByte);
    return splits;
}
