#pragma once

#include "RecordSet.h"

#include <QByteArrayView>

// The reader of the XML data packet; loadDataPacket (DataPacket.h) states what it takes.
namespace platform {

// The packet's fields and rows, built apart from any record set. The declared encoding is
// honoured, undeclared bytes are code page 950; packets of the plain form the gateway writes
// are read as a stream (XmlPacketStream.h), everything else through a document tree. Throws a
// Failure when the bytes are no packet.
RecordSet::Loader readXmlPacket(QByteArrayView bytes);

} // namespace platform
