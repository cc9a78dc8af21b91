#pragma once

#include <QLabel>
#include <QTimer>

namespace platform {

// A note laid over the foot of a widget (the grid): what an operation did, told without a box
// to answer. News goes by itself after a few seconds; a note that needs attention stays until
// it is clicked or another note takes its place.
class NoticeBanner final : public QLabel {
    Q_OBJECT
public:
    enum class Kind { News, Attention };
    explicit NoticeBanner(QWidget* over);

    void tell(const QString& text, Kind kind);
    // How long news stays.
    void setNewsDuration(int ms) { m_newsMs = ms; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void place();

    QWidget* m_over;
    QTimer m_hide;
    int m_newsMs = 8000;
};

} // namespace platform
