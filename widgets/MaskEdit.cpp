/*
 * Translates classic edit masks into Qt input masks and holds the focus in a field whose text was
 * changed but left incomplete. Focus-in records the entry text; Tab and focus loss both go through
 * refuseLeaving(), which compares against it, and Escape restores it.
 */
#include "MaskEdit.h"

#include "Dialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>

namespace platform {

const QString MaskEdit::kInvalidInput = u"Invalid input value.  Use escape key to abandon changes"_qs;

MaskEdit::MaskEdit(QWidget* parent) : QLineEdit(parent) {}

// "!0000/99/99;1;_" becomes "9999\/00\/00;_": the second part is ignored, and a missing third one
// gives "_".
void MaskEdit::setEditMask(const QString& classicMask)
{
    // Qt's mask letters are the reverse of the classic ones: "9" is required, "0" optional.
    const QStringList parts = classicMask.split(u';');
    QString mask;
    for (QChar c : parts.value(0)) {
        if (c == u'!')
            continue;
        if (c == u'0')
            mask += u'9';
        else if (c == u'9')
            mask += u'0';
        else if (c == u'/')
            mask += u"\\/"_qs;
        else
            mask += c;
    }
    const QString blank = parts.value(2, u"_"_qs);
    setInputMask(mask + u';' + blank.left(1));
}

QString MaskEdit::Text() const
{
    // The displayed text shows every position; blank characters stand for unfilled ones.
    const QString shown = displayText();
    const QStringList parts = inputMask().split(u';');
    const QChar blank = parts.size() > 1 && !parts.last().isEmpty() ? parts.last().at(0) : u' ';
    QString out = shown;
    out.replace(blank, u' ');
    return out;
}

void MaskEdit::focusInEvent(QFocusEvent* event)
{
    // The setFocus() calls in refuseLeaving() can land here; recording then would let the
    // incomplete text pass as unchanged.
    if (!m_refusing)
        m_textAtEntry = text();
    QLineEdit::focusInEvent(event);
}

bool MaskEdit::refuseLeaving()
{
    // Unchanged text may leave even when incomplete, so an untouched empty field doesn't trap the
    // focus.
    if (text() == m_textAtEntry || isComplete())
        return false;
    QApplication::beep();
    m_refusing = true;
    setFocus();
    showError(kInvalidInput);
    setFocus();
    m_refusing = false;
    return true;
}

bool MaskEdit::focusNextPrevChild(bool next)
{
    // True tells Qt the move was handled, so the focus stays here.
    if (refuseLeaving())
        return true;
    return QLineEdit::focusNextPrevChild(next);
}

void MaskEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // m_refusing keeps a focus change during the error report from starting a second refusal.
    if (m_refusing || event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    refuseLeaving();
}

void MaskEdit::mousePressEvent(QMouseEvent* event)
{
    // The base class puts the cursor at the click, so it has to run first.
    QLineEdit::mousePressEvent(event);
    // Typing into an empty edit starts at its first position, wherever it was clicked.
    const QString typed = text();
    if (std::none_of(typed.begin(), typed.end(), [](QChar c) { return c.isLetterOrNumber(); }))
        setCursorPosition(0);
}

void MaskEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && text() != m_textAtEntry) {
        setText(m_textAtEntry);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace platform
