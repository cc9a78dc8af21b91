/*
 * Shows a note over the foot of another widget. tell() sets the text before place() measures it,
 * the event filter repeats place() when that widget resizes, and the timer or a click hides the
 * note.
 */
#include "NoticeBanner.h"

#include "Dialogs.h"

#include <QEvent>

namespace platform {

NoticeBanner::NoticeBanner(QWidget* over) : QLabel(over), m_over(over)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setMargin(6);
    setCursor(Qt::PointingHandCursor);
    setToolTip(u"按一下關閉"_qs);
    hide();
    m_hide.setSingleShot(true);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
    // A child gets no event of its own when its parent resizes; over must not be null.
    m_over->installEventFilter(this);
}

void NoticeBanner::tell(const QString& text, Kind kind)
{
    setText(messageBoxText(text));
    setStyleSheet(kind == Kind::Attention
                      ? u"QLabel { background: #ffe4c4; color: black; border: 1px solid #b06020; }"_qs
                      : u"QLabel { background: #ffffe1; color: black; border: 1px solid #808080; }"_qs);
    place();
    show();
    raise();
    // Restarting gives new news its full time; stopping keeps an earlier news timer from hiding an
    // attention note.
    if (kind == Kind::News)
        m_hide.start(m_newsMs);
    else
        m_hide.stop();
}

// Across the foot of the widget it lies over, as tall as its text needs, at most half of it.
void NoticeBanner::place()
{
    // Over a 400 by 300 widget: 376 wide, at most 150 high, ending 24 above the bottom.
    const int width = std::max(1, m_over->width() - 24);
    const int height = std::min(heightForWidth(width), std::max(1, m_over->height() / 2));
    setGeometry(12, std::max(0, m_over->height() - height - 24), width, height);
}

bool NoticeBanner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_over && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void NoticeBanner::mousePressEvent(QMouseEvent*)
{
    m_hide.stop();
    hide();
}

} // namespace platform
