#pragma once

#include "RecordSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The field type table of the XML data packet: which "fieldtype" and "SUBTYPE" make which field,
// what a field is written as, and the text forms of the values both ways (see DataPacket.h for
// the display form of dates the record set keeps).
namespace platform::packet {

// How a field's attribute text becomes a stored value.
enum class Conversion : std::uint8_t {
    Text,
    Int,
    UInt8,
    UInt16,
    UInt32,
    Float,
    Boolean,
    Date,
    Time,
    DateTime,
    Base64,
};

struct TypeInfo {
    FieldType type;
    Conversion conversion;
};

// The field type for a "fieldtype" and "SUBTYPE", compared ignoring case; nullopt for nested
// details, which have no value in the row. Unknown types are kept as text.
std::optional<TypeInfo> typeOf(std::string_view fieldtype, std::string_view subtype);

// The "fieldtype" a field of this type is written with.
const char* fieldTypeName(FieldType type);
// The SUBTYPE written for a field: its own where it fits the type, so that the packet reads back
// as the same type; empty for none.
std::string subtypeOf(const FieldDef& def);

// A WIDTH or DECIMALS; 0 when it is no count.
int parseWidth(std::string_view text);
// A whole decimal number, C locale, an optional sign.
bool parseInt(std::string_view text, std::int64_t& v);

// Stores a value's text (UTF-8, references resolved) into the loader's row: numbers in the C
// locale, dates and times in the display form, Base64 decoded. A number or boolean that cannot
// be read refuses the packet; a date that cannot is kept as text.
void storeValue(RecordSet::Loader& loader, int field, Conversion conversion, std::string_view text);

// Appends a date or time field's stored text in the packet's form; false, with nothing appended,
// when the text reads as no date (it is then written as it is).
bool appendPacketStamp(std::string& out, FieldType type, std::string_view text);

} // namespace platform::packet
