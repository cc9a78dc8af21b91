/*
 * Splits settings text into one flat list of entries when the object is built, and answers lookups
 * by searching that list from the front. parse copies the current section into each entry, with
 * flags for what could not be decoded. An unreadable section or key is logged while parsing, an
 * unreadable value only when ReadString is asked for it.
 */
#include "IniFile.h"

#include "Cp950.h"
#include "Failure.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <optional>

namespace platform {

namespace {

// A Failure becomes an empty result here, so that parse can give up one line and go on with the
// next.
std::optional<QString> decoded(QByteArrayView bytes)
{
    try {
        return cp950::decode(bytes);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

IniFile::IniFile(const QString& path) : m_path(path)
{
    QFile file(path);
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

void IniFile::logLine(int lineNo, const QString& what) const
{
    const QString file = m_path.isEmpty() ? u"settings"_qs : QDir::toNativeSeparators(m_path);
    platform::logLine(u"%1, line %2: %3"_qs.arg(file).arg(lineNo).arg(what));
}

// Lines are taken apart as bytes before they are decoded, so that one line that is not code
// page 950 spoils nothing but itself. "=" and ";" are never the second byte of a double-byte
// character, so they are found in the bytes as they are; "[" and "]" can be, so a section line
// is decoded up to its "]".
void IniFile::parse(QByteArrayView bytes)
{
    // Left in place, the mark would hide a "[" on the first line, and the keys under it would be
    // dropped as standing before any section.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    QString section;
    bool inSection = false;
    bool sectionReadable = true;
    int lineNo = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView raw = bytes.sliced(start, end - start);
        start = end + 1;
        ++lineNo;
        while (!raw.isEmpty() && (isBlank(raw.front()) || raw.front() == '\r'))
            raw = raw.sliced(1);
        if (raw.isEmpty() || raw.startsWith(';'))
            continue;
        if (raw.startsWith('[')) {
            std::optional<QString> line = decoded(raw);
            if (const qsizetype close = raw.indexOf(']'); !line && close > 0)
                line = decoded(raw.first(close + 1)); // what follows the name is of no account
            inSection = true;
            // section keeps the previous name when this one is unreadable; the flag is what stops
            // the keys that follow from being found under it.
            sectionReadable = line.has_value();
            if (!line) {
                logLine(lineNo, u"the section name is not code page 950 text; its keys are not read"_qs);
                continue;
            }
            const QStringView text = QStringView(*line).trimmed();
            const auto close = text.indexOf(u']');
            // "[ Store ] x" has its "]" at 8, so the 7 characters from 1 are taken and trimmed to
            // "Store". Without a "]" the rest of the line is the name.
            section = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed().toString();
            continue;
        }
        // The first "=" divides the line, so a value may hold more of them.
        const qsizetype eq = raw.indexOf('=');
        if (eq < 0 || !inSection)
            continue;
        const std::optional<QString> key = decoded(raw.first(eq));
        if (!key) {
            logLine(lineNo, u"the key is not code page 950 text; the line is not read"_qs);
            continue;
        }
        Entry entry{section, key->trimmed(), QString(), sectionReadable, true, lineNo};
        QByteArrayView valueBytes = raw.sliced(eq + 1);
        if (valueBytes.endsWith('\r'))
            valueBytes.chop(1);
        if (const std::optional<QString> line = decoded(valueBytes)) {
            QStringView value = QStringView(*line).trimmed();
            // Trimming comes before this test, so blanks inside the quotes survive. The size check
            // keeps a lone quote from serving as both ends of a pair.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            entry.value = cp950::cutToBytes(value, kMaxValueBytes).toString();
        } else {
            entry.valueReadable = false;
        }
        m_entries.push_back(std::move(entry));
    }
}

// The first matching entry decides, even when its value is unreadable: a later duplicate is not
// consulted. A key present with an empty value returns the empty text, not the default.
QString IniFile::ReadString(QStringView section, QStringView key, const QString& defaultValue) const
{
    for (const Entry& e : m_entries) {
        if (!e.sectionReadable || QStringView(e.section).compare(section, Qt::CaseInsensitive) != 0 ||
            QStringView(e.key).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        if (e.valueReadable)
            return e.value;
        logLine(e.lineNo, u"the value of \"%1\" is not code page 950 text; its default is used"_qs.arg(key));
        return defaultValue;
    }
    return defaultValue;
}

} // namespace platform
