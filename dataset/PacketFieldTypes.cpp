/*
 * Translates between the text of a packet and the fields of a record set. When reading, typeOf
 * picks a field type together with a Conversion, and storeValue applies that Conversion to a
 * value's text to give the loader text, a number or null. When writing, fieldTypeName and
 * subtypeOf supply the two names that typeOf understands, and appendPacketStamp turns stored date
 * text back into the packet's form. Both directions read dates through parseStamp, so a date it
 * can't read is recognised the same way in each. No state is kept between calls.
 */
#include "PacketFieldTypes.h"

#include "XmlPacketText.h"

#include <QByteArray>
#include <QDate>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace platform::packet {
namespace {

// ---------------------------------------------------------------- dates

// A date and/or time of day read from text.
struct Stamp {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
    // These tell a part that was read as zero from one that was absent: midnight has hour 0 with
    // hasTime set.
    bool hasDate = false, hasTime = false;
};

// Reads the packet's forms ("19950202", "19950202T01:05:03000", "10:00:00000") and the display
// form ("1995/02/02 01:05:03.000"); "-" may separate the date's parts, "T" or a blank the date
// from the time, "." the milliseconds, and seconds may be left out.
bool parseStamp(std::string_view text, Stamp& st)
{
    text = trimmed(text);
    std::size_t pos = 0;
    const auto digitAt = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    // Up to maxCount digits, at least minCount.
    const auto number = [&](std::size_t minCount, std::size_t maxCount, int& out) {
        std::size_t count = 0;
        out = 0;
        while (count < maxCount && digitAt(pos)) {
            out = out * 10 + (text[pos] - '0');
            ++pos;
            ++count;
        }
        return count >= minCount;
    };
    const auto expect = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };

    // Cleared first and filled as parts are read, so after a false return st may be half filled
    // and must not be used.
    st = Stamp{};
    // A date starts with four digits, so a colon in second or third place, as in "9:30" or
    // "10:00:00", means there is no date.
    const bool timeOnly = text.size() > 2 && (text[1] == ':' || text[2] == ':');
    if (!timeOnly) {
        if (!number(4, 4, st.year))
            return false;
        // With a separator the month and day may have one digit ("1995/2/2"), and the same
        // separator must follow the month. Without one both need two digits, or the parts could
        // not be told apart.
        if (pos < text.size() && (text[pos] == '/' || text[pos] == '-')) {
            const char sep = text[pos++];
            if (!number(1, 2, st.month) || !expect(sep) || !number(1, 2, st.day))
                return false;
        } else if (!number(2, 2, st.month) || !number(2, 2, st.day)) {
            return false;
        }
        // Checks the day against the month and year, so "19950230" fails here.
        if (!QDate::isValid(st.year, st.month, st.day))
            return false;
        st.hasDate = true;
        if (pos == text.size())
            return true;
        if (!expect('T') && !expect(' '))
            return false;
    }
    if (!number(1, 2, st.hour) || !expect(':') || !number(2, 2, st.minute))
        return false;
    if (expect(':')) {
        if (!number(2, 2, st.second))
            return false;
        // The packet's form runs the milliseconds straight on from the seconds, so without a dot
        // there may be none; after a dot at least one digit must follow.
        const bool dot = expect('.');
        const std::size_t from = pos;
        if (!number(dot ? 1 : 0, 3, st.msec))
            return false;
        for (std::size_t k = pos - from; k < 3 && k > 0; ++k)
            st.msec *= 10; // ".5" is 500 ms
    }
    st.hasTime = true;
    // Anything left over makes the whole text fail, as do out-of-range parts such as "24:00:00".
    return pos == text.size() && st.hour < 24 && st.minute < 60 && st.second < 60;
}

bool isMidnight(const Stamp& st)
{
    return st.hour == 0 && st.minute == 0 && st.second == 0 && st.msec == 0;
}

// Formats that use fewer than three numbers ignore the rest, so callers pass 0 for them. The
// result must stay under 32 characters, because n is taken as the length in buf.
void appendFormatted(std::string& out, const char* format, int a, int b, int c)
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, format, a, b, c);
    out.append(buf, std::size_t(n));
}

void appendDisplayTime(std::string& out, const Stamp& st)
{
    appendFormatted(out, "%02d:%02d:%02d", st.hour, st.minute, st.second);
    if (st.msec != 0)
        appendFormatted(out, ".%03d", st.msec, 0, 0);
}

// Marks the subtypes whose "bin.hex" field is a memo and not a blob. typeOf and subtypeOf both ask
// here, so that a memo written out is read back as a memo.
bool isTextSubtype(std::string_view subtype)
{
    return equalsIgnoringCase(subtype, "Text") || equalsIgnoringCase(subtype, "WideText") ||
           equalsIgnoringCase(subtype, "Formatted") || equalsIgnoringCase(subtype, "Ole");
}

// Decimals of at most 15 digits and no exponent, as amounts mostly are: the digits as a whole
// number (exact in a double) divided by an exact power of ten, which rounds once, so the value
// is the one std::from_chars reads. False, with v untouched, for any other text.
bool parseShortDecimal(std::string_view text, double& v)
{
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = !text.empty() && text.front() == '-';
    std::size_t i = negative ? 1 : 0;
    std::int64_t digits = 0;
    int count = 0, decimals = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros count too. The limit keeps digits below 2^53, where a double is exact,
            // and keeps decimals within kPowersOfTen.
            if (++count > 15)
                return false;
            digits = digits * 10 + (c - '0');
            decimals += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Refuses "", "-" and "."; both "5." and ".5" pass.
    if (count == 0)
        return false;
    // "12.50" gives digits 1250 and decimals 2, so 1250 / 100 = 12.5.
    const double magnitude = double(digits) / kPowersOfTen[decimals];
    v = negative ? -magnitude : magnitude;
    return true;
}

bool parseFloat(std::string_view text, double& v)
{
    // std::from_chars takes a leading "-" but no "+".
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (parseShortDecimal(text, v))
        return true;
    // Takes what the short form leaves: exponents and longer numbers. The end must be reached, so
    // "12x" is refused and not read as 12.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

} // namespace

// ---------------------------------------------------------------- the type table

std::optional<TypeInfo> typeOf(std::string_view fieldtype, std::string_view subtype)
{
    struct Entry {
        std::string_view name;
        TypeInfo info;
    };
    // Each conversion must suit the storage storageKindOf gives the type: Int conversions go with
    // Int storage, Text and the date conversions with Text. The "fixed" types stay text, which
    // keeps their decimals as written instead of rounding them to a double.
    static constexpr Entry kTypes[] = {
        {"string", {FieldType::String, Conversion::Text}},
        {"string.uni", {FieldType::String, Conversion::Text}},
        {"i1", {FieldType::SmallInt, Conversion::Int}},
        {"i2", {FieldType::SmallInt, Conversion::Int}},
        {"i4", {FieldType::Integer, Conversion::Int}},
        {"i8", {FieldType::LargeInt, Conversion::Int}},
        {"ui1", {FieldType::Word, Conversion::UInt8}},
        {"ui2", {FieldType::Word, Conversion::UInt16}},
        {"ui4", {FieldType::LargeInt, Conversion::UInt32}},
        {"r4", {FieldType::Float, Conversion::Float}},
        {"r8", {FieldType::Float, Conversion::Float}},
        {"r10", {FieldType::Float, Conversion::Float}},
        {"fixed", {FieldType::Bcd, Conversion::Text}},
        {"fixedfmt", {FieldType::FmtBcd, Conversion::Text}},
        {"boolean", {FieldType::Boolean, Conversion::Boolean}},
        {"date", {FieldType::Date, Conversion::Date}},
        {"time", {FieldType::Time, Conversion::Time}},
        {"datetime", {FieldType::DateTime, Conversion::DateTime}},
        {"sqldatetime", {FieldType::TimeStamp, Conversion::DateTime}},
    };
    // No value means that the field holds no plain value of its own; an unfamiliar name gives
    // Unknown instead.
    if (equalsIgnoringCase(fieldtype, "nested"))
        return std::nullopt;
    // Not in the table because the subtype decides both the type and the conversion.
    if (equalsIgnoringCase(fieldtype, "bin.hex"))
        return isTextSubtype(subtype) ? TypeInfo{FieldType::Memo, Conversion::Text}
                                      : TypeInfo{FieldType::Blob, Conversion::Base64};
    for (const Entry& e : kTypes) {
        if (!equalsIgnoringCase(fieldtype, e.name))
            continue;
        // Money turns any of the three float names into Currency; on other types the subtype has
        // no effect here.
        if (e.info.type == FieldType::Float && equalsIgnoringCase(subtype, "Money"))
            return TypeInfo{FieldType::Currency, Conversion::Float};
        return e.info;
    }
    return TypeInfo{FieldType::Unknown, Conversion::Text};
}

// Several packet names share a field type, so the name written can be wider than the one read:
// "i1" comes back as "i2", "ui1" as "ui2", "ui4" as "i8" and "r4" as "r8". Currency and Float
// share "r8", and Memo and Blob share "bin.hex"; the subtype from subtypeOf tells them apart.
const char* fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::String: return "string";
    case FieldType::Memo: return "bin.hex";
    case FieldType::Float: return "r8";
    case FieldType::Currency: return "r8";
    case FieldType::FmtBcd: return "fixedFMT";
    case FieldType::Bcd: return "fixed";
    case FieldType::Integer: return "i4";
    case FieldType::SmallInt: return "i2";
    case FieldType::LargeInt: return "i8";
    case FieldType::Word: return "ui2";
    case FieldType::Boolean: return "boolean";
    case FieldType::Date: return "date";
    case FieldType::Time: return "time";
    case FieldType::DateTime: return "dateTime";
    case FieldType::TimeStamp: return "SQLdateTime";
    case FieldType::Blob: return "bin.hex";
    case FieldType::Unknown: return "string";
    }
    return "string";
}

// Keeps the subtype the field was read with unless typeOf would then read another type. A Memo
// with a non-text subtype gets "Text", and a Blob with an empty or text one gets "Binary".
std::string subtypeOf(const FieldDef& def)
{
    const std::string own = def.subtype.toStdString();
    switch (def.type) {
    case FieldType::Memo: return isTextSubtype(own) ? own : "Text";
    case FieldType::Blob: return own.empty() || isTextSubtype(own) ? "Binary" : own;
    case FieldType::Currency: return "Money";
    // A Float written with "Money" would come back as Currency, so that subtype is dropped.
    case FieldType::Float: return equalsIgnoringCase(own, "Money") ? std::string() : own;
    default: return own;
    }
}

// ---------------------------------------------------------------- values

int parseWidth(std::string_view text)
{
    // Unreadable, negative or empty text gives 0. "3000000000" is capped at 2147483647, while a
    // number too big even for long long fails to parse and gives 0.
    text = trimmed(text);
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0)
        return 0;
    return int(std::min<long long>(v, INT32_MAX));
}

// The whole text must be a number within 64 bits; blanks are not skipped, so storeValue trims
// first.
bool parseInt(std::string_view text, std::int64_t& v)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

void storeValue(RecordSet::Loader& loader, int field, Conversion conversion, std::string_view text)
{
    switch (conversion) {
    // Not trimmed: blanks in a text value are part of it.
    case Conversion::Text: return loader.setText(field, text);
    case Conversion::Int:
    case Conversion::UInt8:
    case Conversion::UInt16:
    case Conversion::UInt32: {
        text = trimmed(text);
        if (text.empty())
            return loader.setNull(field);
        std::int64_t v;
        if (!parseInt(text, v))
            refuse();
        // Some writers put unsigned values out as their signed bit pattern.
        if (v < 0 && conversion == Conversion::UInt8)
            v += 0x100;
        else if (v < 0 && conversion == Conversion::UInt16)
            v += 0x10000;
        else if (v < 0 && conversion == Conversion::UInt32)
            v += 0x100000000LL;
        // After the correction "-1" is stored as 255, 65535 or 4294967295, by the width of the
        // unsigned type.
        return loader.setInt(field, v);
    }
    case Conversion::Float: {
        text = trimmed(text);
        if (text.empty())
            return loader.setNull(field);
        double v;
        if (!parseFloat(text, v))
            refuse();
        return loader.setFloat(field, v);
    }
    case Conversion::Boolean:
        text = trimmed(text);
        if (text.empty())
            return loader.setNull(field);
        if (equalsIgnoringCase(text, "true"))
            return loader.setInt(field, 1);
        if (equalsIgnoringCase(text, "false"))
            return loader.setInt(field, 0);
        // Relies on refuse() not returning, as control would otherwise run on into the date case.
        refuse();
    case Conversion::Date:
    case Conversion::Time:
    case Conversion::DateTime: {
        if (trimmed(text).empty())
            return loader.setNull(field);
        Stamp st;
        // A Time needs a time of day and the others a date, so "10:00:00" in a DateTime field is
        // kept as plain text.
        const bool ok = parseStamp(text, st) && (conversion == Conversion::Time ? st.hasTime : st.hasDate);
        if (!ok)
            return loader.setText(field, text); // kept as it came
        std::string display;
        if (conversion != Conversion::Time)
            appendFormatted(display, "%04d/%02d/%02d", st.year, st.month, st.day);
        // A DateTime at midnight shows its date alone: "19950202T00:00:00000" becomes
        // "1995/02/02". A Date drops its time of day, and a Time its date.
        if (conversion == Conversion::Time || (conversion == Conversion::DateTime && !isMidnight(st))) {
            if (!display.empty())
                display.push_back(' ');
            appendDisplayTime(display, st);
        }
        return loader.setText(field, display);
    }
    case Conversion::Base64: {
        // fromRawData wraps the text without copying it, which holds because text outlives the
        // call. Decoding skips characters outside the base64 alphabet, such as line breaks.
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        return loader.setText(field, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
    }
}

// Undoes storeValue's display form: "1995/02/02 01:05:03" becomes "19950202T01:05:03000". When the
// text doesn't parse or lacks the part the type needs, it returns false with out unchanged.
bool appendPacketStamp(std::string& out, FieldType type, std::string_view text)
{
    Stamp st;
    const bool ok = parseStamp(text, st) && (type == FieldType::Time ? st.hasTime : st.hasDate);
    if (!ok)
        return false;
    if (type != FieldType::Time)
        appendFormatted(out, "%04d%02d%02d", st.year, st.month, st.day);
    // Midnight is left out as in the display form, except for a Time, where it is the value
    // itself.
    if (type == FieldType::Time || (type != FieldType::Date && !isMidnight(st))) {
        if (type != FieldType::Time)
            out.push_back('T');
        appendFormatted(out, "%02d:%02d:%02d", st.hour, st.minute, st.second);
        // Always three digits with no dot, even when zero, as parseStamp expects them.
        appendFormatted(out, "%03d", st.msec, 0, 0);
    }
    return true;
}

} // namespace platform::packet
