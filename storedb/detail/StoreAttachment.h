#pragma once

// An attachment to the store database through the Firebird client library, made from the
// connection's parameters and detached when it is destroyed, with what every query on it
// needs: the dialect, the text coding and the read-only transaction's parameters.

#include <QByteArray>
#include <QString>
#include <ibase.h>
#include <string>

namespace platform {

struct ConnectionParams;

struct StoreAttachment {
    // Attaches; the failure's message never holds the password.
    explicit StoreAttachment(const ConnectionParams& params);
    // Detaches; never fails. Queries on the attachment are closed first.
    ~StoreAttachment();
    StoreAttachment(const StoreAttachment&) = delete;
    StoreAttachment& operator=(const StoreAttachment&) = delete;

    // Statement text and parameter values in the connection's character set.
    QByteArray encode(const QString& text) const;

    isc_db_handle db = 0;
    int dialect = 3;
    bool utf8 = false; // statement text and parameter values are sent as UTF-8
    bool trimChar = false;
    std::string transactionParams;
};

} // namespace platform
