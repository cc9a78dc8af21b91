#include "MessageDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <vector>

namespace platform {

namespace {

// Where the keyboard focus was before a box: the focused widget and the widgets holding it. The
// widget itself may be gone when the box closes (a cell editor closed meanwhile); the nearest
// holder still there that takes the focus gets it back, so that the next key typed goes where
// the user was typing.
class FocusReturn {
public:
    FocusReturn()
    {
        for (QWidget* w = QApplication::focusWidget(); w && !w->isWindow(); w = w->parentWidget())
            m_chain.emplace_back(w);
    }
    ~FocusReturn()
    {
        for (const QPointer<QWidget>& w : m_chain) {
            if (w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
                w->activateWindow();
                w->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    std::vector<QPointer<QWidget>> m_chain;
};

} // namespace

DialogAnswer MessageDialogs::show(DialogKind kind, const QString& title, const QString& text)
{
    FocusReturn focusReturn;
    QMessageBox box;
    // Whoever calls, no text of any length reaches the box's layout or the window system whole.
    constexpr qsizetype kTitleChars = 200;
    box.setWindowTitle(shortened(title, kTitleChars));
    box.setText(messageBoxText(text));
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    switch (kind) {
    case DialogKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case DialogKind::Information: box.setIcon(QMessageBox::Information); break;
    case DialogKind::Error: box.setIcon(QMessageBox::Critical); break;
    case DialogKind::Plain:
    case DialogKind::Confirmation:
    case DialogKind::Question: box.setIcon(QMessageBox::NoIcon); break;
    }
    QPushButton* cancel = nullptr;
    if (kind == DialogKind::Question) {
        box.setIcon(QMessageBox::Question);
        yes = box.addButton(u"是(&Y)"_qs, QMessageBox::YesRole);
        no = box.addButton(u"否(&N)"_qs, QMessageBox::NoRole);
        cancel = box.addButton(u"取消"_qs, QMessageBox::RejectRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(cancel);
    } else if (kind == DialogKind::Confirmation) {
        box.setIcon(QMessageBox::Question);
        yes = box.addButton(u"&Yes"_qs, QMessageBox::YesRole);
        no = box.addButton(u"&No"_qs, QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
    } else {
        box.setDefaultButton(box.addButton(u"OK"_qs, QMessageBox::AcceptRole));
    }
    // The box speaks in the face of the window it comes over, and is wide enough for its title
    // in the window manager's caption beside the caption's icon and buttons.
    if (const QWidget* window = QApplication::activeWindow())
        box.setFont(window->font());
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        QFont caption = box.font();
        caption.setBold(true);
        constexpr int kCaptionFrame = 160;
        const int wide = QFontMetrics(caption).horizontalAdvance(box.windowTitle()) + kCaptionFrame;
        grid->addItem(new QSpacerItem(std::min(wide, 640), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
    if (kind != DialogKind::Confirmation && kind != DialogKind::Question)
        return DialogAnswer::Ok;
    if (box.clickedButton() == yes)
        return DialogAnswer::Yes;
    if (box.clickedButton() == no)
        return DialogAnswer::No;
    if (cancel && box.clickedButton() == cancel)
        return DialogAnswer::Cancel;
    return DialogAnswer::Closed;
}

QString MessageDialogs::saveFileName(const QString& title, const QString& suggested, const QString& filters)
{
    FocusReturn focusReturn;
    QFileDialog dialog(QApplication::activeWindow(), title, suggested, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The name offered follows the kind of file chosen: its suffix is the filter's.
    const auto followFilter = [&dialog](const QString& filter) {
        const QRegularExpressionMatch match = QRegularExpression(u"\\*\\.(\\w+)"_qs).match(filter);
        const QString suffix = match.hasMatch() ? match.captured(1) : QString();
        dialog.setDefaultSuffix(suffix);
        const QStringList typed = dialog.selectedFiles();
        if (!suffix.isEmpty() && !typed.isEmpty() && !QFileInfo(typed.front()).isDir())
            dialog.selectFile(QFileInfo(typed.front()).completeBaseName() + u'.' + suffix);
    };
    dialog.selectFile(suggested);
    followFilter(dialog.selectedNameFilter());
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, followFilter);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().front();
}

} // namespace platform
