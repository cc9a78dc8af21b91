#pragma once

#include <QToolButton>

namespace platform {

// A raised tool button that never takes the keyboard focus: clicking it leaves the focus
// where it was, so it never triggers a focused edit's leave check.
class SpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit SpeedButton(QWidget* parent = nullptr);
};

} // namespace platform
