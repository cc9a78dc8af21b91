#pragma once

#include "RecordSet.h"
#include "XmlPacketText.h"

#include <optional>
#include <string_view>

namespace platform::packet {

// The XML data packet read straight from its bytes, as the rows arrive, with no copy of the
// document and no tree: the fast path for packets as the gateway and writeXmlPacket make them.
//
// It takes only a plain form of XML (an XML declaration, elements, attributes, blanks between
// elements; ASCII names) that the tree parser reads the same way, and reads it as the tree
// reader does, every non-ASCII value checked against the charset as the whole document would
// be. On anything else, and on anything the tree reader or the charset would refuse, it gives
// nullopt and the document is to be read whole: whatever it gives, the tree reader would have
// given.
std::optional<RecordSet::Loader> readPacketStream(std::string_view doc, Charset charset);

} // namespace platform::packet
