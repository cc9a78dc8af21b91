#pragma once

#include "Dialogs.h"

#include <QString>
#include <exception>
#include <string>
#include <utility>

namespace platform {

// Every failure the program reports. The message is the text the user sees, unchanged; the
// kind is the dialog it is shown in: the default error display, unless it is a Warning or a
// Notice.
class Failure : public std::exception {
public:
    explicit Failure(QString message) : Failure(std::move(message), DialogKind::Error) {}
    const QString& message() const noexcept { return m_message; }
    DialogKind kind() const noexcept { return m_kind; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

protected:
    Failure(QString message, DialogKind kind)
        : m_message(std::move(message)), m_utf8(m_message.toStdString()), m_kind(kind)
    {}

private:
    QString m_message;
    std::string m_utf8;
    DialogKind m_kind;
};

// A problem the program detected and warns of (title "Warning", exclamation icon).
class Warning : public Failure {
public:
    explicit Warning(QString message) : Failure(std::move(message), DialogKind::Warning) {}
};

// A problem the program detected and tells in a plain message under the application's title.
class Notice : public Failure {
public:
    explicit Notice(QString message) : Failure(std::move(message), DialogKind::Plain) {}
};

// Ends an operation silently: the user has been told already (a field refused its text), or
// chose to stop (a question answered "No" or cancelled).
class Abort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// Shows the exception being handled, as its kind says: a Failure in its dialog, an Abort not
// at all, any other exception in the default error display with its what() text. Call it only
// from a catch block. It never throws: a dialog that fails is left unshown, with a log line.
void showCurrentFailure() noexcept;

// The one place an operation the user started ends: runs it, and shows the failure that ended
// it (showCurrentFailure). Nothing escapes, so that no exception reaches the event loop that
// called the handler. True when the operation ran to its end.
template <typename Operation>
bool runHandler(Operation&& operation) noexcept
{
    try {
        std::forward<Operation>(operation)();
        return true;
    } catch (...) {
        showCurrentFailure();
    }
    return false;
}

} // namespace platform
