#include "NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform {

namespace {

// The general format of a value into out (at least kGeneralMax bytes); returns its length.
constexpr std::size_t kGeneralMax = 32;

std::size_t formatGeneralTo(double value, char* out)
{
    const auto put = [&](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return text.size();
    };
    // Infinities and NaN are no amount: written as the 0 that every reader takes them as.
    if (value == 0 || !std::isfinite(value))
        return put("0");

    // 15 significant digits, as d.dddddddddddddde±x, rounded exactly as printf's "%.14e"
    // rounds; the exponent is that of the rounded value.
    char buf[kGeneralMax];
    const char* const end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14).ptr;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[15];
    std::size_t count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    ++p;
    const bool negativeExponent = *p == '-';
    int exponent = 0;
    std::from_chars(p + 1, end, exponent);
    if (negativeExponent)
        exponent = -exponent;
    while (count > 1 && digits[count - 1] == '0')
        --count;

    char* o = out;
    if (negative)
        *o++ = '-';
    const auto append = [&](const char* from, std::size_t n) {
        std::memcpy(o, from, n);
        o += n;
    };
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = '.';
            for (int i = 0; i < -exponent - 1; ++i)
                *o++ = '0';
            append(digits, count);
        } else if (std::size_t(exponent) + 1 >= count) {
            append(digits, count);
            for (std::size_t i = count; i < std::size_t(exponent) + 1; ++i)
                *o++ = '0';
        } else {
            append(digits, std::size_t(exponent) + 1);
            *o++ = '.';
            append(digits + exponent + 1, count - std::size_t(exponent) - 1);
        }
    } else {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            append(digits + 1, count - 1);
        }
        *o++ = 'E';
        o = std::to_chars(o, out + kGeneralMax, exponent).ptr;
    }
    return std::size_t(o - out);
}

} // namespace

std::string formatGeneralUtf8(double value)
{
    char buf[kGeneralMax];
    return std::string(buf, formatGeneralTo(value, buf));
}

QString formatGeneral(double value)
{
    char buf[kGeneralMax];
    return QString::fromLatin1(buf, qsizetype(formatGeneralTo(value, buf)));
}

QString formatAmountDecimal(std::string_view decimal)
{
    const bool negative = !decimal.empty() && decimal.front() == '-';
    if (negative)
        decimal.remove_prefix(1);
    const std::size_t point = decimal.find('.');
    std::string digits(decimal.substr(0, point)); // the integer part, then two decimals
    const std::string_view decimals = point == std::string_view::npos ? std::string_view() : decimal.substr(point + 1);
    digits += decimals.size() > 0 ? decimals[0] : '0';
    digits += decimals.size() > 1 ? decimals[1] : '0';
    if (decimals.size() > 2 && decimals[2] >= '5') {
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
    }
    if (digits.find_first_not_of('0') == std::string::npos) {
        // Less than half a cent: its own digits, for an amount that is not nothing never reads 0.
        if (decimals.find_first_not_of('0') == std::string_view::npos)
            return u"0"_qs;
        return (negative ? u"-0."_qs : u"0."_qs) + QLatin1StringView(decimals.data(), qsizetype(decimals.size()));
    }
    const std::size_t integerDigits = digits.size() - 2;
    QString out;
    if (negative)
        out += u'-';
    for (std::size_t i = 0; i < integerDigits; ++i) {
        if (i > 0 && (integerDigits - i) % 3 == 0)
            out += u',';
        out += QLatin1Char(digits[i]);
    }
    if (digits.compare(integerDigits, 2, "00") != 0)
        out += u'.' + QString::fromLatin1(digits.data() + integerDigits, 2);
    return out;
}

QString formatAmount(double value)
{
    if (!(std::fabs(value) < 1e15))
        return formatGeneral(value);
    // Rounded on the general text, the decimal the clerk typed: 1.005 shows 1.01, although the
    // double nearest to it lies just below.
    char buf[kGeneralMax];
    const std::string_view general(buf, formatGeneralTo(value, buf));
    const std::size_t e = general.find('E');
    if (e == std::string_view::npos)
        return formatAmountDecimal(general);
    // Below 0.0001: d.dddE-x written out as 0.000ddd.
    const bool negative = general.front() == '-';
    int exponent = 0;
    std::from_chars(general.data() + e + 2, general.data() + general.size(), exponent);
    std::string fixed = negative ? "-0." : "0.";
    fixed.append(std::size_t(exponent - 1), '0');
    for (const char c : general.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.')
            fixed += c;
    return formatAmountDecimal(fixed);
}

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
    if (*first == '+')
        ++first;
    double result = 0;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), result);
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero, like a C-locale strtod; a number beyond the largest double is
        // no amount, and no number.
        result = std::strtod(std::string(first, text.data() + text.size()).c_str(), nullptr);
        if (!std::isfinite(result))
            return false;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    value = result;
    return true;
}

bool parseNumber(QStringView text, double& value)
{
    if (text.size() > 400)
        return false;
    char buf[401];
    qsizetype n = 0;
    for (QChar c : text) {
        char16_t u = c.unicode();
        // A Chinese input method types full-width forms: digits, point, signs and the blank.
        if (u >= 0xFF10 && u <= 0xFF19)
            u = char16_t(u'0' + (u - 0xFF10));
        else if (u == 0xFF0E)
            u = u'.';
        else if (u == 0xFF0D)
            u = u'-';
        else if (u == 0xFF0B)
            u = u'+';
        else if (u == 0x3000)
            u = u' ';
        if (u >= 0x80)
            return false;
        buf[n++] = char(u);
    }
    return parseNumber(std::string_view(buf, std::size_t(n)), value);
}

double numberFromText(QStringView text)
{
    double v = 0;
    return parseNumber(text, v) ? v : 0.0;
}

double numberFromGeneralText(double value)
{
    if (value == 0 || !std::isfinite(value))
        return 0;
    // A value that is the double nearest to some decimal of at most 15 significant digits reads
    // back as itself: 15 digits of it give that decimal again. Amounts are mostly whole or in
    // cents, which is seen cheaply here.
    if (std::fabs(value) < 1e13) {
        const double cents = std::nearbyint(value * 100);
        if (cents / 100 == value)
            return value;
    }
    // A normal value whose shortest round-trip text has at most 15 significant digits is that
    // text's double, and 15 digits of it give that text back: it reads as itself.
    if (std::fabs(value) >= std::numeric_limits<double>::min()) {
        char buf[kGeneralMax];
        const char* const end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
        std::size_t digits = 0;
        for (const char* p = buf; p != end && *p != 'e'; ++p)
            digits += *p >= '0' && *p <= '9';
        if (digits <= 15)
            return value;
    }
    char buf[kGeneralMax];
    double v = 0;
    return parseNumber(std::string_view(buf, formatGeneralTo(value, buf)), v) ? v : 0.0;
}

} // namespace platform
