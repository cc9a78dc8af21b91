#pragma once

#include "RecordSet.h"

#include <QStringList>

#include <iterator>
#include <vector>

// The payment sheet's record: its fields in order are also the grid's columns and the columns
// of the central table's INSERT statements. Shared by the window and the load driver, which
// uploads as the window does.
struct SheetField {
    const char16_t* name;
    platform::FieldType type;
    int size;
    const char16_t* title;
};

// The fields by their place in the record, which is also the grid's column: SheetColumn::Payable.
struct SheetColumn {
    enum : int {
        StoreId,
        AccMonth,
        VendorId,
        VendorName,
        CenterVendorId,
        Purchase,
        Discount,
        Payable,
        KeyInTime,
        Count
    };
};

inline constexpr SheetField kSheetFields[] = {
    {u"STORE_ID", platform::FieldType::String, 10, u"店代號"},
    {u"ACC_MONTH", platform::FieldType::String, 7, u"帳款月別"},
    {u"PROVIDER_ID", platform::FieldType::String, 10, u"廠商代號"},
    {u"PROVIDER_NAME", platform::FieldType::String, 50, u"廠商名稱"},
    {u"CENTER_PROVIDERID", platform::FieldType::String, 10, u"聯合廠編"},
    {u"OSURPLUS", platform::FieldType::Float, 0, u"進貨金額"},
    {u"DISCOUNT_AMT", platform::FieldType::Float, 0, u"折讓金額"},
    {u"TAMT", platform::FieldType::Float, 0, u"應付金額"},
    {u"KEYINTIME", platform::FieldType::String, 20, u"時間"},
};
static_assert(std::size(kSheetFields) == SheetColumn::Count);

// The field definitions of the table, in order.
inline std::vector<platform::FieldDef> sheetFieldDefs()
{
    std::vector<platform::FieldDef> defs;
    for (const SheetField& f : kSheetFields) {
        platform::FieldDef def;
        def.name = QString::fromUtf16(f.name);
        def.type = f.type;
        def.size = f.size;
        defs.push_back(std::move(def));
    }
    return defs;
}

// The names of the table's fields, in order: the columns the upload writes, and the only fields
// a draft of the sheet may hold.
inline QStringList sheetFieldNames()
{
    QStringList names;
    for (const SheetField& f : kSheetFields)
        names << QString::fromUtf16(f.name);
    return names;
}
