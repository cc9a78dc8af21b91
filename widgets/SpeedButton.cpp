/*
 * Sets up a text-only button that neither clicking nor tabbing focuses.
 */
#include "SpeedButton.h"

namespace platform {

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

} // namespace platform
