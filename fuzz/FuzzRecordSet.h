#pragma once

#include "RecordSet.h"

#include <cstdlib>

namespace fuzz {

// Reads every value of every record as text, so each conversion runs under the sanitizers.
inline void readEveryValue(platform::RecordSet& rs)
{
    for (rs.First(); !rs.Eof(); rs.Next())
        for (int f = 0; f < rs.FieldCount(); ++f)
            (void)rs.Fields(f).AsString();
}

// A refused input leaves the set closed and without fields, never half loaded.
inline void requireClosedAndEmpty(const platform::RecordSet& rs)
{
    if (rs.Active() || rs.FieldCount() != 0)
        std::abort();
}

} // namespace fuzz
