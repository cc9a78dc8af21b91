#include "StoreDatabase.h"

#include "Failure.h"
#include "FirebirdStatus.h"
#include "IniFile.h"
#include "SameName.h"
#include "StoreAttachment.h"
#include "StoreColumn.h"
#include "StoreCursor.h"

#include <algorithm>
#include <chrono>
#include <future>

// The connection and the query, with the client library's own calls: every query runs in a
// read-only transaction of its own, and its rows are read straight from the fetch buffer,
// without an intermediate row object. BLOB and BOOLEAN columns are read too ("SELECT *" on a
// store table must not fail on them), and DATE is told from TIMESTAMP.
namespace platform {
namespace {

int readInt(const IniFile& ini, const QString& section, QStringView key, int value)
{
    const QString text = ini.ReadString(section, key, QString::number(value));
    bool ok = false;
    const int result = text.trimmed().toInt(&ok);
    if (!ok)
        throw Failure(u"[%1] %2 應為整數，而不是「%3」"_qs.arg(section, key, text));
    return result;
}

bool readBool(const IniFile& ini, const QString& section, QStringView key, bool value)
{
    const QString text = ini.ReadString(section, key, value ? u"True"_qs : u"False"_qs);
    return text.trimmed().compare(u"True", Qt::CaseInsensitive) == 0;
}

bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// Turns each ":NAME" outside literals, quoted names and comments into "?" and lists the names
// in order, so values are always bound and never become part of the statement text.
QString bindMarkers(const QString& text, std::vector<QString>& names)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto copyUntil = [&](qsizetype end) {
        out += QStringView(text).mid(i, end - i);
        i = end;
    };
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\'' || c == u'"') {
            qsizetype end = text.indexOf(c, i + 1);
            copyUntil(end < 0 ? n : end + 1);
        } else if ((c == u'q' || c == u'Q') && i + 2 < n && text[i + 1] == u'\'' &&
                   (i == 0 || !isNamePart(text[i - 1]))) {
            // Q'<x>...<x>' with bracket pairs for ( [ { <.
            const QChar open = text[i + 2];
            const QChar close = open == u'('   ? u')'
                                : open == u'[' ? u']'
                                : open == u'{' ? u'}'
                                : open == u'<' ? u'>'
                                               : open;
            qsizetype end = i + 3;
            while (end + 1 < n && !(text[end] == close && text[end + 1] == u'\''))
                ++end;
            copyUntil(end + 1 < n ? end + 2 : n);
        } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
            const qsizetype end = text.indexOf(u'\n', i);
            copyUntil(end < 0 ? n : end);
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const qsizetype end = text.indexOf(u"*/"_qs, i + 2);
            copyUntil(end < 0 ? n : end + 2);
        } else if (c == u':' && i + 1 < n && isNameStart(text[i + 1])) {
            qsizetype end = i + 2;
            while (end < n && isNamePart(text[end]))
                ++end;
            names.push_back(text.mid(i + 1, end - i - 1));
            out += u'?';
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ConnectionParams loadConnectionParams(const QString& iniPath, const QString& name)
{
    const IniFile ini(iniPath);
    ConnectionParams p;
    auto text = [&](QStringView key, QString& field) { field = ini.ReadString(name, key, field); };
    text(u"DriverName", p.driverName);
    text(u"Database", p.database);
    text(u"RoleName", p.roleName);
    text(u"User_Name", p.userName);
    text(u"Password", p.password);
    text(u"ServerCharSet", p.serverCharSet);
    p.sqlDialect = readInt(ini, name, u"SQLDialect", p.sqlDialect);
    if (p.sqlDialect < 1 || p.sqlDialect > 3)
        throw Failure(u"[%1] SQLDialect 應為 1、2 或 3，而不是 %2"_qs.arg(name).arg(p.sqlDialect));
    p.blobSize = readInt(ini, name, u"BlobSize", p.blobSize);
    p.commitRetain = readBool(ini, name, u"CommitRetain", p.commitRetain);
    p.waitOnLocks = readBool(ini, name, u"WaitOnLocks", p.waitOnLocks);
    text(u"ErrorResourceFile", p.errorResourceFile);
    text(u"LocaleCode", p.localeCode);
    text(u"Interbase TransIsolation", p.transIsolation);
    p.trimChar = readBool(ini, name, u"Trim Char", p.trimChar);
    return p;
}

// ---------------------------------------------------------------------------------------------

SqlConnection::SqlConnection() = default;

SqlConnection::~SqlConnection()
{
    Close();
}

void SqlConnection::setParamsLoader(std::function<ConnectionParams()> loader)
{
    m_loader = std::move(loader);
}

bool SqlConnection::Connected() const
{
    return m_attachment != nullptr;
}

void SqlConnection::Open()
{
    if (!m_attachment)
        m_attachment = std::make_unique<StoreAttachment>(m_loader ? m_loader() : ConnectionParams());
}

void SqlConnection::Close()
{
    while (!m_openQueries.empty())
        m_openQueries.back()->release();
    m_attachment.reset();
}

// ---------------------------------------------------------------------------------------------

SqlQuery::SqlQuery(SqlConnection& connection) : m_connection(connection) {}

SqlQuery::~SqlQuery()
{
    Close();
}

void SqlQuery::release() noexcept
{
    m_cursor.reset();
    auto& open = m_connection.m_openQueries;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

void SqlQuery::Close()
{
    if (m_cursor)
        release();
}

bool SqlQuery::Active() const
{
    return m_cursor != nullptr;
}

void SqlQuery::setParam(const QString& name, const QString& value)
{
    for (auto& param : m_params)
        if (param.first.compare(name, Qt::CaseInsensitive) == 0) {
            param.second = value;
            return;
        }
    m_params.emplace_back(name, value);
}

void SqlQuery::Open()
{
    if (m_cursor)
        return;
    // The attachment may have lost its server since it was made (restarted, stopped, killed).
    // That failure is not shown: the connection attaches again, once, and the statement runs
    // there. A failure on an attachment made by this call, the new one included, is shown.
    const bool attachedBefore = m_connection.Connected();
    try {
        try {
            start();
        } catch (const ConnectionLost&) {
            if (!attachedBefore)
                throw;
            m_connection.Close();
            start();
        }
    } catch (const Cancelled&) {
        // A cancel the server had no request left to apply to stays pending on the attachment
        // and would stop the next statement: the attachment goes with it.
        m_connection.Close();
        throw;
    }
    m_rows = Eof() ? 0 : 1;
    reportRows();
}

void SqlQuery::start()
{
    m_connection.Open();
    StoreAttachment& attachment = *m_connection.m_attachment;
    std::vector<QString> names;
    const QByteArray statement = attachment.encode(bindMarkers(m_sql.join(u'\n'), names));

    auto cursor = std::make_unique<StoreCursor>(attachment);
    cursor->start();
    runReporting(attachment, [&] {
        cursor->prepare(statement);
        cursor->describe();
        cursor->bind(names, m_params);
        cursor->execute();
    });

    m_cursor = std::move(cursor);
    m_lookupHint = 0;
    m_connection.m_openQueries.push_back(this);
}

bool SqlQuery::Eof() const
{
    return !m_cursor || m_cursor->eof;
}

void SqlQuery::Next()
{
    if (m_cursor && !m_cursor->eof) {
        m_cursor->fetch();
        if (!m_cursor->eof)
            ++m_rows;
        reportRows();
    }
}

// A statement may wait inside the server for long before its first row (a large sort, a lock):
// with a hook it runs on a thread of its own while this one reports, and 取消 asks the server to
// stop it, which fails it there. Only the statement's own calls run on that thread; this one
// keeps off the attachment until they return.
void SqlQuery::runReporting(StoreAttachment& attachment, const std::function<void()>& work)
{
    if (!m_progress) {
        work();
        return;
    }
    std::future<void> done = std::async(std::launch::async, work);
    bool cancelled = false;
    while (done.wait_for(std::chrono::milliseconds(kProgressEveryMs)) != std::future_status::ready) {
        if (!cancelled && !m_progress(ProgressReport{0, -1, -1})) {
            cancelled = true;
            ISC_STATUS_ARRAY status;
            fb_cancel_operation(status, &attachment.db, fb_cancel_raise);
        }
    }
    try {
        done.get();
    } catch (const Failure&) {
        if (!cancelled)
            throw;
    }
    if (cancelled)
        throw Cancelled(ProgressReport{0, -1, -1});
}

void SqlQuery::reportRows()
{
    if (m_progress && !m_progress(ProgressReport{m_rows, -1, -1}))
        throw Cancelled(ProgressReport{m_rows, -1, -1});
}

int SqlQuery::fieldCount() const
{
    return m_cursor ? int(m_cursor->columns.size()) : 0;
}

const StoreColumn& SqlQuery::column(int index) const
{
    if (!m_cursor)
        throw Failure(u"Cannot perform this operation on a closed dataset"_qs);
    if (index < 0 || index >= fieldCount())
        throw Failure(u"Field index out of range: %1"_qs.arg(index));
    return m_cursor->columns[std::size_t(index)];
}

QString SqlQuery::fieldName(int index) const
{
    return column(index).name;
}

int SqlQuery::fieldIndex(QStringView column) const
{
    const int n = fieldCount();
    // Callers read the same columns in the same order on every row, so the search starts
    // after the column found last and usually ends at its first comparison.
    int i = m_lookupHint < n ? m_lookupHint : 0;
    for (int k = 0; k < n; ++k) {
        if (sameName(m_cursor->columns[std::size_t(i)].name, column)) {
            m_lookupHint = i + 1 < n ? i + 1 : 0;
            return i;
        }
        if (++i == n)
            i = 0;
    }
    return -1;
}

int SqlQuery::requireField(QStringView column) const
{
    if (!m_cursor)
        throw Failure(u"Cannot perform this operation on a closed dataset"_qs);
    const int index = fieldIndex(column);
    if (index < 0)
        throw Failure(u"Field '%1' not found"_qs.arg(column));
    return index;
}

QString SqlQuery::fieldText(int index) const
{
    return m_cursor->text(column(index));
}

QString SqlQuery::fieldTextDecodable(int index, bool& whole) const
{
    return m_cursor->textDecodable(column(index), whole);
}

bool SqlQuery::fieldIsNull(int index) const
{
    return m_cursor->isNull(column(index));
}

QString SqlQuery::FieldByName(QStringView column) const
{
    const int index = requireField(column);
    return m_cursor->text(m_cursor->columns[std::size_t(index)]);
}

bool SqlQuery::IsNull(QStringView column) const
{
    const int index = requireField(column);
    return m_cursor->isNull(m_cursor->columns[std::size_t(index)]);
}

} // namespace platform
