#include "Cp950.h"
#include "FuzzEntries.h"
#include "IniFile.h"

#include <QLoggingCategory>
#include <cstdlib>

using namespace platform;

int fuzz::ini(const std::uint8_t* data, std::size_t size)
{
    // Lines that cannot be read are logged; thousands of inputs a second would drown the
    // fuzzer's own output.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(u"zelvo.warning=false"_qs);
        return true;
    }();
    (void)quiet;
    // Any bytes read: a line that is not code page 950 only leaves its own key unread, so
    // nothing here may throw.
    const IniFile ini = IniFile::fromBytes(QByteArrayView(data, qsizetype(size)));
    // The keys the program reads: the gateway's settings and the store connection's.
    for (const char16_t* key : {u"host", u"user_name", u"password", u"port", u"driver", u"request_timeout",
                                u"max_reply_mb", u"max_header_kb", u"max_headers"}) {
        const QString value = ini.ReadString(u"set", key, QString());
        if (cp950::encode(value).size() > IniFile::kMaxValueBytes)
            std::abort();
    }
    for (const char16_t* key : {u"Database", u"User_Name", u"Password", u"ServerCharSet"})
        (void)ini.ReadString(u"Halvik", key, QString());
    return 0;
}
