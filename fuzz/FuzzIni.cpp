#include "Failure.h"
#include "FuzzEntries.h"
#include "IniFile.h"
#include "Big5.h"

#include <cstdlib>

using namespace platform;

int fuzz::ini(const std::uint8_t* data, std::size_t size)
{
    try {
        const IniFile ini = IniFile::fromBytes(QByteArrayView(data, qsizetype(size)));
        // The keys the program reads: the gateway's settings and the store connection's.
        for (const char16_t* key : {u"host", u"user_name", u"password", u"port", u"driver"}) {
            const QString value = ini.ReadString(u"set", key, QString());
            if (big5::encode(value).size() > IniFile::kMaxValueBytes)
                std::abort();
        }
        for (const char16_t* key : {u"Database", u"User_Name", u"Password", u"ServerCharSet"})
            (void)ini.ReadString(u"Halvik", key, QString());
    } catch (const Failure&) {
        // Text that is not code page 950 is refused.
    }
    return 0;
}
