#include "Cp950.h"
#include "Failure.h"
#include "FuzzEntries.h"

#include <QStringDecoder>
#include <cstdlib>
#include <optional>

using namespace platform;

namespace {

std::optional<QString> decoded(QByteArrayView bytes)
{
    try {
        return cp950::decode(bytes);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> encoded(QStringView text)
{
    try {
        return cp950::encode(text);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// Text that reads back as itself, in the length encoding gives it; cutting it keeps whole
// characters within the bytes allowed.
void requireRoundTrip(const QString& text, const QByteArray& bytes)
{
    if (decoded(bytes) != text || cp950::byteLength(text) != bytes.size() || cp950::decodeLenient(bytes) != text)
        std::abort();
    for (const int limit : {0, 1, int(bytes.size() / 2), int(bytes.size()) - 1, 2047}) {
        const QStringView cut = cp950::cutToBytes(text, limit);
        if (!QStringView(text).startsWith(cut) || cp950::byteLength(cut) > std::max(limit, 0) ||
            (cut.size() < text.size() && cp950::byteLength(text.first(cut.size() + 1)) <= limit))
            std::abort();
    }
}

} // namespace

// Input: bytes read as code page 950 and, read as UTF-8, text written in it.
int fuzz::cp950(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));

    // Bytes: the strict reading and the lenient one agree wherever the strict one succeeds,
    // and so does the system's converter; what was read writes back to text that reads the same.
    // The byte forms read and refuse as the strict reading does.
    const std::string_view raw(bytes.data(), std::size_t(bytes.size()));
    const QString lenient = cp950::decodeLenient(bytes);
    const std::optional<QString> strict = decoded(bytes);
    std::string utf8Read;
    const bool readOk = cp950::appendDecoded(utf8Read, raw);
    if (readOk != strict.has_value() || cp950::isValid(raw) != readOk || (readOk && utf8Read != strict->toStdString()))
        std::abort();
    if (const std::optional<QString>& text = strict) {
        if (*text != lenient)
            std::abort();
        QStringDecoder converter("Big5", QStringConverter::Flag::Stateless);
        const QString system = converter.decode(bytes);
        if (!converter.hasError() && system != *text)
            std::abort();
        const std::optional<QByteArray> again = encoded(*text);
        if (!again)
            std::abort();
        requireRoundTrip(*text, *again);
        const std::string utf8 = cp950::decodeToUtf8(std::string_view(bytes.data(), std::size_t(bytes.size())));
        if (QString::fromStdString(utf8) != *text || cp950::encodeUtf8(utf8) != *again)
            std::abort();
    }

    // Text: what encodes reads back as itself. The byte form writes what encode writes, as far
    // as the text is UTF-8 of characters the code page holds.
    const QString text = QString::fromUtf8(bytes);
    const std::optional<QByteArray> written = encoded(text);
    if (written)
        requireRoundTrip(text, *written);
    std::string out;
    const std::size_t taken = cp950::appendEncoded(out, raw);
    const std::optional<QByteArray> prefix = encoded(QString::fromUtf8(bytes.first(qsizetype(taken))));
    if (!prefix || out != prefix->toStdString() || (taken == raw.size() && (!written || *written != *prefix)))
        std::abort();
    return 0;
}
