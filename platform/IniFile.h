#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace platform {

// A settings file read the way the Windows profile reader reads it: code page 950 text,
// section and key names matched without regard to case, blanks around a value dropped, one
// pair of enclosing quotes dropped, at most 2047 bytes of a value returned. A missing file
// reads as an empty one. Nothing is ever written.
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

    struct Entry {
        QString section;
        QString key;
        QString value;
    };
    std::vector<Entry> m_entries;
    bool m_exists = false;
};

} // namespace platform
