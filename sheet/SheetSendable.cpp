/*
 * Trial-encodes the sheet's text fields row by row into code page 950 and stops at the first
 * character the encoder refuses. The encoded bytes are thrown away: only how far the encoder got
 * matters, and the message is built from that.
 */
#include "SheetSendable.h"

#include "Cp950.h"
#include "Dialogs.h"
#include "SheetFields.h"
#include "Utf8.h"

#include <string>

using namespace platform;

namespace sheet {

QString unsendableText(const RecordSet& sheet)
{
    constexpr qsizetype kShownChars = 40;
    std::string bytes;
    for (int row = 0; row < sheet.RecordCount(); ++row) {
        const RecordSet::RowView record = sheet.storedRow(row);
        for (int field = 1; field < int(std::size(kSheetFields)); ++field) {
            if (kSheetFields[field].type != FieldType::String || record.isNull(field))
                continue;
            const std::string_view text = record.bytes(field);
            bytes.clear();
            // A count short of the whole text is also the byte offset of the refused character.
            const std::size_t taken = cp950::appendEncoded(bytes, text);
            if (taken == text.size())
                continue;
            char32_t character = 0;
            utf8::sequenceAt(text, taken, character);
            const QString before = QString::fromUtf8(text.data(), qsizetype(taken));
            const auto shown = [&](int column) {
                return record.isNull(column) ? QString() : shortened(sheet.cellText(row, column), kShownChars);
            };
            // The position counts from 1 in the decoded prefix: two 3-byte characters before the
            // refused one are 6 bytes taken, and give 3.
            return u"廠商 %1「%2」的%3第 %4 個字(U+%5)不是總部能儲存的 Big5 字元，資料未上傳! "
                   "請更正這個廠商的資料後再上傳。"_qs
                       .arg(shown(2), shown(3), QString::fromUtf16(kSheetFields[field].title))
                       .arg(before.size() + 1)
                       .arg(QString::number(character, 16).toUpper().rightJustified(4, u'0'));
        }
    }
    return {};
}

} // namespace sheet
