#pragma once

#include "RecordSet.h"
#include "XmlPacketWriter.h"

#include <QByteArrayView>

// The data packet: the form in which the central gateway answers queries (XML), and in which a
// record set can be written out whole (XML by XmlPacketWriter.h, the binary draft form by
// DraftCodec.h).
//
// Values of date and time fields are kept as text in one display form:
//   date                  "2024/05/31"
//   time                  "13:45:56", with ".123" when the milliseconds are not zero
//   dateTime, SQLdateTime "2024/05/31 13:45:56" (".123" likewise); midnight shows the date only
// The writer turns that form (and the packet's own forms) back into the packet's; text that
// reads as no date at all is kept and written back unchanged.
namespace platform {

// Replaces rs's fields and records with the packet's and opens it; the sort settings stay in
// force. Empty bytes leave rs closed and empty and succeed. Bytes that are no packet leave rs
// closed and empty (never half loaded) and throw a Failure whose message is the whole text.
// Takes the binary draft form too, recognised by its magic number.
//
// The packet's declared encoding is honoured; without a declaration or BOM the bytes are code
// page 950. Each value is decoded from the packet's encoding first and its references resolved
// after, so a reference never lands among bytes of another encoding. Document type
// declarations are refused, never expanded. Widths are hints: nothing is cut on reading.
// Fields of type "nested" and their detail rows are left out.
void loadDataPacket(RecordSet& rs, QByteArrayView bytes);

} // namespace platform
