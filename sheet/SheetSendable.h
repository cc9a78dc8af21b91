#pragma once

#include "RecordSet.h"

#include <QString>

namespace sheet {

// Why the sheet cannot go to the central database as it stands: the first text the central side
// cannot store (a character outside code page 950 as the gateway takes it, such as one of a
// user-defined area), named by its vendor, its column and the character; empty when every text
// can go. The store code is left out: the upload writes it afresh.
QString unsendableText(const platform::RecordSet& sheet);

} // namespace sheet
