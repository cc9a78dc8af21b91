#pragma once

// The payment sheet's fields for tests below the window, which build a sheet of their own.

#include "RecordSet.h"

#include <utility>

// Adds the nine fields of the payment sheet, named as the central table's columns, in order:
// the amounts as floats, the rest as text of textSize (0: the record set's default size).
inline void defineSheetFields(platform::RecordSet& rs, int textSize = 0)
{
    using platform::FieldType;
    const std::pair<const char16_t*, FieldType> fields[] = {
        {u"STORE_ID", FieldType::String},          {u"ACC_MONTH", FieldType::String},
        {u"PROVIDER_ID", FieldType::String},       {u"PROVIDER_NAME", FieldType::String},
        {u"CENTER_PROVIDERID", FieldType::String}, {u"OSURPLUS", FieldType::Float},
        {u"DISCOUNT_AMT", FieldType::Float},       {u"TAMT", FieldType::Float},
        {u"KEYINTIME", FieldType::String},
    };
    for (const auto& [name, type] : fields)
        rs.fieldDefs().add(QString::fromUtf16(name), type, type == FieldType::String ? textSize : 0);
}
