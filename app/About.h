#pragma once

#include <QString>

class QWidget;

namespace platform {

// The tool's name and version as "聯合付款登錄 1.0.0": what --version prints and the About box
// heads with. The version is the build's project version.
QString nameAndVersion();

// The About box's text: name, version, the Qt it runs on and the keys.
QString aboutText();
// The window's keys, as the About box lists them.
QString keysText();

// Where the program's files are, as the About box lists them: the two settings files where they
// are read from now (or, for one that is missing, the folders it is looked for in), the folder of
// the drafts, and the log file.
QString filesText(const QString& executableDir, const QString& filesDir);

// F1 on the window shows the About box; given the executable's folder and that of the drafts,
// the box also says where the files are (filesText), as they are when F1 is pressed. Only an
// action is added: the window's controls and geometry stay as the form has them.
void addAboutShortcut(QWidget& window, const QString& executableDir = QString(), const QString& filesDir = QString());

} // namespace platform
