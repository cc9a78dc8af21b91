#pragma once

// The gateway module as the gateway tests drive it: settings pointing at a peer on loopback,
// its dialogs recorded, and how each call ended told in a word.

#include "Failure.h"
#include "FrmDataModHttp.h"
#include "HttpChecks.h"
#include "RecordingDialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>

// A module whose executable folder is a fresh temporary folder holding its httpset.ini: the
// gateway on port of the loopback address, then settings (whole "key=value\r\n" lines). The
// settings are read once, as at start-up.
struct LoopbackModule {
    LoopbackModule(quint16 port, const QByteArray& settings) : module(dir.path(), shortTimeouts())
    {
        QFile ini(dir.filePath(u"httpset.ini"_qs));
        if (!ini.open(QIODevice::WriteOnly))
            qFatal("cannot write httpset.ini");
        ini.write("[set]\r\nhost=127.0.0.1\r\nport=" + QByteArray::number(port) + "\r\n" + settings);
        ini.close();
        module.DataModuleCreate();
    }

    QTemporaryDir dir;
    RecordingDialogs dialogs;
    TDataModHttp module;
};

// How a call ended: "ok"; "notice" once its notice was shown as the window shows it (the
// dialogs installed record it); "failure: " and the message of any other failure, which the
// caller's error display would show, left unshown here.
inline QString outcomeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::Notice&) {
        platform::showCurrentFailure();
        return u"notice"_qs;
    } catch (const platform::Failure& e) {
        return u"failure: "_qs + e.message();
    }
    return u"ok"_qs;
}
