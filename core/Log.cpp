#include "Log.h"

namespace platform {

Q_LOGGING_CATEGORY(zelvoLog, "zelvo")

void logLine(const QString& text)
{
    qCWarning(zelvoLog).noquote() << text;
}

} // namespace platform
