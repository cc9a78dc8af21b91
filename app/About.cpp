#include "About.h"

#include <QAction>
#include <QMessageBox>
#include <QWidget>

namespace platform {

QString nameAndVersion()
{
    return u"聯合付款登錄 "_qs + QStringLiteral(ZELVO_VERSION);
}

QString aboutText()
{
    return nameAndVersion() + u"\nQt "_qs + QString::fromLatin1(qVersion());
}

void addAboutShortcut(QWidget& window)
{
    auto* action = new QAction(&window);
    action->setShortcut(QKeySequence::HelpContents);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &window,
                     [&window] { QMessageBox::about(&window, u"關於"_qs, aboutText()); });
    window.addAction(action);
}

} // namespace platform
