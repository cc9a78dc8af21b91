#pragma once

#include "Dialogs.h"

namespace platform {

// The real message boxes: centred on the screen, titles, icons and buttons as the window's
// dialogs have them.
class MessageDialogs final : public Dialogs {
public:
    DialogAnswer show(DialogKind kind, const QString& title, const QString& text) override;
};

} // namespace platform
