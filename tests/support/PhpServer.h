#pragma once

// PHP's own web server for tests, running the echo script, which answers with what PHP parsed
// from the request as JSON. The echo script's path comes from ZELVO_ECHO_PHP.

#include "ScriptedServer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <chrono>
#include <thread>

class PhpServer {
public:
    PhpServer()
    {
        m_port = closedPort();
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(u"php"_qs, {u"-S"_qs, u"127.0.0.1:%1"_qs.arg(m_port), QString::fromUtf8(ZELVO_ECHO_PHP)});
        m_process.waitForStarted();
    }
    ~PhpServer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // True once the server accepts connections (it takes a moment to start).
    bool waitReady()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000 && m_process.state() == QProcess::Running) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(m_port);
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The echo script hex-encodes every key and value, so code page 950 bytes survive JSON.
inline QMap<QByteArray, QByteArray> hexMap(const QJsonValue& value)
{
    QMap<QByteArray, QByteArray> out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(QByteArray::fromHex(it.key().toLatin1()), QByteArray::fromHex(it.value().toString().toLatin1()));
    return out;
}
