#pragma once

#include <QString>
#include <exception>
#include <string>

namespace platform {

// Every failure the program reports through its default error display. The message is the
// text the user sees, unchanged.
class Failure : public std::exception {
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A handler that has already told the user what went wrong ends with this: it stops the
// operation silently, without reaching the default error display.
class Abort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

} // namespace platform
