#include "About.h"
#include "FilePlaces.h"
#include "FrmDataModHttp.h"
#include "FrmZelvo.h"
#include "Log.h"
#include "LogCapture.h"
#include "StoreDatabase.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace platform;

// The About box behind F1 with where the files are, the window's icon, and the settings templates an installation
// ships, read by the program's own readers: every key they set is one the readers know, and the values they give as
// defaults are the built-in ones.
class TestAboutAndTemplates : public QObject {
    Q_OBJECT

    static QByteArray dist(const char* name)
    {
        QFile file(QStringLiteral(ZELVO_SOURCE_DIR "/app/dist/") + QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", name);
        return file.readAll();
    }

    // The text of the About box F1 brings up on window.
    static QString aboutBoxOf(QWidget& window)
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return u"the window never became active"_qs;
        QString shown;
        QTimer::singleShot(0, &window, [&shown] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->accept();
            }
        });
        QTest::keyClick(&window, Qt::Key_F1);
        return shown;
    }

private slots:
    void f1ShowsNameVersionAndQt()
    {
        QWidget window;
        addAboutShortcut(window);
        QCOMPARE(aboutBoxOf(window), u"聯合付款登錄 "_qs + QStringLiteral(ZELVO_VERSION) + u"\nQt "_qs +
                                         QString::fromLatin1(qVersion()) + u"\n\n"_qs + keysText());
        // Every key of the window and its grid is listed.
        for (const char* key : {"Enter", "Ctrl+S", "Ctrl+R", "Ctrl+I", "Ctrl+U", "Ctrl+E", "Ctrl+P", "Ctrl+F", "F3",
                                "Ctrl+Z", "Ctrl+Y", "Ctrl+V", "Ctrl+Delete"})
            QVERIFY2(keysText().contains(QLatin1String(key)), key);
        QCOMPARE(nameAndVersion(), u"聯合付款登錄 "_qs + QStringLiteral(ZELVO_VERSION));
    }

    void f1SaysWhereTheFilesAre_data()
    {
        QTest::addColumn<QString>("connectionsIn"); // "exe", "config" or none
        QTest::addColumn<QString>("httpsetIn");
        // The box's lines after the name and version; <exe>, <config> and <data> stand for the
        // executable's folder, the user's settings folder and the drafts' folder.
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("both next to the executable")
            << u"exe"_qs << u"exe"_qs
            << QStringList{u"門市資料庫連線設定：<exe>/connections.ini"_qs, u"中央閘道設定：<exe>/httpset.ini"_qs};
        QTest::newRow("the user's own settings first")
            << u"config"_qs << u"exe"_qs
            << QStringList{u"門市資料庫連線設定：<config>/connections.ini"_qs, u"中央閘道設定：<exe>/httpset.ini"_qs};
        QTest::newRow("httpset.ini nowhere")
            << u"exe"_qs << QString()
            << QStringList{u"門市資料庫連線設定：<exe>/connections.ini"_qs,
                           u"中央閘道設定：找不到 httpset.ini，請放在 <config> 或 <exe>"_qs};
    }

    // The clerk presses F1 on the window to find the files: the settings where they are read
    // from, the drafts' folder, the log.
    void f1SaysWhereTheFilesAre()
    {
        QFETCH(QString, connectionsIn);
        QFETCH(QString, httpsetIn);
        QFETCH(QStringList, lines);
        QTemporaryDir exe, config, data;
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QVERIFY(QDir().mkpath(userSettingsFolder()));
        const auto place = [&](const QString& where, const QString& name) {
            if (where.isEmpty())
                return true;
            QFile file(QDir(where == u"exe"_qs ? exe.path() : userSettingsFolder()).filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write("[set]\n") > 0;
        };
        QVERIFY(place(connectionsIn, u"connections.ini"_qs));
        QVERIFY(place(httpsetIn, u"httpset.ini"_qs));
        LogFile log(data.filePath(u"zelvo.log"_qs));
        TDataModHttp module(exe.path());
        TFormZelvo window(exe.path(), module);
        addAboutShortcut(window, exe.path(), data.path());
        lines.prepend(u"檔案位置"_qs);
        lines << u"暫存檔：<data>"_qs << u"記錄檔：<data>/zelvo.log"_qs;
        lines.replaceInStrings(u"<exe>"_qs, exe.path());
        lines.replaceInStrings(u"<config>"_qs, userSettingsFolder());
        lines.replaceInStrings(u"<data>"_qs, data.path());
        QCOMPARE(aboutBoxOf(window), aboutText() + u"\n\n"_qs + lines.join(u'\n'));
    }

    // The window carries the program's icon, built in: the task bar and the window manager
    // show it whether or not an icon theme has it.
    void windowHasTheIcon()
    {
        QTemporaryDir exe;
        TDataModHttp module(exe.path());
        TFormZelvo window(exe.path(), module);
        const QImage icon = window.windowIcon().pixmap(64, 64).toImage();
        QVERIFY(!icon.isNull());
        // The check mark's green circle, where the drawing has it.
        QCOMPARE(icon.pixelColor(45, 40), QColor(0x2e, 0x9e, 0x5b));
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
