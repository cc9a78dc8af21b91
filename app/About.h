#pragma once

#include <QString>

class QWidget;

namespace platform {

// The tool's name and version as "聯合付款登錄 1.0.0": what --version prints and the About box
// heads with. The version is the build's project version.
QString nameAndVersion();

// The About box's text: name, version and the Qt it runs on.
QString aboutText();

// F1 on the window shows the About box. Only an action is added: the window's controls and
// geometry stay as the form has them.
void addAboutShortcut(QWidget& window);

} // namespace platform
