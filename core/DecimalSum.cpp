#include "DecimalSum.h"

#include "NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform {

void DecimalSum::addDigits(double value)
{
    if (!std::isfinite(value) || value == 0)
        return;
    // The 15 significant digits the general format writes, d.dddddddddddddde±x, as printf's
    // "%.14e" rounds them: the digits as a whole number, worth 10^(x − 14).
    char buf[32];
    const char* const end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14).ptr;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::int64_t mantissa = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            mantissa = mantissa * 10 + (*p - '0');
    ++p;
    if (*p == '+')
        ++p;
    int exponent = 0;
    std::from_chars(p, end, exponent);
    m_terms[exponent - 14] += negative ? -mantissa : mantissa;
}

DecimalSum& DecimalSum::operator+=(const DecimalSum& other)
{
    m_cents += other.m_cents;
    for (const auto& [exponent, mantissa] : other.m_terms)
        m_terms[exponent] += mantissa;
    return *this;
}

DecimalSum& DecimalSum::operator-=(const DecimalSum& other)
{
    m_cents -= other.m_cents;
    for (const auto& [exponent, mantissa] : other.m_terms)
        m_terms[exponent] -= mantissa;
    return *this;
}

std::string DecimalSum::text() const
{
    std::map<int, __int128> terms;
    for (const auto& [exponent, mantissa] : m_terms)
        if (mantissa != 0)
            terms[exponent] += mantissa;
    if (m_cents != 0)
        terms[-2] += m_cents;
    if (terms.empty())
        return "0";
    const int lowest = terms.begin()->first;
    const int highest = terms.rbegin()->first;

    // The decimal digits from the lowest power up, each term added at its power with the carry
    // taken on (floor division, so a negative total ends in a carry of -1, and is then written
    // as the digits of its negation).
    std::vector<char> digits; // digits[k] is the digit of 10^(lowest + k)
    bool negative = false;
    for (const int sign : {1, -1}) {
        digits.clear();
        __int128 carry = 0;
        auto term = terms.begin();
        for (int power = lowest; power <= highest || (carry != 0 && carry != -1); ++power) {
            __int128 v = carry;
            if (term != terms.end() && term->first == power)
                v += sign * (term++)->second;
            __int128 digit = v % 10;
            carry = v / 10;
            if (digit < 0) {
                digit += 10;
                --carry;
            }
            digits.push_back(char('0' + int(digit)));
        }
        if (carry == 0)
            break;
        negative = true;
    }

    const int top = lowest + int(digits.size()) - 1;
    const auto digitAt = [&](int power) {
        return power >= lowest && power <= top ? digits[std::size_t(power - lowest)] : '0';
    };
    std::string out;
    for (int power = std::max(top, 0); power >= 0; --power)
        if (!out.empty() || digitAt(power) != '0' || power == 0)
            out += digitAt(power);
    int last = 0; // the lowest power below the point with a digit other than 0, if any
    for (int power = lowest; power < 0 && last == 0; ++power)
        if (digitAt(power) != '0')
            last = power;
    if (last < 0) {
        out += '.';
        for (int power = -1; power >= last; --power)
            out += digitAt(power);
    }
    if (out == "0")
        return out;
    return negative ? '-' + out : out;
}

QString DecimalSum::amountText() const
{
    return formatAmountDecimal(text());
}

double DecimalSum::value() const
{
    const std::string decimal = text();
    double v = 0;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), v);
    return v;
}

} // namespace platform
