#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <string>
#include <string_view>

// Code page 950 (Big5 with the Windows additions) at the program's edges. Inside the program
// text is Unicode; these are the only places where it becomes bytes or comes back from them.
// Qt's ICU "Big5" converter is Windows' own table, so characters whose trail byte is 0x5C (許,
// 功, 蓋) and the Windows additions (碁, €) round-trip. Its codes are taken only as far as the
// list the central gateway checks requests against holds them (central/lib/Cp950Codes.inc): the
// user-defined areas and the byte 0xFF, which Windows maps to private use, are no characters,
// read or written, so no text the gateway would refuse is ever sent.
// A conversion error is a failure, never a silent "?" or U+FFFD (decodeLenient aside).
namespace platform::cp950 {

QByteArray encode(QStringView text);
QString decode(QByteArrayView bytes);

// UTF-8 in and out, for stores that keep text as UTF-8. ASCII passes through unconverted.
QByteArray encodeUtf8(std::string_view utf8);
std::string decodeToUtf8(std::string_view bytes);

// Bytes to bytes, for code that keeps text as UTF-8 (the data packets): no QString between, and
// the caller decides what a failure means.
// Appends the bytes to out as UTF-8 and returns true; false at the first byte that starts no
// character (a lead byte cut off included), out then holding the text before it.
bool appendDecoded(std::string& out, std::string_view bytes);
// Appends UTF-8 text to out in code page 950 up to the first character the code page lacks or
// the first byte that is no UTF-8; returns how many bytes of utf8 it took.
std::size_t appendEncoded(std::string& out, std::string_view utf8);
// The same appended to a byte array, for text put together in its final bytes (the upload's
// script). Never writes more bytes than utf8 holds: every character the code page has takes
// as many bytes in UTF-8 or more.
std::size_t appendEncoded(QByteArray& out, std::string_view utf8);
// encode(text) appended to out; throws as encode does, out then holding what it held before.
void appendEncoded(QByteArray& out, QStringView text);
// Whether the bytes are code page 950 throughout, as appendDecoded would take them.
bool isValid(std::string_view bytes);

// The characters the bytes hold, leaving out each byte sequence that is none (a lead byte and its
// trail byte together, or one byte); whole tells whether anything was left out.
QString decodeDecodable(QByteArrayView bytes, bool& whole);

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
