#pragma once

#include "RecordSet.h"

#include <QString>

// The bounds of the sheet's amounts (進貨金額, 折讓金額, 應付金額). The central table keeps them in
// DOUBLE PRECISION columns (UNI_PAYTEMP, central/lib/Database.php), which hold 15 significant
// digits exactly: an amount in cents is kept exactly below 10^13, and is sent and read back as
// the same decimal. A larger amount, or one that is no finite number, would reach the central
// side as some other number (or as none), so none is taken.
namespace sheet {

// Amounts lie strictly between -kAmountLimit and kAmountLimit.
inline constexpr double kAmountLimit = 1e13;

bool amountInBounds(double value);

// Throws a platform::Warning when the current record's purchase or discount amount, or the payable
// amount they give, is out of bounds, naming the vendor, the column, the value and the bound.
void checkAmounts(platform::RecordSet& sheet, double purchase, double discount);

// The first stored record's amount that is out of bounds, described as checkAmounts describes
// it; empty when there is none.
QString amountOutOfBounds(const platform::RecordSet& sheet);

} // namespace sheet
