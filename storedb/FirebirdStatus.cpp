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

namespace {

// Calls visit(type, value) for each argument of the status vector until it answers true; true
// when one did. A string argument's value is its address.
template <typename Visit>
bool anyArgument(const ISC_STATUS* status, Visit visit)
{
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS type = *p++;
        if (type == isc_arg_cstring) {
            p += 2; // length, then text
            continue;
        }
        if (visit(type, *p++))
            return true;
    }
    return false;
}

} // namespace

bool isConnectionLost(const ISC_STATUS* status)
{
    return anyArgument(status, [](ISC_STATUS type, ISC_STATUS code) {
        if (type != isc_arg_gds)
            return false;
        switch (code) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_conn_lost:
        case isc_att_shutdown: return true;
        }
        return false;
    });
}

bool isStringTruncation(const ISC_STATUS* status, int* limit)
{
    // isc_arith_except, isc_string_truncation, then possibly isc_trunc_limits followed by the
    // expected and the actual length as numbers.
    bool truncation = false;
    bool limits = false;
    int expected = -1;
    anyArgument(status, [&](ISC_STATUS type, ISC_STATUS value) {
        if (type == isc_arg_gds) {
            truncation = truncation || value == isc_string_truncation;
            limits = truncation && value == isc_trunc_limits;
        } else if (type == isc_arg_number && limits) {
            expected = int(value);
            return true;
        }
        return false;
    });
    if (limit)
        *limit = truncation ? expected : -1;
    return truncation;
}

void throwStatus(const ISC_STATUS* status)
{
    if (isConnectionLost(status))
        throw ConnectionLost(statusMessage(status));
    throw Failure(statusMessage(status));
}

} // namespace platform
