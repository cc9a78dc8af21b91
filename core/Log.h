#pragma once

#include <QLoggingCategory>
#include <QString>

namespace platform {

// The program's log, for whoever looks after the program, never shown to the clerk: what a
// message box had no room for, requests that failed where the clerk is only told "Connection
// problem!", settings that could not be read. Lines go through Qt's message handler as
// warnings of the category "zelvo": to standard error unless the application installs a
// handler of its own. Callers mask passwords before they log.
Q_DECLARE_LOGGING_CATEGORY(zelvoLog)

void logLine(const QString& text);

} // namespace platform
