// The steps of running one query on the store database with the client library's own calls.

#include "StoreCursor.h"

#include "Failure.h"
#include "FirebirdStatus.h"
#include "StoreAttachment.h"
#include "StoreDatabase.h"

#include <algorithm>
#include <new>

namespace platform {
namespace {

SqlDa makeSqlDa(int count)
{
    const int n = std::max(count, 1);
    auto* sqlda = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!sqlda)
        throw std::bad_alloc();
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = static_cast<ISC_SHORT>(n);
    return SqlDa(sqlda);
}

} // namespace

StoreCursor::~StoreCursor()
{
    // Nothing was written, so a failure to end the transaction loses nothing.
    ISC_STATUS_ARRAY status;
    if (statement)
        isc_dsql_free_statement(status, &statement, DSQL_drop);
    if (transaction && isc_commit_transaction(status, &transaction))
        isc_rollback_transaction(status, &transaction);
}

void StoreCursor::start()
{
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &transaction, 1, &attachment.db,
                              static_cast<unsigned short>(attachment.transactionParams.size()),
                              attachment.transactionParams.data()))
        throwStatus(status);
}

void StoreCursor::prepare(const QByteArray& statementText)
{
    ISC_STATUS_ARRAY status;
    if (isc_dsql_allocate_statement(status, &attachment.db, &statement))
        throwStatus(status);
    m_output = makeSqlDa(20);
    if (isc_dsql_prepare(status, &transaction, &statement, 0, statementText.constData(),
                         static_cast<unsigned short>(attachment.dialect), m_output.get()))
        throwStatus(status);

    // Only a statement that returns rows can be opened; anything else is refused before it runs.
    const char infoRequest[] = {isc_info_sql_stmt_type};
    char info[16] = {};
    if (isc_dsql_sql_info(status, &statement, sizeof infoRequest, infoRequest, sizeof info, info))
        throwStatus(status);
    long statementType = 0;
    if (info[0] == isc_info_sql_stmt_type) {
        const short length = static_cast<short>(isc_vax_integer(info + 1, 2));
        statementType = isc_vax_integer(info + 3, length);
    }
    if (statementType != isc_info_sql_stmt_select && statementType != isc_info_sql_stmt_select_for_upd)
        throw Failure(u"The statement returns no rows; only a query can be opened"_qs);
}

void StoreCursor::describe()
{
    if (m_output->sqld > m_output->sqln) {
        m_output = makeSqlDa(m_output->sqld);
        ISC_STATUS_ARRAY status;
        if (isc_dsql_describe(status, &statement, SQL_DIALECT_CURRENT, m_output.get()))
            throwStatus(status);
    }

    // Lay out one row buffer for all columns, each value 8-byte aligned, indicators after it.
    XSQLDA& out = *m_output;
    std::size_t size = 0;
    auto reserve = [&size](std::size_t bytes) {
        const std::size_t at = size;
        size += (bytes + 7) & ~std::size_t(7);
        return at;
    };
    columns.clear();
    columns.reserve(std::size_t(out.sqld));
    for (int i = 0; i < out.sqld; ++i) {
        std::size_t bytes = 0;
        StoreColumn& c = columns.emplace_back(describeColumn(out.sqlvar[i], bytes));
        c.data = reserve(std::max<std::size_t>(bytes, 1));
        c.indicator = reserve(sizeof(short));
    }
    m_row.assign((size + 7) / 8 + 1, 0);
    char* row = reinterpret_cast<char*>(m_row.data());
    for (int i = 0; i < out.sqld; ++i) {
        const StoreColumn& c = columns[std::size_t(i)];
        out.sqlvar[i].sqldata = row + c.data;
        out.sqlvar[i].sqlind = reinterpret_cast<ISC_SHORT*>(row + c.indicator);
    }
}

void StoreCursor::bind(const std::vector<QString>& names, const std::vector<std::pair<QString, QString>>& params)
{
    // Every value goes as text of its own length; the database converts it to the parameter's
    // type, or reports the driver's error when it does not fit.
    SqlDa input = makeSqlDa(int(names.size()));
    ISC_STATUS_ARRAY status;
    if (isc_dsql_describe_bind(status, &statement, SQL_DIALECT_CURRENT, input.get()))
        throwStatus(status);
    if (input->sqld != ISC_SHORT(names.size()))
        throw Failure(u"The statement has %1 parameters, of which %2 are named"_qs.arg(input->sqld).arg(names.size()));
    m_values.assign(names.size(), QByteArray());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto found = std::find_if(params.begin(), params.end(), [&](const auto& param) {
            return param.first.compare(names[i], Qt::CaseInsensitive) == 0;
        });
        if (found == params.end())
            throw Failure(u"No value for parameter '%1'"_qs.arg(names[i]));
        m_values[i] = attachment.encode(found->second);
        if (m_values[i].size() > 32767)
            throw ParameterTooLong(u"The value of parameter '%1' is too long"_qs.arg(names[i]), -1);
        XSQLVAR& var = input->sqlvar[i];
        const short described = static_cast<short>(var.sqltype & ~1);
        // A text parameter keeps its described character set: that of its column when the
        // connection's is NONE, else the connection's, in which the bytes were written.
        if (described != SQL_TEXT && described != SQL_VARYING)
            var.sqlsubtype = 0;
        var.sqltype = SQL_TEXT + 1;
        var.sqlscale = 0;
        var.sqllen = static_cast<ISC_SHORT>(m_values[i].size());
        var.sqldata = m_values[i].data();
        var.sqlind = &m_notNull;
    }
    if (!names.empty())
        m_input = std::move(input);
}

void StoreCursor::execute()
{
    ISC_STATUS_ARRAY status;
    if (isc_dsql_execute(status, &transaction, &statement, static_cast<unsigned short>(attachment.dialect),
                         m_input.get())) {
        // The values are converted to their parameters' types as the statement starts.
        if (int limit = -1; m_input && isStringTruncation(status, &limit))
            throw ParameterTooLong(statusMessage(status), limit);
        throwStatus(status);
    }
    fetch();
}

void StoreCursor::fetch()
{
    ISC_STATUS_ARRAY status;
    const ISC_STATUS result = isc_dsql_fetch(status, &statement, SQL_DIALECT_CURRENT, m_output.get());
    if (result == 100) {
        eof = true;
        return;
    }
    if (result)
        throwStatus(status);
    m_hasRow = true;
    eof = false;
}

bool StoreCursor::isNull(const StoreColumn& column) const
{
    return !m_hasRow || columnIsNull(base(), column);
}

QString StoreCursor::text(const StoreColumn& column) const
{
    if (isNull(column))
        return QString();
    return columnText(base(), column, attachment.trimChar,
                      BlobSource{&attachment.db, const_cast<isc_tr_handle*>(&transaction)});
}

QString StoreCursor::textDecodable(const StoreColumn& column, bool& whole) const
{
    whole = true;
    if (isNull(column))
        return QString();
    return columnTextDecodable(base(), column, attachment.trimChar,
                               BlobSource{&attachment.db, const_cast<isc_tr_handle*>(&transaction)}, whole);
}

} // namespace platform
