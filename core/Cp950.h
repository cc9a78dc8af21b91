#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

// Code page 950 (Big5 with the Windows additions) at the program's edges. Inside the program
// text is Unicode; these are the only places where it becomes bytes or comes back from them.
// Qt's ICU "Big5" converter is Windows' own table (user-defined areas map to private use), so
// characters whose trail byte is 0x5C (許, 功, 蓋) and the Windows additions (碁, €) round-trip.
// A conversion error is a failure, never a silent "?" or U+FFFD.
namespace platform::cp950 {

QByteArray encode(QStringView text);
QString decode(QByteArrayView bytes);

// UTF-8 in and out, for stores that keep text as UTF-8. ASCII passes through unconverted.
QByteArray encodeUtf8(std::string_view utf8);
std::string decodeToUtf8(std::string_view bytes);

// For showing bytes that may not be valid code page 950 (a reply shown as a failure message):
// never fails, invalid sequences become U+FFFD.
QString decodeLenient(QByteArrayView bytes);

// Bytes the text takes in code page 950: one per ASCII character and per character of the single
// bytes 0x80 and 0xFF, two for every other.
int byteLength(QStringView text);

// The longest prefix of text that fits into maxBytes of code page 950 without splitting a
// double-byte character.
QStringView cutToBytes(QStringView text, int maxBytes);

} // namespace platform::cp950
