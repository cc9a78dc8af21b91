#include "StoreDatabase.h"

#include "Cp950.h"
#include "Failure.h"
#include "IniFile.h"
#include "NumberFormat.h"
#include "SameName.h"

// SOCI's installed configuration announces Boost, which only its optional Boost conversions
// need; nothing here uses them, so they are left out rather than making Boost a dependency.
#include <soci/soci-config.h>
#undef SOCI_HAVE_BOOST
#undef SOCI_HAVE_BOOST_DATE_TIME
#include <soci/firebird/soci-firebird.h>
#include <soci/soci.h>

#include <ibase.h>

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// SOCI holds the attachment: it opens and closes it and reports its failures. The statements
// are run with the client library's own calls on that attachment, because SOCI 4.0's Firebird
// backend cannot fetch BLOB or BOOLEAN columns ("SELECT *" on a store table must not fail on
// them), does not tell DATE from TIMESTAMP in dynamic rows, and always starts read-write
// transactions; here every query runs in a read-only transaction and its rows are read straight
// from the fetch buffer, without an intermediate row object.
namespace platform {
namespace {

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

// The attachment's server connection is gone: the server was stopped, restarted or killed,
// the network dropped, or the server shut the attachment down.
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
        case isc_att_shutdown:
            return true;
        }
    }
    return false;
}

// A failure of an attachment whose connection is gone; SqlQuery::Open attaches again on it.
class ConnectionLost : public Failure {
public:
    using Failure::Failure;
};

[[noreturn]] void throwStatus(const ISC_STATUS* status)
{
    if (isConnectionLost(status))
        throw ConnectionLost(statusMessage(status));
    throw Failure(statusMessage(status));
}

bool isUtf8CharSet(QStringView name)
{
    return name.compare(u"UTF8", Qt::CaseInsensitive) == 0 || name.compare(u"UNICODE_FSS", Qt::CaseInsensitive) == 0;
}

// Character set numbers as the driver describes text columns.
constexpr short kCharSetOctets = 1;
constexpr short kCharSetUnicodeFss = 3;
constexpr short kCharSetUtf8 = 4;

enum class TextCoding { Cp950, Utf8, Bytes };

TextCoding codingOf(short charSet)
{
    switch (charSet & 0xFF) {
    case kCharSetOctets:
        return TextCoding::Bytes;
    case kCharSetUnicodeFss:
    case kCharSetUtf8:
        return TextCoding::Utf8;
    default:
        return TextCoding::Cp950;
    }
}

QString decodeText(QByteArrayView bytes, TextCoding coding)
{
    switch (coding) {
    case TextCoding::Utf8: {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw Failure(QStringLiteral("Invalid UTF-8 text: ") + QString::fromUtf8(bytes));
        return text;
    }
    case TextCoding::Bytes:
        return cp950::decodeLenient(bytes);
    case TextCoding::Cp950:
        break;
    }
    return cp950::decode(bytes);
}

// SOCI's connection string is "key=value ..." where a value may be put in double quotes to hold
// blanks; there is no way to write a value that holds both. Its parse errors quote the whole
// string, password included, so a value it cannot take is refused here, naming only the key.
std::string connectOption(const char* key, const QByteArray& value)
{
    std::string out = std::string(" ") + key + "=";
    const bool needsQuotes =
        value.isEmpty() || value.startsWith('"') ||
        std::any_of(value.begin(), value.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    if (!needsQuotes)
        return out + value.toStdString();
    if (value.contains('"'))
        throw Failure(QStringLiteral("The connection parameter %1 cannot be passed to the driver: it holds "
                                     "both a blank and a double quote")
                          .arg(QLatin1StringView(key)));
    return out + '"' + value.toStdString() + '"';
}

QByteArray encodeSetting(const QString& text, QStringView what)
{
    try {
        return cp950::encode(text);
    } catch (const Failure&) {
        // The converter's message would repeat the text, and this may be the password.
        throw Failure(
            QStringLiteral("The %1 of the store database connection cannot be written in code page 950").arg(what));
    }
}

QString withoutSecret(QString message, const QString& secret)
{
    if (!secret.isEmpty())
        message.replace(secret, QStringLiteral("********"));
    return message;
}

int readInt(const IniFile& ini, const QString& section, QStringView key, int value)
{
    const QString text = ini.ReadString(section, key, QString::number(value));
    bool ok = false;
    const int result = text.trimmed().toInt(&ok);
    if (!ok)
        throw Failure(QStringLiteral("Connection %1: %2 is not a number: %3").arg(section, key, text));
    return result;
}

bool readBool(const IniFile& ini, const QString& section, QStringView key, bool value)
{
    const QString text = ini.ReadString(section, key, value ? QStringLiteral("True") : QStringLiteral("False"));
    return text.trimmed().compare(u"True", Qt::CaseInsensitive) == 0;
}

QString formatScaled(std::int64_t value, int scale)
{
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (scale < 0) {
        const std::size_t decimals = static_cast<std::size_t>(-scale);
        if (digits.size() <= decimals)
            digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, 1, '.');
    } else if (scale > 0) {
        digits.append(static_cast<std::size_t>(scale), '0');
    }
    if (negative)
        digits.insert(0, 1, '-');
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

QString formatFloat(float value)
{
    // The shortest text that gives the same single-precision value, so 1.1 reads as 1.1 and
    // not as the 1.10000002384186 of its double widening.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    std::from_chars(buffer, written.ptr, widened);
    return formatGeneral(widened);
}

QString formatDateTime(const std::tm& t, bool date, bool time)
{
    char buffer[32];
    int n = 0;
    if (date)
        n += std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    if (date && time)
        buffer[n++] = ' ';
    if (time)
        n += std::snprintf(buffer + n, sizeof buffer - std::size_t(n), "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return QString::fromLatin1(buffer, n);
}

struct SqlDaDeleter {
    void operator()(XSQLDA* sqlda) const { std::free(sqlda); }
};
using SqlDa = std::unique_ptr<XSQLDA, SqlDaDeleter>;

// The client library handle of SOCI's attachment. SOCI does not export the type information
// of its backend classes, so this downcast is kept out of the sanitizer's dynamic type check,
// which would need it; the session is always made with the Firebird backend.
__attribute__((no_sanitize("vptr"))) isc_db_handle* attachmentHandle(soci::session& session)
{
    return &static_cast<soci::firebird_session_backend*>(session.get_backend())->dbhp_;
}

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
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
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
        throw Failure(
            QStringLiteral("Connection %1: SQLDialect must be 1, 2 or 3, not %2").arg(name).arg(p.sqlDialect));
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

struct SqlConnection::Attachment {
    std::unique_ptr<soci::session> session;
    isc_db_handle* db = nullptr; // SOCI's handle of the attachment
    int dialect = 3;
    bool utf8 = false; // statement text and parameter values are sent as UTF-8
    bool trimChar = false;
    std::string transactionParams;
};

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
    if (m_attachment)
        return;
    const ConnectionParams params = m_loader ? m_loader() : ConnectionParams();
    const QString charSet =
        params.serverCharSet.trimmed().isEmpty() ? QStringLiteral("NONE") : params.serverCharSet.trimmed();

    std::string connect = connectOption("service", QFile::encodeName(params.database));
    if (!params.userName.isEmpty())
        connect += connectOption("user", encodeSetting(params.userName, u"user name"));
    if (!params.password.isEmpty())
        connect += connectOption("password", encodeSetting(params.password, u"password"));
    if (!params.roleName.isEmpty())
        connect += connectOption("role", encodeSetting(params.roleName, u"role name"));
    connect += connectOption("charset", encodeSetting(charSet, u"character set"));

    auto attachment = std::make_unique<Attachment>();
    try {
        attachment->session = std::make_unique<soci::session>(soci::firebird, connect);
    } catch (const soci::firebird_soci_error& e) {
        throw Failure(withoutSecret(cp950::decodeLenient(e.get_error_message()), params.password));
    } catch (const soci::soci_error&) {
        // SOCI's own messages here repeat the connection string, password included.
        throw Failure(QStringLiteral("The store database connection parameters cannot be passed to the driver"));
    }
    attachment->db = attachmentHandle(*attachment->session);
    attachment->dialect = params.sqlDialect;
    attachment->utf8 = isUtf8CharSet(charSet);
    attachment->trimChar = params.trimChar;

    // Read only, so nothing can ever be written through this connection. ReadCommited (and the
    // driver's DirtyRead, which Firebird does not have) read committed record versions;
    // RepeatableRead reads one snapshot per query.
    std::string& tpb = attachment->transactionParams;
    tpb += char(isc_tpb_version3);
    tpb += char(isc_tpb_read);
    if (params.transIsolation.trimmed().compare(u"RepeatableRead", Qt::CaseInsensitive) == 0) {
        tpb += char(isc_tpb_concurrency);
    } else {
        tpb += char(isc_tpb_read_committed);
        tpb += char(isc_tpb_rec_version);
    }
    tpb += char(params.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
    m_attachment = std::move(attachment);
}

void SqlConnection::Close()
{
    while (!m_openQueries.empty())
        m_openQueries.back()->release();
    if (!m_attachment)
        return;
    std::unique_ptr<Attachment> attachment = std::move(m_attachment);
    // SOCI detaches in its backend's destructor and throws from there when the detach fails,
    // which would end the program. The client library detaches an attachment whose connection
    // is gone without a failure (it drops the connection and frees the handle), but a handle it
    // ended in a shutdown of its own is no longer known to it: that session object is abandoned.
    ISC_STATUS_ARRAY status;
    const char request[] = {isc_info_ods_version, isc_info_end};
    char answer[16];
    if (isc_database_info(status, attachment->db, sizeof request, request, sizeof answer, answer) &&
        status[1] == isc_bad_db_handle) {
        (void)attachment->session.release();
        return;
    }
    attachment->session.reset();
}

// ---------------------------------------------------------------------------------------------

struct SqlQuery::Column {
    QString name;
    short type = 0;
    short scale = 0;
    short length = 0;
    TextCoding coding = TextCoding::Cp950;
    bool textBlob = false;
    std::size_t data = 0; // offsets into the row buffer
    std::size_t indicator = 0;
};

struct SqlQuery::Cursor {
    SqlConnection::Attachment& attachment;
    isc_tr_handle transaction = 0;
    isc_stmt_handle statement = 0;
    SqlDa output;
    std::vector<std::uint64_t> row; // 8-byte aligned storage the fetch writes into
    std::vector<Column> columns;
    bool eof = true;
    bool hasRow = false;

    explicit Cursor(SqlConnection::Attachment& a) : attachment(a) {}

    ~Cursor()
    {
        // Nothing was written, so a failure to end the transaction loses nothing.
        ISC_STATUS_ARRAY status;
        if (statement)
            isc_dsql_free_statement(status, &statement, DSQL_drop);
        if (transaction && isc_commit_transaction(status, &transaction))
            isc_rollback_transaction(status, &transaction);
    }

    const char* base() const { return reinterpret_cast<const char*>(row.data()); }

    bool isNull(const Column& c) const
    {
        if (!hasRow || c.type == SQL_NULL)
            return true;
        short indicator;
        std::memcpy(&indicator, base() + c.indicator, sizeof indicator);
        return indicator < 0;
    }

    void fetch()
    {
        ISC_STATUS_ARRAY status;
        const ISC_STATUS result = isc_dsql_fetch(status, &statement, SQL_DIALECT_CURRENT, output.get());
        if (result == 100) {
            eof = true;
            return;
        }
        if (result)
            throwStatus(status);
        hasRow = true;
        eof = false;
    }

    QByteArray readBlob(const char* idBytes) const
    {
        ISC_QUAD id;
        std::memcpy(&id, idBytes, sizeof id);
        ISC_STATUS_ARRAY status;
        isc_blob_handle blob = 0;
        if (isc_open_blob2(status, attachment.db, const_cast<isc_tr_handle*>(&transaction), &blob, &id, 0, nullptr))
            throwStatus(status);
        QByteArray bytes;
        char buffer[32768];
        for (;;) {
            unsigned short got = 0;
            const ISC_STATUS result = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
            if (result == 0 || result == isc_segment) {
                bytes.append(buffer, got);
                continue;
            }
            if (result == isc_segstr_eof)
                break;
            const QString message = statusMessage(status);
            isc_close_blob(status, &blob);
            throw Failure(message);
        }
        isc_close_blob(status, &blob);
        return bytes;
    }

    QString text(const Column& c) const
    {
        if (isNull(c))
            return QString();
        const char* p = base() + c.data;
        switch (c.type) {
        case SQL_TEXT: {
            QByteArrayView bytes(p, c.length);
            if (attachment.trimChar)
                while (bytes.endsWith(' '))
                    bytes.chop(1);
            return decodeColumn(c, bytes);
        }
        case SQL_VARYING: {
            short length;
            std::memcpy(&length, p, sizeof length);
            return decodeColumn(c, QByteArrayView(p + sizeof length, length));
        }
        case SQL_SHORT: {
            std::int16_t v;
            std::memcpy(&v, p, sizeof v);
            return formatScaled(v, c.scale);
        }
        case SQL_LONG: {
            std::int32_t v;
            std::memcpy(&v, p, sizeof v);
            return formatScaled(v, c.scale);
        }
        case SQL_INT64: {
            std::int64_t v;
            std::memcpy(&v, p, sizeof v);
            return formatScaled(v, c.scale);
        }
        case SQL_FLOAT: {
            float v;
            std::memcpy(&v, p, sizeof v);
            return formatFloat(v);
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double v;
            std::memcpy(&v, p, sizeof v);
            return formatGeneral(v);
        }
        case SQL_TYPE_DATE: {
            ISC_DATE v;
            std::memcpy(&v, p, sizeof v);
            std::tm t{};
            isc_decode_sql_date(&v, &t);
            return formatDateTime(t, true, false);
        }
        case SQL_TYPE_TIME: {
            ISC_TIME v;
            std::memcpy(&v, p, sizeof v);
            std::tm t{};
            isc_decode_sql_time(&v, &t);
            return formatDateTime(t, false, true);
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP v;
            std::memcpy(&v, p, sizeof v);
            std::tm t{};
            isc_decode_timestamp(&v, &t);
            return formatDateTime(t, true, true);
        }
        case SQL_BOOLEAN:
            return *p ? QStringLiteral("True") : QStringLiteral("False");
        case SQL_BLOB: {
            const QByteArray bytes = readBlob(p);
            return c.textBlob ? decodeColumn(c, bytes) : cp950::decodeLenient(bytes);
        }
        }
        return QString();
    }

    static QString decodeColumn(const Column& c, QByteArrayView bytes)
    {
        try {
            return decodeText(bytes, c.coding);
        } catch (const Failure& e) {
            throw Failure(QStringLiteral("Column %1: %2").arg(c.name, e.message()));
        }
    }
};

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
        start();
    } catch (const ConnectionLost&) {
        if (!attachedBefore)
            throw;
        m_connection.Close();
        start();
    }
}

void SqlQuery::start()
{
    m_connection.Open();
    SqlConnection::Attachment& attachment = *m_connection.m_attachment;
    auto encode = [&](const QString& text) { return attachment.utf8 ? text.toUtf8() : cp950::encode(text); };

    std::vector<QString> names;
    const QByteArray statementText = encode(bindMarkers(m_sql.join(u'\n'), names));

    auto cursor = std::make_unique<Cursor>(attachment);
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &cursor->transaction, 1, attachment.db,
                              static_cast<unsigned short>(attachment.transactionParams.size()),
                              attachment.transactionParams.data()))
        throwStatus(status);
    if (isc_dsql_allocate_statement(status, attachment.db, &cursor->statement))
        throwStatus(status);

    cursor->output = makeSqlDa(20);
    if (isc_dsql_prepare(status, &cursor->transaction, &cursor->statement, 0, statementText.constData(),
                         static_cast<unsigned short>(attachment.dialect), cursor->output.get()))
        throwStatus(status);

    // Only a statement that returns rows can be opened; anything else is refused before it runs.
    const char infoRequest[] = {isc_info_sql_stmt_type};
    char info[16] = {};
    if (isc_dsql_sql_info(status, &cursor->statement, sizeof infoRequest, infoRequest, sizeof info, info))
        throwStatus(status);
    long statementType = 0;
    if (info[0] == isc_info_sql_stmt_type) {
        const short length = static_cast<short>(isc_vax_integer(info + 1, 2));
        statementType = isc_vax_integer(info + 3, length);
    }
    if (statementType != isc_info_sql_stmt_select && statementType != isc_info_sql_stmt_select_for_upd)
        throw Failure(QStringLiteral("The statement returns no rows; only a query can be opened"));

    if (cursor->output->sqld > cursor->output->sqln) {
        cursor->output = makeSqlDa(cursor->output->sqld);
        if (isc_dsql_describe(status, &cursor->statement, SQL_DIALECT_CURRENT, cursor->output.get()))
            throwStatus(status);
    }

    // Lay out one row buffer for all columns, each value 8-byte aligned, indicators after it.
    XSQLDA& out = *cursor->output;
    std::size_t size = 0;
    auto reserve = [&size](std::size_t bytes) {
        const std::size_t at = size;
        size += (bytes + 7) & ~std::size_t(7);
        return at;
    };
    cursor->columns.resize(std::size_t(out.sqld));
    for (int i = 0; i < out.sqld; ++i) {
        XSQLVAR& var = out.sqlvar[i];
        Column& c = cursor->columns[std::size_t(i)];
        c.name = cp950::decodeLenient(QByteArrayView(var.aliasname, var.aliasname_length));
        c.type = static_cast<short>(var.sqltype & ~1);
        c.scale = var.sqlscale;
        c.length = var.sqllen;
        std::size_t bytes = 0;
        switch (c.type) {
        case SQL_TEXT:
            bytes = std::size_t(var.sqllen);
            c.coding = codingOf(var.sqlsubtype);
            break;
        case SQL_VARYING:
            bytes = std::size_t(var.sqllen) + sizeof(short);
            c.coding = codingOf(var.sqlsubtype);
            break;
        case SQL_BLOB:
            // Text blobs carry their character set where other columns have the scale.
            bytes = sizeof(ISC_QUAD);
            c.textBlob = var.sqlsubtype == isc_blob_text;
            c.coding = codingOf(var.sqlscale);
            break;
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TIMESTAMP:
        case SQL_BOOLEAN:
        case SQL_NULL:
            bytes = std::size_t(var.sqllen);
            break;
        default:
            throw Failure(QStringLiteral("Column %1 has a type (%2) the store database access cannot read")
                              .arg(c.name)
                              .arg(c.type));
        }
        c.data = reserve(std::max<std::size_t>(bytes, 1));
        c.indicator = reserve(sizeof(short));
    }
    cursor->row.assign((size + 7) / 8 + 1, 0);
    char* base = reinterpret_cast<char*>(cursor->row.data());
    for (int i = 0; i < out.sqld; ++i) {
        const Column& c = cursor->columns[std::size_t(i)];
        out.sqlvar[i].sqldata = base + c.data;
        out.sqlvar[i].sqlind = reinterpret_cast<ISC_SHORT*>(base + c.indicator);
    }

    // Parameters: every value goes as text of its own length; the database converts it to the
    // parameter's type, or reports the driver's error when it does not fit.
    SqlDa input = makeSqlDa(int(names.size()));
    if (isc_dsql_describe_bind(status, &cursor->statement, SQL_DIALECT_CURRENT, input.get()))
        throwStatus(status);
    if (input->sqld != ISC_SHORT(names.size()))
        throw Failure(QStringLiteral("The statement has %1 parameters, of which %2 are named")
                          .arg(input->sqld)
                          .arg(names.size()));
    std::vector<QByteArray> values(names.size());
    ISC_SHORT notNull = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto found = std::find_if(m_params.begin(), m_params.end(), [&](const auto& param) {
            return param.first.compare(names[i], Qt::CaseInsensitive) == 0;
        });
        if (found == m_params.end())
            throw Failure(QStringLiteral("No value for parameter '%1'").arg(names[i]));
        values[i] = encode(found->second);
        if (values[i].size() > 32767)
            throw Failure(QStringLiteral("The value of parameter '%1' is too long").arg(names[i]));
        XSQLVAR& var = input->sqlvar[i];
        const short described = static_cast<short>(var.sqltype & ~1);
        // A text parameter keeps its described character set: that of its column when the
        // connection's is NONE, else the connection's, in which the bytes were written.
        if (described != SQL_TEXT && described != SQL_VARYING)
            var.sqlsubtype = 0;
        var.sqltype = SQL_TEXT + 1;
        var.sqlscale = 0;
        var.sqllen = static_cast<ISC_SHORT>(values[i].size());
        var.sqldata = values[i].data();
        var.sqlind = &notNull;
    }

    if (isc_dsql_execute(status, &cursor->transaction, &cursor->statement,
                         static_cast<unsigned short>(attachment.dialect), names.empty() ? nullptr : input.get()))
        throwStatus(status);
    cursor->fetch();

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
    if (m_cursor && !m_cursor->eof)
        m_cursor->fetch();
}

int SqlQuery::fieldCount() const
{
    return m_cursor ? int(m_cursor->columns.size()) : 0;
}

const SqlQuery::Column& SqlQuery::column(int index) const
{
    if (!m_cursor)
        throw Failure(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (index < 0 || index >= fieldCount())
        throw Failure(QStringLiteral("Field index out of range: %1").arg(index));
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
        throw Failure(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const int index = fieldIndex(column);
    if (index < 0)
        throw Failure(QStringLiteral("Field '%1' not found").arg(column));
    return index;
}

QString SqlQuery::fieldText(int index) const
{
    return m_cursor->text(column(index));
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
