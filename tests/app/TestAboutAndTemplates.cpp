#include "About.h"
#include "FrmDataModHttp.h"
#include "LogCapture.h"
#include "StoreDatabase.h"

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace platform;

// The About box behind F1, and the settings templates an installation ships, read by the
// program's own readers: every key they set is one the readers know, and the values they give
// as defaults are the built-in ones.
class TestAboutAndTemplates : public QObject {
    Q_OBJECT

    static QByteArray dist(const char* name)
    {
        QFile file(QStringLiteral(ZELVO_SOURCE_DIR "/app/dist/") + QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", name);
        return file.readAll();
    }

private slots:
    void f1ShowsNameVersionAndQt()
    {
        QWidget window;
        addAboutShortcut(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QString shown;
        QTimer::singleShot(0, this, [&shown] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->accept();
            }
        });
        QTest::keyClick(&window, Qt::Key_F1);
        QCOMPARE(shown,
                 u"聯合付款登錄 "_qs + QStringLiteral(ZELVO_VERSION) + u"\nQt "_qs + QString::fromLatin1(qVersion()));
        QCOMPARE(nameAndVersion(), u"聯合付款登錄 "_qs + QStringLiteral(ZELVO_VERSION));
    }

    void connectionsTemplateStatesTheDefaults()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"connections.ini"_qs);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(dist("connections.ini"));
        file.close();
        LogCapture log;
        const ConnectionParams read = loadConnectionParams(path);
        QCOMPARE(log.lines, QStringList());
        const ConnectionParams builtIn;
        QCOMPARE(read.database, u"127.0.0.1:/var/lib/firebird/data/store.fdb"_qs);
        QCOMPARE(read.roleName, QString()); // no role, where the built-in one names "RoleName"
        QCOMPARE(read.driverName, builtIn.driverName);
        QCOMPARE(read.userName, builtIn.userName);
        QCOMPARE(read.password, builtIn.password);
        QCOMPARE(read.serverCharSet, builtIn.serverCharSet);
        QCOMPARE(read.sqlDialect, builtIn.sqlDialect);
        QCOMPARE(read.blobSize, builtIn.blobSize);
        QCOMPARE(read.commitRetain, builtIn.commitRetain);
        QCOMPARE(read.waitOnLocks, builtIn.waitOnLocks);
        QCOMPARE(read.errorResourceFile, builtIn.errorResourceFile);
        QCOMPARE(read.localeCode, builtIn.localeCode);
        QCOMPARE(read.transIsolation, builtIn.transIsolation);
        QCOMPARE(read.trimChar, builtIn.trimChar);
    }

    // With its optional bounds switched on as well: they are taken without a complaint and are
    // the built-in limits.
    void httpsetTemplateStatesTheDefaults()
    {
        QTemporaryDir empty;
        TDataModHttp builtIn(empty.path());
        builtIn.DataModuleCreate();
        for (const bool boundsOn : {false, true}) {
            QTemporaryDir dir;
            QByteArray text = dist("httpset.ini");
            if (boundsOn) {
                for (const char* key : {"request_timeout=", "max_reply_mb=", "max_header_kb=", "max_headers="}) {
                    QVERIFY(text.contains(QByteArray("\n;") + key));
                    text.replace(QByteArray("\n;") + key, QByteArray("\n") + key);
                }
            }
            QFile file(dir.filePath(u"httpset.ini"_qs));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
            file.close();
            LogCapture log;
            TDataModHttp module(dir.path());
            module.DataModuleCreate();
            QCOMPARE(log.lines, QStringList());
            QCOMPARE(module.QueryUrl, builtIn.QueryUrl);
            QCOMPARE(module.GatewayUserName, builtIn.GatewayUserName);
            QCOMPARE(module.GatewayPassword, builtIn.GatewayPassword);
            QCOMPARE(module.IdHTTP1.timeouts().requestMs, builtIn.IdHTTP1.timeouts().requestMs);
            QCOMPARE(module.IdHTTP1.limits().maxReplyBytes, builtIn.IdHTTP1.limits().maxReplyBytes);
            QCOMPARE(module.IdHTTP1.limits().maxHeadBytes, builtIn.IdHTTP1.limits().maxHeadBytes);
            QCOMPARE(module.IdHTTP1.limits().maxHeaderLines, builtIn.IdHTTP1.limits().maxHeaderLines);
        }
    }
};

QTEST_MAIN(TestAboutAndTemplates)
#include "TestAboutAndTemplates.moc"
