#pragma once

// The Firebird client library's status vector as a Failure: its messages, and whether the
// attachment's server connection is gone.

#include "Failure.h"

#include <ibase.h>

namespace platform {

// A failure of an attachment whose connection is gone; SqlQuery::Open attaches again on it.
class ConnectionLost : public Failure {
public:
    using Failure::Failure;
};

// The status vector's messages, one a line, as the client library words them.
QString statusMessage(const ISC_STATUS* status);

// The server was stopped, restarted or killed, the network dropped, or the server shut the
// attachment down.
bool isConnectionLost(const ISC_STATUS* status);

// A text too long for where it was to go (string right truncation). The length expected, when
// the status names it, goes to *limit; -1 otherwise.
bool isStringTruncation(const ISC_STATUS* status, int* limit = nullptr);

// ConnectionLost when the connection is gone, else Failure; the message is statusMessage's.
[[noreturn]] void throwStatus(const ISC_STATUS* status);

} // namespace platform
