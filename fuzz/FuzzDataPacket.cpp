#include "DataPacket.h"
#include "Failure.h"
#include "FuzzEntries.h"
#include "FuzzRecordSet.h"

using namespace platform;

int fuzz::dataPacket(const std::uint8_t* data, std::size_t size)
{
    RecordSet rs(u"CDS_USER"_qs);
    try {
        loadDataPacket(rs, QByteArrayView(data, qsizetype(size)));
    } catch (const Failure&) {
        requireClosedAndEmpty(rs);
        return 0;
    }
    if (!rs.Active())
        return 0; // empty bytes
    readEveryValue(rs);

    // What loaded writes out as a packet that loads again with the same fields and records.
    QByteArray written;
    try {
        written = writeXmlPacket(rs);
    } catch (const Failure&) {
        return 0; // text holding U+0000 cannot be written
    }
    RecordSet back(u"CDS_USER"_qs);
    loadDataPacket(back, written);
    if (back.FieldCount() != rs.FieldCount() || back.RecordCount() != rs.RecordCount())
        std::abort();
    return 0;
}
