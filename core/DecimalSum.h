#pragma once

#include <QString>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace platform {

// The exact total of amounts, each taken as the decimal its general format writes
// (formatGeneralUtf8: 15 significant digits), the decimal the store's records are sent as; a
// value that is not finite counts as 0, as numberFromGeneralText reads it. Amounts in whole
// cents below 1E13, as nearly all are, add as a count of cents; any other adds its decimal
// digits at their power of ten, so no sum of any length or mix loses a digit.
class DecimalSum {
public:
    void add(double value)
    {
        // The double nearest to a decimal of whole cents below 1E13 (at most 15 digits) writes
        // that decimal in the general format.
        if (std::fabs(value) < 1e13) {
            const double cents = std::nearbyint(value * 100);
            if (cents / 100 == value) {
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
