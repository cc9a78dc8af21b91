#pragma once

// How a long wait on a peer (the gateway, the store database) tells the window how far it has
// come, and learns that the clerk pressed 取消. The waits run on the window's thread; the hook
// is what lets the window repaint and show its progress dialog meanwhile.

#include "Failure.h"

#include <QtGlobal>
#include <functional>

namespace platform {

// What is known of an operation so far; -1 where nothing is known.
struct ProgressReport {
    qint64 rows = -1;          // rows read
    qint64 bytesSent = -1;     // bytes of the request handed to the system
    qint64 bytesReceived = -1; // bytes of the reply received
};

// Called every few tens of milliseconds while an operation waits or reads; false stops it, and
// the operation throws Cancelled.
using ProgressHook = std::function<bool(const ProgressReport&)>;

// The milliseconds between two calls of a hook while a wait lasts: the window repaints this
// often, and 取消 takes effect within it.
constexpr int kProgressEveryMs = 40;

// An operation stopped by the clerk. Shown as a plain message; the report says how far it had
// come, so that whoever catches it can tell what may have reached the peer.
class Cancelled : public Notice {
public:
    explicit Cancelled(ProgressReport report, QString message = u"已取消。"_qs)
        : Notice(std::move(message)), m_report(report)
    {}
    const ProgressReport& report() const { return m_report; }

private:
    ProgressReport m_report;
};

} // namespace platform
