#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

namespace platform {

// The general number format: rounded to 15 significant digits, trailing zeros dropped, no
// grouping, "." as decimal separator. Fixed notation for 0 and 0.0001 <= |v| < 1E15,
// otherwise scientific with an exponent that has no "+" and no leading zeros (1E15, 1.5E-5).
// Infinities and NaN, which no amount can be, are written "0": shown, totalled and sent as 0.
std::string formatGeneralUtf8(double value);
QString formatGeneral(double value);

// An amount as a person reads it: thousands grouped by ",", and two decimals when the value has
// cents (12500 → 12,500; 1234.5 → 1,234.50; -70 → -70), rounded half away from zero to the
// cent. An amount that is not 0 but less than half a cent shows all its digits instead, never
// as 0 (0.004 → 0.004; 4E-5 → 0.00004). For the eye only: what is typed, stored or sent keeps
// the general format. Values of 1E15 and beyond, infinities and NaN read as in the general
// format.
QString formatAmount(double value);
// The same for an exact decimal of any size: an optional "-", digits, and an optional "." with
// digits, no exponent ("-1234.5", "0.004"). Grouped at every size.
QString formatAmountDecimal(std::string_view decimal);

// A number read from text: blanks around it allowed, "." as decimal separator, an optional
// exponent. Returns false when the text is not a number, or a number beyond the range of a
// double (1e999), which no amount can be; one too small for it reads as 0. The QStringView
// form also takes the full-width digits, point, signs and blank (０-９ ． － ＋ and U+3000) as
// their ASCII forms.
bool parseNumber(std::string_view text, double& value);
bool parseNumber(QStringView text, double& value);

// "Number from text": 0 when the text is empty or not a number (as parseNumber reads it).
double numberFromText(QStringView text);

// numberFromText(formatGeneral(value)) without making the text: the value rounded to 15
// significant digits; 0 for zero, infinities and NaN, and the largest doubles, whose 15 digits
// round beyond them: their text is "0" or no number.
double numberFromGeneralText(double value);

} // namespace platform
