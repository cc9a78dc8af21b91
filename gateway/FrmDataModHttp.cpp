#include "FrmDataModHttp.h"

#include "Cp950.h"
#include "DataPacket.h"
#include "Dialogs.h"
#include "Failure.h"
#include "IniFile.h"
#include "Log.h"
#include "Progress.h"
#include "SecretMask.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <climits>
#include <optional>

using namespace platform;

namespace {

// Credentials in the query string are percent-encoded, so that "#" cannot cut them and "&"
// cannot add a parameter; the gateway decodes them back to the same bytes.
QByteArray percentEncoded(const QString& value)
{
    return cp950::encode(value).toPercentEncoding();
}

} // namespace

TDataModHttp::TDataModHttp(QString executableDir, HttpTimeouts timeouts)
    : IdHTTP1(timeouts), m_executableDir(std::move(executableDir)), m_builtInTimeouts(IdHTTP1.timeouts()),
      m_builtInLimits(IdHTTP1.limits())
{}

void TDataModHttp::DataModuleCreate()
{
    const QString path = settingsFilePath(m_executableDir, u"httpset.ini"_qs);
    m_settings.take(path);
    const IniFile ini(path);
    GatewayHost = ini.ReadString(u"set", u"host", u"127.0.0.1"_qs);
    GatewayUserName = ini.ReadString(u"set", u"user_name", u"SYSDBA"_qs);
    GatewayPassword = ini.ReadString(u"set", u"password", QString());
    addLogSecret(GatewayPassword);
    if (!ini.exists())
        logLine(gatewayLog(),
                QDir::toNativeSeparators(path) + u" cannot be read; the gateway settings are the defaults"_qs);
    GatewayPort = ini.ReadString(u"set", u"port", u"80"_qs);
    GatewayDriver = ini.ReadString(u"set", u"driver", u"ado"_qs);
    const QString base = u"http://"_qs + GatewayHost + u':' + GatewayPort + u"/Tirno/"_qs + GatewayDriver;
    QueryUrl = base + u"/index.php"_qs;
    ScriptUrl = base + u"/sql_scripts.php"_qs;
    IdHTTP1.setMaxLineLength(HttpClient::kMaxLineLength);
    IdHTTP1.setTimeouts(m_builtInTimeouts);
    IdHTTP1.setLimits(m_builtInLimits);
    readLimits(ini, path);
}

bool TDataModHttp::RereadSettingsIfChanged()
{
    const QString path = settingsFilePath(m_executableDir, u"httpset.ini"_qs);
    if (!m_settings.changed(path))
        return false;
    logLine(gatewayLog(), QDir::toNativeSeparators(path) + u" has changed; the gateway settings are read again"_qs);
    DataModuleCreate();
    return true;
}

namespace {

// A whole number from 1 to max under key; nothing when the key is absent or reads as no such
// number (logged).
std::optional<qint64> readBound(const IniFile& ini, const QString& path, const char16_t* key, qint64 max)
{
    const QString text = ini.ReadString(u"set", QStringView(key), QString());
    if (text.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok && value >= 1 && value <= max)
        return value;
    logLine(u"%1: \"%2\" is not a whole number from 1 to %3; the built-in limit is kept"_qs
                .arg(QDir::toNativeSeparators(path), QString::fromUtf16(key))
                .arg(max));
    return std::nullopt;
}

} // namespace

void TDataModHttp::readLimits(const IniFile& ini, const QString& path)
{
    HttpTimeouts timeouts = IdHTTP1.timeouts();
    if (const auto seconds = readBound(ini, path, u"request_timeout", INT_MAX / 1000))
        timeouts.requestMs = int(*seconds * 1000);
    IdHTTP1.setTimeouts(timeouts);

    HttpLimits limits = IdHTTP1.limits();
    if (const auto mb = readBound(ini, path, u"max_reply_mb", 1024 * 1024))
        limits.maxReplyBytes = *mb * 1024 * 1024;
    if (const auto kb = readBound(ini, path, u"max_header_kb", 1024 * 1024))
        limits.maxHeadBytes = *kb * 1024;
    if (const auto lines = readBound(ini, path, u"max_headers", INT_MAX))
        limits.maxHeaderLines = int(*lines);
    IdHTTP1.setLimits(limits);
}

std::vector<FormField> TDataModHttp::formFields(QByteArray sql) const
{
    gateway::formatValueInPlace(sql);
    return {
        {QByteArrayLiteral("user_name"), gateway::formatValue(cp950::encode(GatewayUserName))},
        {QByteArrayLiteral("password"), gateway::formatValue(cp950::encode(GatewayPassword))},
        {QByteArrayLiteral("sql"), std::move(sql)},
    };
}

// Only the part of a failure that quotes the gateway or a URL is masked: the client's own words
// around it ("Socket Error # 10061") cannot hold the password, and a short password would
// garble them.
QString TDataModHttp::shownFailure(const HttpFailure& failure) const
{
    const QString& message = failure.message();
    const QStringView quoted = failure.quoted();
    return message.first(failure.quotedFrom()) + shownText(maskSecret(quoted, GatewayPassword)) +
           message.sliced(failure.quotedFrom() + quoted.size());
}

QString TDataModHttp::shownReply(QByteArrayView reply) const
{
    if (reply.size() < gateway::kShownReplyBytes)
        return shownText(cp950::decodeLenient(maskSecret(reply, GatewayPassword)));
    // Of a reply cut here, or too long to show, the end of the part taken may hold the start of
    // the password: that much is left out, the longest form of it (every byte escaped) included.
    const qsizetype margin = std::min<qsizetype>(3 * GatewayPassword.toUtf8().size(), gateway::kShownReplyBytes);
    logLine(gatewayLog(), u"Gateway reply of %1 bytes or more, shown from its first %2"_qs.arg(reply.size())
                              .arg(gateway::kShownReplyBytes - margin));
    const QByteArrayView part = reply.first(gateway::kShownReplyBytes - margin);
    return shownText(cp950::decodeLenient(maskSecret(part, GatewayPassword)));
}

QString TDataModHttp::shownText(const QString& masked) const
{
    if (masked.size() <= kShownChars)
        return masked;
    logLine(u"Gateway text of %1 characters, shown up to character %2: %3"_qs.arg(masked.size())
                .arg(kShownChars)
                .arg(masked));
    const qsizetype cut = masked[kShownChars - 1].isHighSurrogate() ? kShownChars - 1 : kShownChars;
    return masked.first(cut) + u"..."_qs;
}

QString TDataModHttp::shownLastReply() const
{
    return shownText(maskSecret(LastReply, GatewayPassword));
}

void TDataModHttp::OpenRemoteQuery(RecordSet& target, const QString& statement)
{
    QString sql = gateway::upperCaseQuery(statement);
    sql.replace(u"\r\n"_qs, u" "_qs);
    const std::vector<FormField> fields = formFields(cp950::encode(sql));
    const QByteArray url = cp950::encode(QueryUrl) + "?user_name=" + percentEncoded(GatewayUserName) +
                           "&password=" + percentEncoded(GatewayPassword);
    QByteArray reply;
    // An error reply is read only as far as its message needs.
    IdHTTP1.setBodyWanted(
        [](QByteArrayView body) { return !body.startsWith("<RESULT>") || body.size() < gateway::kShownReplyBytes; });
    const auto wholeBodies = qScopeGuard([this] { IdHTTP1.setBodyWanted({}); });
    try {
        reply = IdHTTP1.postForm(url, fields);
    } catch (const HttpFailure& e) {
        throw Notice(QueryUrl + u"錯誤的連線: "_qs + shownFailure(e));
    } catch (const Cancelled& e) {
        // A query changes nothing at the gateway, however far it had come.
        throw Cancelled(e.report(), u"已取消向總部查詢，查詢未完成；總部的資料沒有因此變更。"_qs);
    }
    if (reply.startsWith("<RESULT>"))
        throw Failure(shownReply(reply));
    try {
        loadDataPacket(target, reply);
    } catch (const Failure&) {
        throw Failure(shownReply(reply));
    }
}

QString TDataModHttp::failureFilePath() const
{
#ifdef Q_OS_WIN
    return u"c:\\messageerr.txt"_qs;
#else
    return QDir(writableFilesFolder(m_executableDir)).filePath(u"messageerr.txt"_qs);
#endif
}

bool TDataModHttp::RunRemoteScript(const QStringList& lines)
{
    QByteArray script;
    qsizetype units = 0;
    for (const QString& line : lines)
        units += line.size() + 2;
    script.reserve(units);
    for (const QString& line : lines) {
        cp950::appendEncoded(script, line);
        script += "\r\n";
    }
    return RunRemoteScript(std::move(script));
}

bool TDataModHttp::RunRemoteScript(QByteArray script)
{
    IdHTTP1.setBodyWanted([](QByteArrayView body) { return body.size() < gateway::kScriptReplyBytes; });
    const auto wholeBodies = qScopeGuard([this] { IdHTTP1.setBodyWanted({}); });
    try {
        QByteArray reply = IdHTTP1.postForm(cp950::encode(ScriptUrl), formFields(std::move(script)));
        // A reply cut short may end in the start of the password (shownReply).
        if (reply.size() >= gateway::kScriptReplyBytes)
            reply.chop(std::min<qsizetype>(3 * GatewayPassword.toUtf8().size(), reply.size()));
        LastReply = gateway::normaliseReply(cp950::decodeLenient(reply));
    } catch (const Cancelled& e) {
        // No reply, so no outcome: once any byte of the script has gone out, the gateway may
        // have run all of it, part of it or none. The message claims nothing of it; the next
        // upload's checks find out.
        LastReply.clear();
        logLine(u"Script request to "_qs + ScriptUrl + u" cancelled after %1 bytes sent"_qs.arg(e.report().bytesSent));
        if (e.report().bytesSent <= 0)
            throw Cancelled(e.report(), u"已取消上傳：資料尚未送到總部，總部的資料沒有變更。"_qs);
        throw Cancelled(e.report(), u"已取消上傳：資料已經送出，但無法得知總部是否已經寫入。"
                                    "請再上傳一次，由上傳時的核對確定總部的資料。"_qs);
    } catch (const HttpFailure& e) {
        logLine(u"Script request to "_qs + ScriptUrl + u" failed: "_qs + shownFailure(e));
        LastReply = u"Connection problem!\r\n"_qs;
        // The clerk reads the cause below the failure file's words: a limit of httpset.ini is
        // named, any other failure shown as the client words it.
        const QString cause = dynamic_cast<const RequestTimeLimit*>(&e)
                                  ? u"上傳超過 httpset.ini 的 request_timeout (%1 秒) 仍未完成，已中斷。"_qs.arg(
                                        IdHTTP1.timeouts().requestMs / 1000)
                                  : u"與總部閘道的連線失敗: "_qs + shownFailure(e);
        showMessage(LastReply + cause);
        const QString path = failureFilePath();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(LastReply.toLatin1()) < 0 ||
            !file.flush())
            throw Failure(u"Cannot create file \"%1\". %2"_qs.arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return gateway::scriptAcknowledged(LastReply);
}

QString TDataModHttp::BuildInsertSql(RecordSet& set, const QString& table)
{
    QByteArray statement;
    gateway::InsertWriter(set, table, gateway::InsertWriter::Utf8).appendTo(statement);
    return QString::fromUtf8(statement);
}
