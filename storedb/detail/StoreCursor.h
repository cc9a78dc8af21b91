#pragma once

// A statement open on the store database: its read-only transaction, its handle, and the row
// buffer the fetch writes into with the columns laid out in it. SqlQuery::Open takes it through
// its steps in order: start, prepare, describe, bind, execute.

#include "StoreColumn.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <ibase.h>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

struct StoreAttachment;

struct SqlDaDeleter {
    void operator()(XSQLDA* sqlda) const { std::free(sqlda); }
};
using SqlDa = std::unique_ptr<XSQLDA, SqlDaDeleter>;

struct StoreCursor {
    explicit StoreCursor(StoreAttachment& attachment) : attachment(attachment) {}
    // Frees the statement and ends the transaction; never fails.
    ~StoreCursor();
    StoreCursor(const StoreCursor&) = delete;
    StoreCursor& operator=(const StoreCursor&) = delete;

    // A read-only transaction with the attachment's isolation and lock wait.
    void start();
    // The statement text, "?" for each parameter. A statement that returns no rows is refused
    // here, before it runs.
    void prepare(const QByteArray& statement);
    // The columns and the row buffer they are fetched into.
    void describe();
    // The statement's parameters, in order, by name: each value is looked up in params (names
    // match without regard to case) and sent as text.
    void bind(const std::vector<QString>& names, const std::vector<std::pair<QString, QString>>& params);
    // Runs the statement and fetches the first row.
    void execute();

    void fetch();
    bool isNull(const StoreColumn& column) const;
    QString text(const StoreColumn& column) const; // empty for NULL
    QString textDecodable(const StoreColumn& column, bool& whole) const;

    StoreAttachment& attachment;
    isc_tr_handle transaction = 0;
    isc_stmt_handle statement = 0;
    std::vector<StoreColumn> columns;
    bool eof = true;

private:
    const char* base() const { return reinterpret_cast<const char*>(m_row.data()); }

    SqlDa m_output;
    SqlDa m_input;                    // null when the statement has no parameters
    std::vector<QByteArray> m_values; // the parameters' bytes, which m_input points into
    ISC_SHORT m_notNull = 0;
    std::vector<std::uint64_t> m_row; // 8-byte aligned storage the fetch writes into
    bool m_hasRow = false;
};

} // namespace platform
