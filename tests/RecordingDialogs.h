/*
 * Installs itself as the program's dialog handler for its own lifetime, logs each dialog, and
 * answers confirmations from a queue the test fills beforehand.
 */
#pragma once

#include "Dialogs.h"

#include <QString>
#include <QStringList>
#include <deque>

// Answers every dialog without a person and remembers what was shown, as "Kind: text".
class RecordingDialogs final : public platform::Dialogs {
public:
    RecordingDialogs() { m_previous = platform::setDialogs(this); }
    // Nested recorders must end in reverse order, or a stale handler is put back.
    ~RecordingDialogs() override { platform::setDialogs(m_previous); }

    platform::DialogAnswer show(platform::DialogKind kind, const QString& title, const QString& text) override
    {
        // Indexed by the kind's numeric value, so the order must match the enum: 2 gives "Confirm:
        // ...".
        static const char* const names[] = {"Warning", "Information", "Confirm", "Message", "Error"};
        shown << QString::fromLatin1(names[int(kind)]) + u": "_qs + text;
        titles << title;
        if (kind != platform::DialogKind::Confirmation)
            return platform::DialogAnswer::Ok;
        // An unexpected confirmation counts as closed without a choice.
        if (answers.empty())
            return platform::DialogAnswer::Closed;
        const platform::DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }

    QStringList shown;
    QStringList titles;
    std::deque<platform::DialogAnswer> answers;

private:
    platform::Dialogs* m_previous = nullptr;
};
