/*
 * Turns doubles into short decimal text and strictly checked text back into doubles. Formatting
 * rounds to 15 significant digits, then places the decimal point by hand; parsing checks the whole
 * text against a fixed grammar before converting it. The QString versions are thin layers over the
 * byte versions.
 */
#include "NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::string formatGeneralUtf8(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Catches negative zero too, which would otherwise come out with a sign.
    if (value == 0)
        return "0";

    // 15 significant digits, as d.dddddddddddddde±x; the exponent is that of the rounded value.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string_view s(buf);
    const bool negative = s.front() == '-';
    if (negative)
        s.remove_prefix(1);
    const auto e = s.find('e');
    std::string digits;
    digits.reserve(15);
    for (char c : s.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    // Read after rounding: 999999999999999.9 prints as 1.00000000000000e+15, so the exponent is 15
    // and the result "1E15".
    const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (negative)
        out.push_back('-');
    // Plain notation covers exponents -4 to 14, which is at most 15 digits before the point;
    // others get an E.
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            // 0.00123 has digits "123" and exponent -3: "0.", two zeros, then the digits.
            out += "0.";
            out.append(std::size_t(-exponent - 1), '0');
            out += digits;
        } else if (std::size_t(exponent) + 1 >= digits.size()) {
            // 1500 has digits "15" and exponent 3: four places are needed, so two zeros follow.
            out += digits;
            out.append(std::size_t(exponent) + 1 - digits.size(), '0');
        } else {
            // 123.45 has digits "12345" and exponent 2: three digits go before the point.
            out.append(digits, 0, std::size_t(exponent) + 1);
            out.push_back('.');
            out.append(digits, std::size_t(exponent) + 1, std::string::npos);
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('E');
        out += std::to_string(exponent);
    }
    return out;
}

QString formatGeneral(double value)
{
    return QString::fromLatin1(formatGeneralUtf8(value));
}

// Leaves value untouched when it returns false. Both ".5" and "5." pass, as the digits on either
// side of the point are counted together; "1e" and "1 2" fail. The grammar check also keeps out
// "inf" and "nan", which from_chars would take.
bool parseNumber(std::string_view text, double& value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    // Accept exactly [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit.
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++mantissaDigits;
    }
    if (mantissaDigits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != text.size())
        return false;
    const char* first = text.data();
    // from_chars accepts a leading minus but no plus.
    if (*first == '+')
        ++first;
    double result = 0;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), result);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like a C-locale strtod.
        result = std::strtod(std::string(first, text.data() + text.size()).c_str(), nullptr);
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    value = result;
    return true;
}

bool parseNumber(QStringView text, double& value)
{
    // Keeps the copy below within buf; longer text counts as no number, whatever it holds.
    if (text.size() > 400)
        return false;
    char buf[401];
    qsizetype n = 0;
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
        buf[n++] = char(c.unicode());
    }
    return parseNumber(std::string_view(buf, std::size_t(n)), value);
}

double numberFromText(QStringView text)
{
    double v = 0;
    return parseNumber(text, v) ? v : 0.0;
}

} // namespace platform
