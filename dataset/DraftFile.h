#pragma once

#include "DraftCodec.h"
#include "RecordSet.h"

#include <QString>

// The draft file of a month: the draft form of DraftCodec.h, saved so that a failed or
// interrupted save never leaves a half-written draft behind.
namespace platform {

// Posts a pending record first, then replaces the file atomically: a temporary file
// ".<name>.XXXXXX.tmp" in the same directory is written, flushed to disk and renamed over the
// target, so a failed or interrupted save leaves the previous draft as it was. Temporary files
// of an earlier interrupted save of the same target are removed first. A failure throws
// "Cannot create file "<full path>". <system reason>".
void SaveToFile(RecordSet& rs, const QString& path);

// Closes rs first (a pending change is discarded), then loads the draft; the sort settings stay
// in force. Also takes an XML data packet. A file that cannot be read or is no draft leaves rs
// closed and throws a Failure naming the file.
void LoadFromFile(RecordSet& rs, const QString& path);

} // namespace platform
