// Attaching to the store database and detaching from it with the client library's own calls.

#include "StoreAttachment.h"

#include "Cp950.h"
#include "Failure.h"
#include "FirebirdStatus.h"
#include "StoreDatabase.h"

#include <QFile>
#include <limits>

namespace platform {
namespace {

bool isUtf8CharSet(QStringView name)
{
    return name.compare(u"UTF8", Qt::CaseInsensitive) == 0 || name.compare(u"UNICODE_FSS", Qt::CaseInsensitive) == 0;
}

QByteArray encodeSetting(const QString& text, QStringView what)
{
    try {
        return cp950::encode(text);
    } catch (const Failure&) {
        // The converter's message would repeat the text, and this may be the password.
        throw Failure(u"The %1 of the store database connection cannot be written in code page 950"_qs.arg(what));
    }
}

// One item of the attach's parameter block: a tag, a length byte, the bytes.
void addDpbItem(std::string& dpb, char tag, const QString& value, QStringView what)
{
    const QByteArray bytes = encodeSetting(value, what);
    if (bytes.size() > std::numeric_limits<unsigned char>::max())
        throw Failure(u"The %1 of the store database connection is longer than 255 bytes"_qs.arg(what));
    dpb += tag;
    dpb += char(bytes.size());
    dpb.append(bytes.constData(), std::size_t(bytes.size()));
}

QString withoutSecret(QString message, const QString& secret)
{
    if (!secret.isEmpty())
        message.replace(secret, u"********"_qs);
    return message;
}

} // namespace

StoreAttachment::StoreAttachment(const ConnectionParams& params)
{
    const QString charSet = params.serverCharSet.trimmed().isEmpty() ? u"NONE"_qs : params.serverCharSet.trimmed();

    // A local file is opened by the embedded engine, "host:path" on that host's server.
    const QByteArray database = QFile::encodeName(params.database);
    if (database.size() > std::numeric_limits<short>::max())
        throw Failure(u"The database name of the store database connection is too long"_qs);
    std::string dpb(1, char(isc_dpb_version1));
    if (!params.userName.isEmpty())
        addDpbItem(dpb, isc_dpb_user_name, params.userName, u"user name");
    if (!params.password.isEmpty())
        addDpbItem(dpb, isc_dpb_password, params.password, u"password");
    if (!params.roleName.isEmpty())
        addDpbItem(dpb, isc_dpb_sql_role_name, params.roleName, u"role name");
    addDpbItem(dpb, isc_dpb_lc_ctype, charSet, u"character set");

    ISC_STATUS_ARRAY status;
    if (isc_attach_database(status, static_cast<short>(database.size()), database.constData(), &db,
                            static_cast<short>(dpb.size()), dpb.data()))
        throw Failure(withoutSecret(statusMessage(status), params.password));
    dialect = params.sqlDialect;
    utf8 = isUtf8CharSet(charSet);
    trimChar = params.trimChar;

    // Read only, so nothing can ever be written through this connection. ReadCommited (and the
    // driver's DirtyRead, which Firebird does not have) read committed record versions;
    // RepeatableRead reads one snapshot per query.
    std::string& tpb = transactionParams;
    tpb += char(isc_tpb_version3);
    tpb += char(isc_tpb_read);
    if (params.transIsolation.trimmed().compare(u"RepeatableRead", Qt::CaseInsensitive) == 0) {
        tpb += char(isc_tpb_concurrency);
    } else {
        tpb += char(isc_tpb_read_committed);
        tpb += char(isc_tpb_rec_version);
    }
    tpb += char(params.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
}

StoreAttachment::~StoreAttachment()
{
    // Nothing was written, so a detach that fails loses nothing. The client library detaches an
    // attachment whose connection is gone without a failure (it drops the connection and frees
    // the handle); one it ended in a shutdown of the server's is no longer known to it, and
    // refusing its handle is all the detach does.
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, &db);
}

QByteArray StoreAttachment::encode(const QString& text) const
{
    return utf8 ? text.toUtf8() : cp950::encode(text);
}

} // namespace platform
