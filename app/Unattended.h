#pragma once

// The program ended with nobody to answer (the session ends, a kill): where the window keeps the
// sheet's unsaved changes, how they are found again, and the wiring of the signals to the
// window.

#include <QString>
#include <QStringList>

class TFormZelvo;

namespace platform {
class QuitOnSignal;
class RecordSet;
} // namespace platform

namespace sheet {

// The month's recovery file in the user's data folder, for an executable folder that cannot
// take it: a folder of its own per executable folder under "zelvo/recovery" of the generic
// data location, the file named as beside the draft.
QString dataFolderRecoveryFileFor(const QString& dir, const QString& month);
// Both places the month's recovery file may be in: beside the draft, and the user's data folder.
QStringList recoveryFilesFor(const QString& dir, const QString& month);
// The month's recovery file that exists, the newer when both do: the one beside the draft or
// the one in the user's data folder; empty when there is none.
QString existingRecoveryFileFor(const QString& dir, const QString& month);
// Writes the set's records as the month's recovery file, beside the draft or, when that
// cannot be written, in the user's data folder; the log names the file written. Empty when
// neither could be written, which the log and standard error say.
QString keepRecovery(platform::RecordSet& set, const QString& dir, const QString& month);
// What the clerk is told at start while recovery files of dir wait in the user's data folder
// (each file and its month); empty when none does.
QString dataFolderRecoveryNotice(const QString& dir);

} // namespace sheet

// How long after a signal the process ends at the latest, whatever its window is doing.
constexpr int kSignalDeadlineMs = 1500;

// A signal closes the window unattended (TFormZelvo::closeUnattended) and ends every event
// loop: exit status 0, or 1 when the unsaved changes could be kept nowhere. What is still
// running then ends within kSignalDeadlineMs, or is ended. Call it once, before the event loop.
void closeOnSignal(platform::QuitOnSignal& quit, TFormZelvo& window);

// Shows dataFolderRecoveryNotice(dir) when there is one.
void tellDataFolderRecoveries(const QString& dir);
