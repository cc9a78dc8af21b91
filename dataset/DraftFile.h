#pragma once

#include "DraftCodec.h"
#include "Failure.h"
#include "RecordSet.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

// The draft file of a month: the draft form of DraftCodec.h, saved so that a failed or
// interrupted save never leaves a half-written draft behind, two saves of one draft never
// mix, and a save need not lose the draft it replaces.
namespace platform {

// A draft file as it is on disk, to tell whether anyone replaced it since. Every save makes a
// new file (the rename below), so the file's identity changes with each save even where the
// modification time is coarse.
struct DraftStamp {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // since 1970-01-01 UTC
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    QDateTime modified; // the same moment, to name in messages; invalid when the file is missing
    bool operator==(const DraftStamp&) const = default;
};

// The stamp of the file at path now; a stamp with exists false when there is none.
DraftStamp draftStamp(const QString& path);

// A save refused because the draft is no longer as the caller last saw it: another window or
// process saved (or removed) it meanwhile. Nothing was written; current is the draft's stamp
// now, to show its time and to save again with when the user chooses to replace it.
class DraftChanged : public Failure {
public:
    DraftChanged(const QString& path, const DraftStamp& current);
    const DraftStamp& current() const noexcept { return m_current; }

private:
    DraftStamp m_current;
};

struct SaveOptions {
    // When set, the save goes ahead only while the draft's stamp still equals this one
    // (exists false: while there is no draft); otherwise it throws DraftChanged.
    const DraftStamp* expected = nullptr;
    // When above 0, the draft being replaced is kept in its history first (see draftVersions),
    // and the history is then cut down to this many versions. 0 keeps nothing.
    int keepVersions = 0;
};

// Posts a pending record first, then replaces the file atomically: a temporary file
// ".<name>.XXXXXX.tmp" in the same directory is written, flushed to disk and renamed over the
// target, so a failed or interrupted save leaves the previous draft as it was. Saves of one
// target, from any thread or process, take turns: each holds an exclusive lock on the file
// ".<name>.lock" beside it (created on first use and left in place) for the whole save, and
// with it held removes the temporary files an interrupted save of the same target left behind.
// Where the lock cannot be had (a file system without locks) the save goes ahead unlocked and
// removes no temporary file.
// A failure to create, write or replace the draft throws "Cannot create file "<full path>".
// <system reason>"; a changed draft throws DraftChanged; a previous version that cannot be
// kept fails the save before the draft is replaced. Returns the stamp of the draft written.
DraftStamp SaveToFile(RecordSet& rs, const QString& path, const SaveOptions& options = {});

// Closes rs first (a pending change is discarded), then loads the draft; the sort settings stay
// in force. Also takes an XML data packet. A file that cannot be read or is no draft leaves rs
// closed and throws a Failure naming the file. Returns the stamp of the very file read, for a
// later save to be given.
DraftStamp LoadFromFile(RecordSet& rs, const QString& path);

// The history of a draft: the folder "<dir>/<name without its last suffix>.history" beside it
// (202405.cds keeps 202405.history), holding each replaced draft as it was, named by that
// draft's modification time, the time it was saved, in UTC so that names sort by time all year:
// "yyyyMMdd-HHmmss-zzz.cds", with "-2", "-3", ... added for drafts saved within the same
// millisecond. A version is a hard link to the replaced file where the file system allows,
// otherwise a copy with the same modification time. Cutting the history removes the oldest of
// these files only, never the version just kept, and nothing else in the folder.
struct DraftVersion {
    QString path;
    QDateTime time; // when this version was saved
};
QString draftHistoryDir(const QString& draftPath);

// The versions kept of the draft at draftPath, newest first; none when it has no history.
std::vector<DraftVersion> draftVersions(const QString& draftPath);

} // namespace platform
