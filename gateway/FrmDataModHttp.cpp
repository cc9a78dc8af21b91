#include "FrmDataModHttp.h"

#include "Big5.h"
#include "DataPacket.h"
#include "Dialogs.h"
#include "Failure.h"
#include "IniFile.h"
#include "NumberFormat.h"

#include <QDir>
#include <QFile>

TDataModHttp* DataModHttp = nullptr;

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
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        out.append(value[i]);
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%')
            ++i;
    }
    return out;
}

QString sqlLiteral(const QString& text)
{
    QString doubled = text;
    doubled.replace(u'\'', u"''"_qs);
    return u'\'' + doubled + u'\'';
}

bool scriptAcknowledged(const QString& reply)
{
    qsizetype at = 0;
    while (at < reply.size() && reply.at(at).isSpace())
        ++at;
    const QStringView word(u"success");
    if (!QStringView(reply).mid(at).startsWith(word))
        return false;
    at += word.size();
    return at == reply.size() || reply.at(at) == u':' || reply.at(at).isSpace();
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

} // namespace gateway

namespace {

// Credentials in the query string are percent-encoded, so that "#" cannot cut them and "&"
// cannot add a parameter; the gateway decodes them back to the same bytes.
QByteArray percentEncoded(const QString& value)
{
    return big5::encode(value).toPercentEncoding();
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
    case FieldType::Bcd:
        return LiteralClass::Numeric;
    case FieldType::Blob:
        return LiteralClass::Blob;
    default:
        return LiteralClass::Text;
    }
}

} // namespace

TDataModHttp::TDataModHttp(QString executableDir, HttpTimeouts timeouts)
    : IdHTTP1(timeouts), m_executableDir(std::move(executableDir))
{
}

void TDataModHttp::DataModuleCreate()
{
    const IniFile ini(QDir(m_executableDir).filePath(u"httpset.ini"_qs));
    GatewayHost = ini.ReadString(u"set", u"host", u"127.0.0.1"_qs);
    GatewayUserName = ini.ReadString(u"set", u"user_name", u"SYSDBA"_qs);
    GatewayPassword = ini.ReadString(u"set", u"password", QString());
    GatewayPort = ini.ReadString(u"set", u"port", u"80"_qs);
    GatewayDriver = ini.ReadString(u"set", u"driver", u"ado"_qs);
    const QString base = u"http://"_qs + GatewayHost + u':' + GatewayPort + u"/Tirno/"_qs + GatewayDriver;
    QueryUrl = base + u"/index.php"_qs;
    ScriptUrl = base + u"/sql_scripts.php"_qs;
    IdHTTP1.setMaxLineLength(HttpClient::kMaxLineLength);
}

std::vector<FormField> TDataModHttp::formFields(const QString& sql) const
{
    return {
        {QByteArrayLiteral("user_name"), gateway::formatValue(big5::encode(GatewayUserName))},
        {QByteArrayLiteral("password"), gateway::formatValue(big5::encode(GatewayPassword))},
        {QByteArrayLiteral("sql"), gateway::formatValue(big5::encode(sql))},
    };
}

// A reply's status line is the only server text a failure message carries; should the gateway
// echo the password there, raw or percent-encoded, it is masked. Passwords shorter than four
// characters are left alone: masking them would garble the message's own digits and words.
QString TDataModHttp::withoutPassword(QString message) const
{
    if (GatewayPassword.size() >= 4) {
        message.replace(GatewayPassword, u"****"_qs);
        message.replace(QString::fromLatin1(percentEncoded(GatewayPassword)), u"****"_qs);
    }
    return message;
}

void TDataModHttp::OpenRemoteQuery(RecordSet& target, const QString& statement)
{
    QString sql = gateway::upperCaseQuery(statement);
    sql.replace(u"\r\n"_qs, u" "_qs);
    const std::vector<FormField> fields = formFields(sql);
    const QByteArray url = big5::encode(QueryUrl) + "?user_name=" + percentEncoded(GatewayUserName) +
                           "&password=" + percentEncoded(GatewayPassword);
    QByteArray reply;
    try {
        reply = IdHTTP1.postForm(url, fields);
    } catch (const HttpFailure& e) {
        showMessage(QueryUrl + u"錯誤的連線: "_qs + withoutPassword(e.message()));
        throw Abort();
    }
    if (reply.startsWith("<RESULT>"))
        throw Failure(big5::decodeLenient(reply));
    loadDataPacket(target, reply);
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
    QString text;
    for (const QString& line : lines)
        text += line + u"\r\n"_qs;
    try {
        const QByteArray reply = IdHTTP1.postForm(big5::encode(ScriptUrl), formFields(text));
        LastReply = gateway::normaliseReply(big5::decodeLenient(reply));
    } catch (const HttpFailure&) {
        LastReply = u"Connection problem!\r\n"_qs;
        showMessage(LastReply);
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
        columns += field.FieldName();
        switch (literalClassOf(field.DataType())) {
        case LiteralClass::Numeric:
            values += formatGeneral(field.AsFloat());
            break;
        case LiteralClass::Text:
            values += field.IsNull() ? u"NULL"_qs : quotedText(field.AsString());
            break;
        case LiteralClass::Blob:
            values += u"NULL"_qs;
            break;
        }
    }
    values = trimBelow33(values);
    values.replace(u';', u' ');
    return u"INSERT INTO "_qs + table + u'(' + columns + u") values("_qs + values + u")\r\n"_qs;
}
