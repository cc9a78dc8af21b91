#pragma once

#include "RecordSet.h"

#include <QByteArray>

// The writer of the XML data packet, in the form the platform's own client data set writes
// (one line, upper-case WIDTH/SUBTYPE/DECIMALS, "TRUE"/"FALSE", <PARAMS/> and <ROWDATA> always
// present). Date and time fields are written from the display form DataPacket.h describes.
namespace platform {

enum class PacketEncoding {
    Utf8,
    Cp950, // code page 950, declared as "Big5"; characters outside it as character references
    Ascii, // pure ASCII with numeric character references, no encoding declared
};

// Posts a pending record first, then writes the definitions and every stored record in the
// current order. Null values are left out; text is never cut to its width. A field whose name
// cannot be an attribute name in the chosen encoding gets a made-up "attrname" and keeps its
// name in "fieldname". Control characters other than TAB, CR and LF are written as character
// references, which loadDataPacket takes back but XML 1.0 readers in general refuse; text
// holding U+0000 cannot be written at all (Failure).
QByteArray writeXmlPacket(RecordSet& rs, PacketEncoding encoding = PacketEncoding::Utf8);

} // namespace platform
