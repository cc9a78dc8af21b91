/*
 * Parses settings text once, on construction, into a flat list of section, key and value entries;
 * each look-up then scans that list in file order.
 */
#include "IniFile.h"

#include "Big5.h"
#include "Failure.h"

#include <QFile>

namespace platform {

IniFile::IniFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened is no error: exists() stays false and every look-up gives its
    // default.
    if (!file.open(QIODevice::ReadOnly))
        return;
    m_exists = true;
    parse(file.readAll());
}

IniFile IniFile::fromBytes(QByteArrayView bytes)
{
    IniFile ini;
    ini.m_exists = true;
    ini.parse(bytes);
    return ini;
}

// Splitting comes before decoding so that an error can name its line. It is sound because the
// second byte of a Big5 character is 0x40 or above, never a line feed. Brackets are sought after
// decoding, since 0x5B and 0x5D can be second bytes.
void IniFile::parse(QByteArrayView bytes)
{
    QString section;
    bool inSection = false;
    int lineNo = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView raw = bytes.sliced(start, end - start);
        start = end + 1;
        ++lineNo;
        if (raw.endsWith('\r'))
            raw.chop(1);
        QString line;
        try {
            line = big5::decode(raw);
        } catch (const Failure&) {
            throw Failure(QStringLiteral("Settings line %1 is not valid code page 950 text").arg(lineNo));
        }
        const QStringView text = QStringView(line).trimmed();
        if (text.isEmpty() || text.startsWith(u';'))
            continue;
        if (text.startsWith(u'[')) {
            const auto close = text.indexOf(u']');
            section = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed().toString();
            inSection = true;
            continue;
        }
        const auto eq = text.indexOf(u'=');
        if (eq < 0 || !inSection)
            continue;
        QStringView value = text.mid(eq + 1).trimmed();
        // Blanks inside the quotes survive, as trimming came first: "  a " in quotes keeps all
        // four characters. A lone quote is left as it is.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value = big5::cutToBytes(value, kMaxValueBytes);
        m_entries.push_back({section, text.left(eq).trimmed().toString(), value.toString()});
    }
}

QString IniFile::ReadString(QStringView section, QStringView key, const QString& defaultValue) const
{
    // When a key occurs twice in a section, the first one wins.
    for (const Entry& e : m_entries)
        if (QStringView(e.section).compare(section, Qt::CaseInsensitive) == 0 &&
            QStringView(e.key).compare(key, Qt::CaseInsensitive) == 0)
            return e.value;
    return defaultValue;
}

} // namespace platform
