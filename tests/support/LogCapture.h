#pragma once

// Collects the program's log lines (category "zelvo" and those below it, "zelvo.storedb" and
// the like) while it lives, instead of printing them; other messages go on to the handler
// before it.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>

class LogCapture {
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_current && context.category &&
            (QLatin1StringView(context.category) == QLatin1StringView("zelvo") ||
             QLatin1StringView(context.category).startsWith(QLatin1StringView("zelvo.")))) {
            s_current->lines << text;
            return;
        }
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }

    QtMessageHandler m_previous = nullptr;
    static inline LogCapture* s_current = nullptr;
};
