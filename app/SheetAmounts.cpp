/*
 * Keeps amounts that the central table could not hold exactly out of the sheet, at two points.
 * Values meant for the current record are tested and refused with a Warning; records already
 * stored are scanned, and the first bad amount comes back as text for the caller to act on. Both
 * use one test and one message.
 */
#include "SheetAmounts.h"

#include "Dialogs.h"
#include "Failure.h"
#include "NumberFormat.h"
#include "SheetFields.h"

#include <cmath>

using namespace platform;

namespace sheet {
namespace {

// Positions both in kSheetFields and among the record set's own fields, so the two must keep the
// same order.
constexpr int kPurchase = 5;
constexpr int kDiscount = 6;
constexpr int kPayable = 7;

QString outOfBounds(const QString& vendor, const QString& name, int column, double value)
{
    constexpr qsizetype kShownChars = 40;
    const QString shown = std::isfinite(value) ? formatGeneral(value) : u"無法表示的數值"_qs;
    return u"廠商 %1「%2」的%3 %4 超出範圍，未接受! 金額必須在 -9,999,999,999,999.99 與 "
           "9,999,999,999,999.99 之間: 總部 UNI_PAYTEMP 的金額欄位為 DOUBLE PRECISION，"
           "只能準確保存 15 位數字 (13 位整數與 2 位小數)。"_qs.arg(
               shortened(vendor, kShownChars), shortened(name, kShownChars),
               QString::fromUtf16(kSheetFields[column].title), shown);
}

} // namespace

bool amountInBounds(double value)
{
    return std::isfinite(value) && std::fabs(value) < kAmountLimit;
}

void checkAmounts(RecordSet& sheet, double purchase, double discount)
{
    // Needs a test of its own: a purchase of 9e12 with a discount of -9e12 passes twice, yet gives
    // a payable of 1.8e13.
    const double payable = purchase - discount;
    for (const auto& [column, value] : {std::pair{kPurchase, purchase}, {kDiscount, discount}, {kPayable, payable}})
        if (!amountInBounds(value))
            throw Warning(outOfBounds(sheet.FieldByName(u"PROVIDER_ID").AsString(),
                                      sheet.FieldByName(u"PROVIDER_NAME").AsString(), column, value));
}

QString amountOutOfBounds(const RecordSet& sheet)
{
    for (int row = 0; row < sheet.RecordCount(); ++row) {
        const RecordSet::RowView record = sheet.storedRow(row);
        for (const int column : {kPurchase, kDiscount, kPayable}) {
            if (record.isNull(column))
                continue;
            const double value = record.asFloat(column);
            if (!amountInBounds(value))
                return outOfBounds(sheet.cellText(row, 2), sheet.cellText(row, 3), column, value);
        }
    }
    return {};
}

} // namespace sheet
