/*
 * Converts text between Unicode or UTF-8 and Big5 bytes, and measures or cuts text by the bytes it
 * would take there. Pure ASCII bypasses Qt's converter, so it works even where no Big5 codec is
 * available. Other text throws Failure when the codec is missing or reports an error, except in
 * decodeLenient. Nothing is kept from one call to the next.
 */
#include "Big5.h"

#include "Failure.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>

namespace platform::big5 {
namespace {

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Stateless: a lead byte cut off at the end of the input is reported as an error instead of
// being kept back for a next call that never comes.
constexpr auto kFlags = QStringConverter::Flag::Stateless;

} // namespace

QByteArray encode(QStringView text)
{
    if (isAscii(text))
        return text.toLatin1();
    QStringEncoder encoder("Big5", kFlags);
    if (!encoder.isValid())
        throw Failure(QStringLiteral("Code page 950 converter is not available"));
    QByteArray out = encoder.encode(text);
    if (encoder.hasError())
        throw Failure(QStringLiteral("Text cannot be written in code page 950: ") + text.toString());
    return out;
}

QString decode(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder("Big5", kFlags);
    if (!decoder.isValid())
        throw Failure(QStringLiteral("Code page 950 converter is not available"));
    QString out = decoder.decode(bytes);
    // decodeLenient throws no Failure of its own, so building the message cannot end up in this
    // branch again.
    if (decoder.hasError())
        throw Failure(QStringLiteral("Invalid code page 950 text: ") + decodeLenient(bytes));
    return out;
}

QByteArray encodeUtf8(std::string_view utf8)
{
    QByteArrayView view(utf8.data(), qsizetype(utf8.size()));
    if (isAscii(view))
        return view.toByteArray();
    return encode(QString::fromUtf8(view));
}

std::string decodeToUtf8(std::string_view bytes)
{
    QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    if (isAscii(view))
        return std::string(bytes);
    return decode(view).toStdString();
}

// Does not look at hasError: malformed bytes come back as whatever the converter puts in their
// place. Without a codec each byte becomes one Latin-1 character.
QString decodeLenient(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder("Big5", kFlags);
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

// Counts without encoding, so a character Big5 lacks still counts 2. A surrogate pair is one
// character and counts 2, not 4.
int byteLength(QStringView text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            n += 1;
        } else {
            n += 2;
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
        }
    }
    return n;
}

// Gives the longest start of text that fits, without splitting a character or a surrogate pair.
// Three Chinese characters cut to 5 bytes leave two: n goes 0, 2, 4, and 4 + 2 exceeds 5. The
// result points into text and must not outlive it.
QStringView cutToBytes(QStringView text, int maxBytes)
{
    int n = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        qsizetype step = 1;
        int width = 1;
        if (c.unicode() >= 0x80) {
            width = 2;
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                step = 2;
        }
        if (n + width > maxBytes)
            break;
        n += width;
        i += step;
    }
    return text.first(i);
}

} // namespace platform::big5
