#pragma once

#include "Dialogs.h"

namespace platform {

// The real message boxes: centred on the screen, titles, icons and buttons as the window's
// dialogs have them.
class MessageDialogs final : public Dialogs {
public:
    DialogAnswer show(DialogKind kind, const QString& title, const QString& text) override;
    // The platform's save dialog; it asks before replacing a file, and adds the suffix of the
    // filter chosen to a name typed without one.
    QString saveFileName(const QString& title, const QString& suggested, const QString& filters) override;
};

} // namespace platform
