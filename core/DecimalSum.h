#pragma once

#include <QString>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace platform {

// The exact total of amounts, each taken as the decimal its general format writes
// (formatGeneralUtf8: 15 significant digits), the decimal the sheet's records are sent as; a
// value that is not finite counts as the 0 it is written as. Amounts in whole
// cents below 1E13, as nearly all are, add as a count of cents; any other adds its decimal
// digits at their power of ten, so no sum of any length or mix loses a digit.
class DecimalSum {
public:
    void add(double value)
    {
        // Below 1E13 a count of cents c has at most 15 digits, and a multiple of the unit u of
        // the 15th significant digit of value (u <= 0.01). The general format writes c / 100
        // when value is the double nearest to it, or lies within u / 2 of it: u exceeds
        // |value| · 1E-15, and value · 100 is off by 1.2E-16 of itself at most, so a distance
        // of value · 100 from c below 2.5E-14 · |value| is well inside. A payable computed as
        // purchase − discount is mostly such a value.
        if (std::fabs(value) < 1e13) {
            const double scaled = value * 100;
            // Rounded to the nearest whole number by adding and taking away 1.5 · 2^52, where
            // a double holds no fraction (|scaled| < 1E15 < 2^51): nearbyint() is a call.
            const double cents = (scaled + 0x1.8p52) - 0x1.8p52;
            if (cents / 100 == value || std::fabs(scaled - cents) < 2.5e-14 * std::fabs(value)) {
                m_cents += std::int64_t(cents);
                return;
            }
        }
        addDigits(value);
    }
    void subtract(double value) { add(-value); }
    DecimalSum& operator+=(const DecimalSum& other);
    DecimalSum& operator-=(const DecimalSum& other);

    // The total as a plain decimal: "-" when negative, no grouping, "." before the decimals,
    // no zero trailing after the point ("0", "-1234.5", "0.004", "100000000000000.01").
    std::string text() const;
    // The total for the eye, as formatAmountDecimal writes it.
    QString amountText() const;
    // The double nearest to the total, for a store that keeps no more.
    double value() const;

private:
    void addDigits(double value);

    // The total is m_cents / 100 plus every mantissa · 10^exponent of m_terms.
    __int128 m_cents = 0;
    std::map<int, __int128> m_terms;
};

} // namespace platform
