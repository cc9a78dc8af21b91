#pragma once

#include "HttpClient.h"
#include "RecordSet.h"

#include <QString>
#include <QStringList>

// The gateway client module: the gateway settings, the HTTP client and the two requests
// through which the window reaches the central database, plus the INSERT builder.
class TDataModHttp {
public:
    explicit TDataModHttp(QString executableDir, platform::HttpTimeouts timeouts = {});

    // Reads "httpset.ini" next to the executable, composes the endpoint URLs, configures the
    // HTTP client. Runs once, right after the main window is created.
    void DataModuleCreate();

    // Sends one query; on return the target holds the answer, or is closed and empty when the
    // answer was empty. A failed request has shown the connection message and ends the calling
    // operation silently (platform::Abort); an error reply or a reply that is no packet raises
    // a platform::Failure with the reply as its message.
    void OpenRemoteQuery(platform::RecordSet& target, const QString& statement);

    // Sends a script; true when the gateway acknowledged it (gateway::scriptAcknowledged).
    bool RunRemoteScript(const QStringList& lines);

    // The current record of the set as one INSERT statement for the table, ended by CR LF.
    static QString BuildInsertSql(platform::RecordSet& set, const QString& table);

    // Where a failed script request is recorded.
    QString failureFilePath() const;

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
    std::vector<platform::FormField> formFields(const QString& sql) const;
    QString withoutPassword(QString message) const;

    QString m_executableDir;
};

// The module's single instance, created at start-up after the main window.
extern TDataModHttp* DataModHttp;

namespace gateway {

// Queries travel in upper case: the letters a to z become A to Z everywhere, string literals
// included; every other character stays.
QString upperCaseQuery(const QString& statement);

// The form fields pass through a formatter in which "%%" stands for one "%". A lone "%" is
// sent unchanged, so no value can make a request fail.
QByteArray formatValue(const QByteArray& value);

// A text as an SQL string literal: single quotes around it, each quote inside doubled.
QString sqlLiteral(const QString& text);

// Whether a script reply says the script succeeded: after any blanks it begins with the word
// "success", alone or followed by ":" or a blank ("success: 3 statements"). A reply that only
// holds the word somewhere ("unsuccessful", "failed: ... success ...") is no acknowledgement.
bool scriptAcknowledged(const QString& reply);

// A script reply split into lines (CR LF, lone CR or lone LF; a NUL ends the text) and joined
// again with CR LF after each line.
QString normaliseReply(const QString& reply);

} // namespace gateway
