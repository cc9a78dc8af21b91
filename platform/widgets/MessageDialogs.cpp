/*
 * Builds a modal Qt message box for the requested kind, shows it centred on the primary screen and
 * turns the button that ended it into a DialogAnswer.
 */
#include "MessageDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace platform {

DialogAnswer MessageDialogs::show(DialogKind kind, const QString& title, const QString& text)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    switch (kind) {
    case DialogKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case DialogKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case DialogKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case DialogKind::Plain:
    case DialogKind::Confirmation:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    if (kind == DialogKind::Confirmation) {
        box.setIcon(QMessageBox::Question);
        yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
    } else {
        box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    }
    // The size has to be settled before the move, because box.rect() supplies the half width and
    // height subtracted from the screen's centre.
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
    // This return must come first: for these kinds yes and no are both null, so a null
    // clickedButton() would compare equal to yes.
    if (kind != DialogKind::Confirmation)
        return DialogAnswer::Ok;
    if (box.clickedButton() == yes)
        return DialogAnswer::Yes;
    if (box.clickedButton() == no)
        return DialogAnswer::No;
    return DialogAnswer::Closed;
}

} // namespace platform
