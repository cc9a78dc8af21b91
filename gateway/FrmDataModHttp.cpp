#include "FrmDataModHttp.h"

#include "Cp950.h"
#include "DataPacket.h"
#include "Dialogs.h"
#include "Failure.h"
#include "IniFile.h"
#include "Log.h"
#include "NumberFormat.h"
#include "Progress.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

using namespace platform;

namespace gateway {

QString upperCaseQuery(const QString& statement)
{
    QString out = statement;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    return out;
}

QByteArray formatValue(const QByteArray& value)
{
    QByteArray out = value;
    formatValueInPlace(out);
    return out;
}

void formatValueInPlace(QByteArray& value)
{
    qsizetype pair = value.indexOf("%%");
    if (pair < 0)
        return;
    char* const data = value.data();
    qsizetype to = pair;
    while (pair >= 0) {
        // The bytes up to the pair and its first "%" stay; the second goes.
        const qsizetype from = pair + 2;
        pair = value.indexOf("%%", from);
        const qsizetype end = pair < 0 ? value.size() : pair;
        data[to++] = '%';
        std::memmove(data + to, data + from, std::size_t(end - from));
        to += end - from;
    }
    value.truncate(to);
}

QString sqlLiteral(const QString& text)
{
    QString doubled = text;
    doubled.replace(u'\'', u"''"_qs);
    return u'\'' + doubled + u'\'';
}

bool scriptAcknowledged(const QString& reply)
{
    QStringView text(reply);
    if (const auto nul = text.indexOf(QChar(0)); nul >= 0)
        text = text.left(nul);
    const auto wordCharacter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    };
    const QStringView word(u"success");
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !wordCharacter(text[at - 1])) && (end == text.size() || !wordCharacter(text[end])))
            return true;
    }
    return false;
}

QString normaliseReply(const QString& reply)
{
    QStringView text(reply);
    if (const auto nul = text.indexOf(QChar(0)); nul >= 0)
        text = text.left(nul);
    QString out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        out += text.mid(start, end - start);
        out += u"\r\n";
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return out;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One way a secret's bytes may appear in a text. Bytes above 7F stand as they are only where
// literalHigh says so; any byte may be percent-escaped.
struct SecretForm {
    QByteArray bytes;
    bool literalHigh;
};

// Finds the forms of a secret in a text. A "%" of the text may stand for itself or start an
// escape, so a form may match more than one stretch from one place: every reading is followed
// at once, as the set of places the bytes matched so far can end at, which stays within three
// times the secret's length; the longest match wins.
class SecretMatcher {
public:
    explicit SecretMatcher(std::vector<SecretForm> forms) : m_forms(std::move(forms)) {}

    // How many bytes of text from at hold one of the forms, 0 when none is there.
    qsizetype matchAt(QByteArrayView text, qsizetype at)
    {
        qsizetype longest = 0;
        for (const SecretForm& form : m_forms) {
            if (!canStart(text[at], form.bytes[0]))
                continue;
            m_ends.assign(1, at);
            for (const char b : form.bytes) {
                m_next.clear();
                for (const qsizetype p : m_ends) {
                    if (p >= text.size())
                        continue;
                    const char c = text[p];
                    if (c == '%' && p + 2 < text.size() && hexDigit(text[p + 1]) == uchar(b) >> 4 &&
                        hexDigit(text[p + 2]) == (uchar(b) & 15))
                        m_next.push_back(p + 3);
                    if ((c == b && (uchar(b) < 0x80 || form.literalHigh)) || (c == '+' && b == ' '))
                        m_next.push_back(p + 1);
                }
                std::sort(m_next.begin(), m_next.end());
                m_next.erase(std::unique(m_next.begin(), m_next.end()), m_next.end());
                std::swap(m_ends, m_next);
                if (m_ends.empty())
                    break;
            }
            if (!m_ends.empty())
                longest = std::max(longest, m_ends.back() - at);
        }
        return longest;
    }

private:
    static bool canStart(char c, char first) { return c == first || c == '%' || (c == '+' && first == ' '); }

    std::vector<SecretForm> m_forms;
    std::vector<qsizetype> m_ends;
    std::vector<qsizetype> m_next;
};

QByteArray masked(QByteArrayView text, std::vector<SecretForm> forms)
{
    SecretMatcher matcher(std::move(forms));
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (const qsizetype length = matcher.matchAt(text, i); length > 0) {
            out += "****";
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The secret's UTF-8 bytes, and its code page 950 bytes unless the code page cannot hold it
// (then it never travels in them). Those stand as they are only in text of that code page.
std::vector<SecretForm> formsOf(const QString& secret, bool cp950Text)
{
    std::vector<SecretForm> forms{{secret.toUtf8(), true}};
    try {
        forms.push_back({cp950::encode(secret), cp950Text});
    } catch (const Failure&) {
    }
    return forms;
}

} // namespace

QString maskSecret(QStringView text, const QString& secret)
{
    if (secret.isEmpty())
        return text.toString();
    return QString::fromUtf8(masked(text.toUtf8(), formsOf(secret, false)));
}

QByteArray maskSecret(QByteArrayView bytes, const QString& secret)
{
    if (secret.isEmpty())
        return bytes.toByteArray();
    return masked(bytes, formsOf(secret, true));
}

} // namespace gateway

namespace {

// Credentials in the query string are percent-encoded, so that "#" cannot cut them and "&"
// cannot add a parameter; the gateway decodes them back to the same bytes.
QByteArray percentEncoded(const QString& value)
{
    return cp950::encode(value).toPercentEncoding();
}

bool isTrimmed(QChar c)
{
    return c.unicode() < 33;
}

QString trimBelow33(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString quotedText(const QString& value)
{
    QString text = trimBelow33(value);
    text.replace(u'\'', u"''"_qs);
    text.replace(u'%', u"%%"_qs);
    text.replace(u';', u'-');
    return u'\'' + text + u'\'';
}

enum class LiteralClass { Numeric, Text, Blob };

LiteralClass literalClassOf(FieldType type)
{
    switch (type) {
    case FieldType::Float:
    case FieldType::Integer:
    case FieldType::FmtBcd:
    case FieldType::SmallInt:
    case FieldType::LargeInt:
    case FieldType::Word:
    case FieldType::Currency:
    case FieldType::Bcd: return LiteralClass::Numeric;
    case FieldType::Blob: return LiteralClass::Blob;
    default: return LiteralClass::Text;
    }
}

} // namespace

TDataModHttp::TDataModHttp(QString executableDir, HttpTimeouts timeouts)
    : IdHTTP1(timeouts), m_executableDir(std::move(executableDir))
{}

void TDataModHttp::DataModuleCreate()
{
    const QString path = QDir(m_executableDir).filePath(u"httpset.ini"_qs);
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
    readLimits(ini, path);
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
    return message.first(failure.quotedFrom()) + shownText(gateway::maskSecret(quoted, GatewayPassword)) +
           message.sliced(failure.quotedFrom() + quoted.size());
}

QString TDataModHttp::shownReply(QByteArrayView reply) const
{
    if (reply.size() < gateway::kShownReplyBytes)
        return shownText(cp950::decodeLenient(gateway::maskSecret(reply, GatewayPassword)));
    // Of a reply cut here, or too long to show, the end of the part taken may hold the start of
    // the password: that much is left out, the longest form of it (every byte escaped) included.
    const qsizetype margin = std::min<qsizetype>(3 * GatewayPassword.toUtf8().size(), gateway::kShownReplyBytes);
    logLine(gatewayLog(), u"Gateway reply of %1 bytes or more, shown from its first %2"_qs.arg(reply.size())
                              .arg(gateway::kShownReplyBytes - margin));
    const QByteArrayView part = reply.first(gateway::kShownReplyBytes - margin);
    return shownText(cp950::decodeLenient(gateway::maskSecret(part, GatewayPassword)));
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
    return shownText(gateway::maskSecret(LastReply, GatewayPassword));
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
    return QDir(m_executableDir).filePath(u"messageerr.txt"_qs);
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

namespace {

// A name an INSERT statement is about to carry; it goes in as it is, so it has to be one.
const QString& checkedSqlName(const QString& name)
{
    if (!gateway::isSqlName(name)) {
        constexpr qsizetype kShown = 40;
        const QString shown = name.size() > kShown ? name.left(kShown) + u'…' : name;
        throw Failure(
            u"名稱「%1」不是資料表或欄位的名稱(只能用英文字母、數字及底線)，不能寫入 SQL 敘述，資料未傳送。"_qs.arg(
                shown));
    }
    return name;
}

} // namespace

QString TDataModHttp::BuildInsertSql(RecordSet& set, const QString& table)
{
    checkedSqlName(table);
    QString columns;
    QString values;
    bool first = true;
    for (int i = 0; i < set.FieldCount(); ++i) {
        Field& field = set.Fields(i);
        if (field.Kind() != FieldKind::Data)
            continue;
        if (!first) {
            columns += u',';
            values += u',';
        }
        first = false;
        columns += checkedSqlName(field.FieldName());
        switch (literalClassOf(field.DataType())) {
        case LiteralClass::Numeric: values += formatGeneral(field.AsFloat()); break;
        case LiteralClass::Text: values += field.IsNull() ? u"NULL"_qs : quotedText(field.AsString()); break;
        case LiteralClass::Blob: values += u"NULL"_qs; break;
        }
    }
    values = trimBelow33(values);
    values.replace(u';', u' ');
    return u"INSERT INTO "_qs + table + u'(' + columns + u") values("_qs + values + u")\r\n"_qs;
}

namespace gateway {

bool isSqlName(QStringView name)
{
    const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    if (name.isEmpty() || !letter(name.front().unicode()))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [&](QChar c) { return letter(c.unicode()) || (c.unicode() >= u'0' && c.unicode() <= u'9'); });
}

InsertWriter::InsertWriter(RecordSet& set, const QString& table)
{
    for (int i = 0; i < set.FieldCount(); ++i) {
        Field& field = set.Fields(i);
        if (field.Kind() == FieldKind::Data)
            m_fields.push_back(&field);
    }
    writeHead(table);
}

InsertWriter::InsertWriter(RecordSet& set, const QString& table, const QStringList& columns)
{
    for (const QString& name : columns)
        m_fields.push_back(&set.FieldByName(name));
    writeHead(table);
}

void InsertWriter::writeHead(const QString& table)
{
    QString head = u"INSERT INTO "_qs + checkedSqlName(table) + u'(';
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0)
            head += u',';
        head += checkedSqlName(m_fields[i]->FieldName());
    }
    m_head = cp950::encode(head + u") values("_qs);
}

void InsertWriter::appendTo(QByteArray& out)
{
    out += m_head;
    const qsizetype valuesFrom = out.size();
    bool first = true;
    for (Field* field : m_fields) {
        if (!first)
            out += ',';
        first = false;
        switch (literalClassOf(field->DataType())) {
        case LiteralClass::Numeric: {
            const std::string number = formatGeneralUtf8(field->AsFloat());
            out.append(number.data(), qsizetype(number.size()));
            break;
        }
        case LiteralClass::Text:
            if (field->IsNull())
                out += "NULL";
            else if (field->storage() == StorageKind::Text)
                appendQuoted(out, field->asUtf8());
            else
                appendQuoted(out, field->AsString().toStdString());
            break;
        case LiteralClass::Blob: out += "NULL"; break;
        }
    }
    // As BuildInsertSql finishes the value list: code page 950 has no trail byte below 0x40, so
    // the bytes of blanks, control characters and ";" here are those characters.
    qsizetype begin = valuesFrom, end = out.size();
    while (begin < end && uchar(out[begin]) < 33)
        ++begin;
    while (end > begin && uchar(out[end - 1]) < 33)
        --end;
    out.remove(end, out.size() - end);
    out.remove(valuesFrom, begin - valuesFrom);
    std::replace(out.begin() + valuesFrom, out.end(), ';', ' ');
    out += ")\r\n";
}

// quotedText of the value, the field's UTF-8 bytes taken as they are: every character it trims or
// replaces is ASCII, whose bytes in UTF-8 stand for nothing else.
void InsertWriter::appendQuoted(QByteArray& out, std::string_view utf8)
{
    std::size_t begin = 0, end = utf8.size();
    while (begin < end && uchar(utf8[begin]) < 33)
        ++begin;
    while (end > begin && uchar(utf8[end - 1]) < 33)
        --end;
    m_value.clear();
    for (const char c : utf8.substr(begin, end - begin)) {
        switch (c) {
        case '\'': m_value += "''"; break;
        case '%': m_value += "%%"; break;
        case ';': m_value += '-'; break;
        default: m_value += c;
        }
    }
    out += '\'';
    const qsizetype valueFrom = out.size();
    if (cp950::appendEncoded(out, m_value) != m_value.size()) {
        out.truncate(valueFrom);
        cp950::appendEncoded(out, QString::fromUtf8(m_value.data(), qsizetype(m_value.size())));
    }
    out += '\'';
}

} // namespace gateway
