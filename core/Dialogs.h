#pragma once

#include <QString>

namespace platform {

enum class DialogKind {
    Warning,      // title "Warning", exclamation icon, "OK"
    Information,  // title "Information", information icon, "OK"
    Confirmation, // title "Confirm", question icon, "&Yes" (default) and "&No" (Escape)
    Plain,        // the application's title, no icon, "OK"
    Error,        // the default error display: the application's title, error icon, "OK"
    Question,     // title "Confirm", question icon, "是(&Y)" (default), "否(&N)", "取消" (Escape)
};

enum class DialogAnswer { Ok, Yes, No, Closed, Cancel };

// The one seam through which every message reaches the user. The window installs the real
// message boxes; any other implementation (one that answers without a person) can stand in.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual DialogAnswer show(DialogKind kind, const QString& title, const QString& text) = 0;
    // Asks where to save a file: suggested is the path offered, filters those of a file dialog
    // ("Excel 活頁簿 (*.xlsx);;CSV (*.csv)"). The path chosen, empty when the question was
    // cancelled; a seam without a person cancels.
    virtual QString saveFileName(const QString& title, const QString& suggested, const QString& filters);
};

Dialogs& dialogs();
// Installs the dialogs used from now on; returns the previous ones. nullptr restores a seam
// that answers every question with Closed and shows nothing.
Dialogs* setDialogs(Dialogs* dialogs);

// The application's title: the executable's file name cut at its first full stop, its first
// character unchanged and the rest in lower case.
QString applicationTitle();
void setApplicationTitleForExecutable(const QString& executablePath);

// The default error display's text: a full stop is added when the last character sorts
// after ".".
QString errorDisplayText(const QString& message);

// Text from outside (a reply, the store database, a draft) may be of any length, and a window
// lays out every character it is given: the text cut to at most maxChars characters, "…" in
// place of what is cut; a character of two UTF-16 units is never split.
QString shortened(const QString& text, qsizetype maxChars);

// What a message box is given of a text: at most kMessageChars characters on at most
// kMessageLines lines, shortened as above. The helpers below show nothing longer.
inline constexpr qsizetype kMessageChars = 8192;
inline constexpr qsizetype kMessageLines = 200;
QString messageBoxText(const QString& text);

void showWarning(const QString& text);
void showInformation(const QString& text);
DialogAnswer confirm(const QString& text);
// Yes, No or Cancel; closing the box is Cancel.
DialogAnswer askYesNoCancel(const QString& text);
QString askSaveFileName(const QString& title, const QString& suggested, const QString& filters);
void showMessage(const QString& text);  // plain message
void showError(const QString& message); // the default error display

} // namespace platform
