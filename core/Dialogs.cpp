/*
 * Puts messages and questions to the user through one replaceable Dialogs object. The message
 * helpers pass through showText, which limits the text before calling show; askSaveFileName goes
 * straight to the object. Until setDialogs installs another, a silent one answers Closed. Plain
 * and error messages carry the stored title, empty until setApplicationTitleForExecutable has run.
 */
#include "Dialogs.h"

#include <QFileInfo>
#include <algorithm>

namespace platform {
namespace {

class SilentDialogs final : public Dialogs {
public:
    DialogAnswer show(DialogKind, const QString&, const QString&) override { return DialogAnswer::Closed; }
};

SilentDialogs g_silent;
Dialogs* g_dialogs = &g_silent;
QString g_title;

DialogAnswer showText(DialogKind kind, const QString& title, const QString& text)
{
    return g_dialogs->show(kind, title, messageBoxText(text));
}

} // namespace

QString shortened(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // One place is kept for the "…": with maxChars 80, 79 units stay, or 78 when the 79th is the
    // first half of a surrogate pair.
    qsizetype keep = std::max<qsizetype>(maxChars - 1, 0);
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    return text.first(keep) + u'…';
}

QString messageBoxText(const QString& text)
{
    qsizetype end = -1;
    // Starting from -1 makes the first search begin at 0. Fewer than 200 line breaks leave only
    // the length limit; otherwise the text ends at the 200th break.
    for (qsizetype line = 0; line < kMessageLines; ++line) {
        end = text.indexOf(u'\n', end + 1);
        if (end < 0)
            return shortened(text, kMessageChars);
    }
    return shortened(text.first(end) + u'…', kMessageChars);
}

QString Dialogs::saveFileName(const QString&, const QString&, const QString&)
{
    return QString();
}

Dialogs& dialogs()
{
    return *g_dialogs;
}

Dialogs* setDialogs(Dialogs* d)
{
    // The silent default is reported as nullptr, so passing the result back to setDialogs restores
    // either state. The pointer is only borrowed and must outlive its use here.
    Dialogs* previous = g_dialogs == &g_silent ? nullptr : g_dialogs;
    g_dialogs = d ? d : &g_silent;
    return previous;
}

void setApplicationTitleForExecutable(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    // "ABC.Def.exe" becomes "ABC", then "Abc".
    if (const auto dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    g_title = name;
}

QString applicationTitle()
{
    return g_title;
}

QString errorDisplayText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showWarning(const QString& text)
{
    showText(DialogKind::Warning, u"Warning"_qs, text);
}

void showInformation(const QString& text)
{
    showText(DialogKind::Information, u"Information"_qs, text);
}

DialogAnswer confirm(const QString& text)
{
    return showText(DialogKind::Confirmation, u"Confirm"_qs, text);
}

DialogAnswer askYesNoCancel(const QString& text)
{
    const DialogAnswer answer = showText(DialogKind::Question, u"Confirm"_qs, text);
    // Closed also becomes Cancel, so callers handle three answers only.
    return answer == DialogAnswer::Yes || answer == DialogAnswer::No ? answer : DialogAnswer::Cancel;
}

QString askSaveFileName(const QString& title, const QString& suggested, const QString& filters)
{
    return dialogs().saveFileName(title, suggested, filters);
}

void showMessage(const QString& text)
{
    showText(DialogKind::Plain, applicationTitle(), text);
}

void showError(const QString& message)
{
    // The full stop is added before the text is limited, so a message cut for length ends in "…".
    showText(DialogKind::Error, applicationTitle(), errorDisplayText(message));
}

} // namespace platform
