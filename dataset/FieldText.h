#pragma once

#include <QStringView>
#include <string>

namespace platform {

// A text as a text field of size keeps it, in UTF-8, into out (whose storage is kept): cut to
// its first size bytes in code page 950, no character split; a size of 0 or less keeps it whole.
// The one cut of a field's text: Field::setAsString's, and a build's that writes the stored
// values straight away.
void fieldTextInto(std::string& out, QStringView text, int size);

} // namespace platform
