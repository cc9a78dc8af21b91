#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace platform {

// A settings file read the way the Windows profile reader reads it: code page 950 text,
// section and key names matched without regard to case, blanks around a value dropped, one
// pair of enclosing quotes dropped, at most 2047 bytes of a value returned. A missing file
// reads as an empty one. Nothing is ever written.
//
// Text that is not code page 950 (a comment saved as UTF-8) costs only its own line: a key
// whose value cannot be read gives its default, as if it were absent, and the log names the
// file, the line and the key; a section name that cannot be read starts a section no key is
// found in. A UTF-8 byte order mark at the start is skipped.
class IniFile {
public:
    static constexpr int kMaxValueBytes = 2047;

    explicit IniFile(const QString& path);
    static IniFile fromBytes(QByteArrayView bytes);

    QString ReadString(QStringView section, QStringView key, const QString& defaultValue) const;
    bool exists() const { return m_exists; }

private:
    IniFile() = default;
    void parse(QByteArrayView bytes);
    void logLine(int lineNo, const QString& what) const;

    struct Entry {
        QString section;
        QString key;
        QString value;
        bool sectionReadable = true;
        bool valueReadable = true;
        int lineNo = 0;
    };
    std::vector<Entry> m_entries;
    QString m_path; // for the log; empty when read from bytes
    bool m_exists = false;
};

} // namespace platform
