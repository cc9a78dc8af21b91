#pragma once

#include "HttpClient.h"
#include "RecordSet.h"

#include <QString>
#include <QStringList>

namespace platform {
class IniFile;
}

// The gateway client module: the gateway settings, the HTTP client and the two requests
// through which the window reaches the central database, plus the INSERT builder.
class TDataModHttp {
public:
    explicit TDataModHttp(QString executableDir, platform::HttpTimeouts timeouts = {});

    // Reads "httpset.ini" next to the executable, composes the endpoint URLs, configures the
    // HTTP client. Runs once, right after the main window is created.
    //
    // Besides the gateway's keys, section "set" may bound the requests (whole numbers; a key
    // that is absent or does not read as one from 1 up leaves the client's own value, the
    // latter with a log line):
    //   request_timeout  seconds one request may take in all, redirects included (600)
    //   max_reply_mb     megabytes of one reply's body (512)
    //   max_header_kb    kilobytes of one reply's status and header lines (4096)
    //   max_headers      status and header lines of one reply (10000)
    void DataModuleCreate();

    // Sends one query; on return the target holds the answer, or is closed and empty when the
    // answer was empty. A failed request raises a platform::Notice, the connection message; an
    // error reply or a reply that is no packet raises a platform::Failure with the reply as its
    // message.
    //
    // Whatever text of the gateway a message carries (a status line, a reply, a redirect's
    // target) has the gateway password masked in every form a server could echo it in, and is
    // cut to kShownChars characters; what is cut off goes to the log, masked likewise.
    //
    // A request stopped through the client's progress hook raises platform::Cancelled, whose
    // message says the query was not done; the target keeps its contents.
    void OpenRemoteQuery(platform::RecordSet& target, const QString& statement);

    // Sends a script; true when the gateway acknowledged it (gateway::scriptAcknowledged).
    // A request stopped through the client's progress hook raises platform::Cancelled, whose
    // message says either that nothing was sent, or that the outcome is unknown and the clerk
    // should upload again; no failure file is written for it.
    bool RunRemoteScript(const QStringList& lines);
    // The same with the lines already joined, each followed by CR LF, in code page 950: the
    // bytes go out as they are (value formatting applied), without a copy.
    bool RunRemoteScript(QByteArray script);

    // The current record of the set as one INSERT statement for the table, ended by CR LF.
    // Names are written into the statement as they are, so a table or field name that is not a
    // plain SQL name (gateway::isSqlName) fails with a platform::Failure naming it, and nothing
    // is written.
    static QString BuildInsertSql(platform::RecordSet& set, const QString& table);

    // LastReply as a message shows it: masked and cut as OpenRemoteQuery's messages are.
    QString shownLastReply() const;

    // Where a failed script request is recorded.
    QString failureFilePath() const;

    // The most of a gateway's text a message shows: a message box lays out every character it
    // is given, and holds the window while it does.
    static constexpr qsizetype kShownChars = 4096;

    QString GatewayHost;
    QString GatewayUserName;
    QString GatewayPassword;
    QString GatewayPort;
    QString GatewayDriver;
    QString QueryUrl;
    QString ScriptUrl;
    QString LastReply;
    platform::HttpClient IdHTTP1;

private:
    std::vector<platform::FormField> formFields(QByteArray sql) const;
    void readLimits(const platform::IniFile& ini, const QString& path);
    QString shownFailure(const platform::HttpFailure& failure) const;
    QString shownReply(QByteArrayView reply) const;
    QString shownText(const QString& masked) const;

    QString m_executableDir;
};

namespace gateway {

// The most of a reply that a message is made from: a message shows TDataModHttp::kShownChars
// characters of it and the log an excerpt. Of an error reply ("<RESULT>" and the gateway's
// words) no more is read: the request ends there, whatever size the reply has.
inline constexpr qsizetype kShownReplyBytes = 64 * 1024;
// The most of a script's reply that is read; its acknowledgement is looked for in this much.
inline constexpr qsizetype kScriptReplyBytes = 4 * 1024 * 1024;

// Queries travel in upper case: the letters a to z become A to Z everywhere, string literals
// included; every other character stays.
QString upperCaseQuery(const QString& statement);

// The form fields pass through a formatter in which "%%" stands for one "%". A lone "%" is
// sent unchanged, so no value can make a request fail.
QByteArray formatValue(const QByteArray& value);
// The same on the bytes in place.
void formatValueInPlace(QByteArray& value);

// A plain SQL name: an ASCII letter or "_", then ASCII letters, digits and "_". The only names
// an INSERT statement is written with.
bool isSqlName(QStringView name);

// BuildInsertSql's statements for one table, written straight into code page 950 bytes from the
// records as the set stores them: the text of each statement is never made. The fields are taken
// as they stand when the writer is made; a name that is no plain SQL name fails as in
// BuildInsertSql.
class InsertWriter {
public:
    InsertWriter(platform::RecordSet& set, const QString& table);
    // Only the named fields, in this order, whatever else the set holds; a name the set lacks
    // fails as FieldByName fails.
    InsertWriter(platform::RecordSet& set, const QString& table, const QStringList& columns);

    // cp950::encode(TDataModHttp::BuildInsertSql(set, table)) for the set's current record,
    // appended to out; a value the code page cannot hold fails as encode fails.
    void appendTo(QByteArray& out);

private:
    void writeHead(const QString& table);
    void appendQuoted(QByteArray& out, std::string_view utf8);

    std::vector<platform::Field*> m_fields; // the stored data fields, in field order
    QByteArray m_head;                      // "INSERT INTO " + table + "(" + columns + ") values("
    std::string m_value;
};

// A text as an SQL string literal: single quotes around it, each quote inside doubled.
QString sqlLiteral(const QString& text);

// Whether a script reply says the script succeeded: it holds "success", in lower case, as a word
// of its own, anywhere before a NUL ("success: 3 statements", "Execute success", "success!", or
// on a later line). Next to an ASCII letter, digit or "_" it is part of another word
// ("unsuccessful", "successor"), which is no acknowledgement; nor is "SUCCESS". The rows read
// back after the script remain the proof that they arrived.
bool scriptAcknowledged(const QString& reply);

// A script reply split into lines (CR LF, lone CR or lone LF; a NUL ends the text) and joined
// again with CR LF after each line.
QString normaliseReply(const QString& reply);

// Every occurrence of secret in text replaced by "****", in each form a server may echo it in:
// as it is, and as its code page 950 or UTF-8 bytes, each byte of which may be percent-escaped
// (with hex digits in either case) and a blank written "+". The bytes form works on a reply
// as received, before it is decoded; the text form on text already decoded, where only the
// escaped forms of bytes above 7F can occur. Any secret but an empty one is masked, however
// short: a one-character password costs every such character of the text.
QString maskSecret(QStringView text, const QString& secret);
QByteArray maskSecret(QByteArrayView bytes, const QString& secret);

} // namespace gateway
