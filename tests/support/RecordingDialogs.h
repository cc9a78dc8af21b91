#pragma once

#include "Dialogs.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <deque>

// Answers every dialog without a person and remembers what was shown, as "Kind: text". Each
// text shown is also appended to the file ZELVO_SHOWN_LOG names, when it is set: there the
// secrets scan at the end of the test run looks for passwords in every message of the suite.
class RecordingDialogs final : public platform::Dialogs {
public:
    RecordingDialogs() { m_previous = platform::setDialogs(this); }
    ~RecordingDialogs() override { platform::setDialogs(m_previous); }

    platform::DialogAnswer show(platform::DialogKind kind, const QString& title, const QString& text) override
    {
        static const char* const names[] = {"Warning", "Information", "Confirm", "Message", "Error", "Question"};
        shown << QString::fromLatin1(names[int(kind)]) + u": "_qs + text;
        titles << title;
        if (const QString log = qEnvironmentVariable("ZELVO_SHOWN_LOG"); !log.isEmpty()) {
            QFile file(log);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write((title + u"\t"_qs + shown.back() + u'\n').toUtf8());
        }
        if (kind != platform::DialogKind::Confirmation && kind != platform::DialogKind::Question)
            return platform::DialogAnswer::Ok;
        if (answers.empty())
            return platform::DialogAnswer::Closed;
        const platform::DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }

    // A save question is recorded as "SaveFile: title" (its suggested path in suggestedFiles)
    // and answered by the next of fileNames; none left cancels it.
    QString saveFileName(const QString& title, const QString& suggested, const QString&) override
    {
        shown << u"SaveFile: "_qs + title;
        titles << title;
        suggestedFiles << suggested;
        if (fileNames.empty())
            return QString();
        const QString name = fileNames.front();
        fileNames.pop_front();
        return name;
    }

    QStringList shown;
    QStringList titles;
    std::deque<platform::DialogAnswer> answers;
    QStringList suggestedFiles;
    std::deque<QString> fileNames;

private:
    platform::Dialogs* m_previous = nullptr;
};
