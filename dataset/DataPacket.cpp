#include "DataPacket.h"

#include "Cp950.h"
#include "DraftCodec.h"
#include "Failure.h"
#include "XmlPacketReader.h"

#include <optional>

namespace platform {

// The one place that tells the two forms apart; each reader builds its loader apart from rs,
// so a refused packet never leaves rs half loaded.
void loadDataPacket(RecordSet& rs, QByteArrayView bytes)
{
    rs.Close();
    rs.fieldDefs().clear();
    if (bytes.isEmpty())
        return;
    std::optional<RecordSet::Loader> loader;
    try {
        loader.emplace(looksLikeDraft(bytes) ? readDraft(bytes) : readXmlPacket(bytes));
    } catch (const Failure&) { // no packet, or a record too large for the store
    }
    if (!loader)
        throw Failure(cp950::decodeLenient(bytes));
    rs.Load(std::move(*loader));
}

} // namespace platform
