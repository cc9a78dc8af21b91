#pragma once

#include "FilePlaces.h"
#include "HttpClient.h"
#include "RecordSet.h"
#include "ReplyText.h"
#include "SqlText.h"

#include <QString>
#include <QStringList>

namespace platform {
class IniFile;
}

// The gateway client module: the gateway settings, the HTTP client and the two requests
// through which the window reaches the central database, plus the INSERT builder by its old
// name. How statements are written is SqlText.h's, how replies are read ReplyText.h's.
class TDataModHttp {
public:
    explicit TDataModHttp(QString executableDir, platform::HttpTimeouts timeouts = {});

    // Reads "httpset.ini" (platform::settingsFilePath: the user's settings folder, then next to
    // the executable), composes the endpoint URLs, configures the HTTP client. Runs right after
    // the main window is created, and again by RereadSettingsIfChanged.
    //
    // Besides the gateway's keys, section "set" may bound the requests (whole numbers; a key
    // that is absent or does not read as one from 1 up leaves the client's own value, the
    // latter with a log line):
    //   request_timeout  seconds one request may take in all, redirects included (600)
    //   max_reply_mb     megabytes of one reply's body (512)
    //   max_header_kb    kilobytes of one reply's status and header lines (4096)
    //   max_headers      status and header lines of one reply (10000)
    void DataModuleCreate();
    // Runs DataModuleCreate again when httpset.ini has changed since it last ran (made, removed,
    // edited, or one found in the user's settings folder), so that a corrected file counts from
    // the next request on, without a restart; true when it did. Nothing before DataModuleCreate.
    bool RereadSettingsIfChanged();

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

    // The current record of the set as one INSERT statement for the table, ended by CR LF:
    // gateway::InsertWriter's statement, as text. Names are written into the statement as they
    // are, so a table or field name that is not a plain SQL name (gateway::isSqlName) fails with
    // a platform::Failure naming it, and nothing is written.
    static QString BuildInsertSql(platform::RecordSet& set, const QString& table);

    // LastReply as a message shows it: masked and cut as OpenRemoteQuery's messages are.
    QString shownLastReply() const;

    // Where a failed script request is recorded: in the executable's folder, or in the user's
    // data folder when that folder cannot be written (platform::writableFilesFolder).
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
    platform::SettingsSnapshot m_settings;
    // The client's bounds before any settings: a key removed from the file brings them back.
    platform::HttpTimeouts m_builtInTimeouts;
    platform::HttpLimits m_builtInLimits;
};

namespace gateway {

// The most of a reply that a message is made from: a message shows TDataModHttp::kShownChars
// characters of it and the log an excerpt. Of an error reply ("<RESULT>" and the gateway's
// words) no more is read: the request ends there, whatever size the reply has.
inline constexpr qsizetype kShownReplyBytes = 64 * 1024;
// The most of a script's reply that is read; its acknowledgement is looked for in this much.
inline constexpr qsizetype kScriptReplyBytes = 4 * 1024 * 1024;

} // namespace gateway
