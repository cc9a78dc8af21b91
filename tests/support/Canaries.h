#pragma once

// Passwords no user-visible text, failure file, draft or test output may ever hold. Tests give
// them wherever a password is needed; secrets_scan, the last step of every test run, looks for
// them in the output of the whole suite and in every message the suite's dialogs showed.

#include <QByteArray>
#include <QList>
#include <QString>

// The gateway's password: '#' and '&' would cut it or add a parameter in a query string that
// is not percent-encoded.
inline const QString kGatewayCanary = u"Kan4ry#&s3cret"_qs;
// The store database's password.
inline const QString kStoreCanary = u"St0re-Kan4ry-9"_qs;

// Each canary in every form it could travel in: as text (UTF-8 and code page 950 agree on
// ASCII) and percent-encoded.
inline QList<QByteArray> canaryForms()
{
    QList<QByteArray> forms;
    for (const QString& canary : {kGatewayCanary, kStoreCanary}) {
        forms << canary.toUtf8();
        if (canary.toUtf8().toPercentEncoding() != canary.toUtf8())
            forms << canary.toUtf8().toPercentEncoding();
    }
    return forms;
}
