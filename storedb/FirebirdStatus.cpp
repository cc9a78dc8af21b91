// The client library's status vector read as text and as a kind of failure.

#include "FirebirdStatus.h"

#include "Cp950.h"

namespace platform {

QString statusMessage(const ISC_STATUS* status)
{
    QByteArray text;
    char buffer[1024];
    const ISC_STATUS* cursor = status;
    while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        if (!text.isEmpty())
            text += '\n';
        text += buffer;
    }
    if (text.isEmpty())
        text = "Unknown database error";
    // Messages quote statement text and values in the connection's bytes.
    return cp950::decodeLenient(text);
}

bool isConnectionLost(const ISC_STATUS* status)
{
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS type = *p++;
        if (type == isc_arg_cstring) {
            p += 2; // length, then text
            continue;
        }
        const ISC_STATUS code = *p++;
        if (type != isc_arg_gds)
            continue;
        switch (code) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_conn_lost:
        case isc_att_shutdown: return true;
        }
    }
    return false;
}

void throwStatus(const ISC_STATUS* status)
{
    if (isConnectionLost(status))
        throw ConnectionLost(statusMessage(status));
    throw Failure(statusMessage(status));
}

} // namespace platform
