#pragma once

// The failures of the HTTP client. Their messages are what the user is shown, so every part of
// the client raises them in the same words.

#include "Failure.h"

namespace platform {

class HttpFailure : public Failure {
public:
    explicit HttpFailure(QString message) : Failure(std::move(message)) {}
    // A message that quotes text of the peer or of a URL (a status line, a redirect's target)
    // between text of the client's own. Whoever shows it masks secrets in the quoted part.
    HttpFailure(const QString& before, const QString& quoted, const QString& after = {})
        : Failure(before + quoted + after), m_quotedFrom(before.size()), m_quotedSize(quoted.size())
    {}
    QStringView quoted() const { return QStringView(message()).sliced(m_quotedFrom, m_quotedSize); }
    qsizetype quotedFrom() const { return m_quotedFrom; }

private:
    qsizetype m_quotedFrom = 0;
    qsizetype m_quotedSize = 0;
};

// A wait for received data that ran out. Kept apart from other failures because the body of a
// failing reply is dropped quietly unless a wait for it runs out.
class ReadTimeout : public HttpFailure {
public:
    ReadTimeout() : HttpFailure(u"Read Timeout"_qs) {}
};

// The whole request took longer than HttpTimeouts::requestMs. Never swallowed with the body of
// a failing or redirecting reply: it ends the request wherever it happens.
class RequestTimeLimit : public HttpFailure {
public:
    explicit RequestTimeLimit(int ms)
        : HttpFailure(u"The request exceeded its time limit of %1 s."_qs.arg(double(ms) / 1000, 0, 'g', 9))
    {}
};

// The peer closed the connection before the reply was whole.
inline HttpFailure closedGracefully()
{
    return HttpFailure(u"Connection Closed Gracefully."_qs);
}

} // namespace platform
