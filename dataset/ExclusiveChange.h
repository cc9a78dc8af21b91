#pragma once

#include "RecordSet.h"

namespace platform {

// Keeps a set's bound controls from following a change record by record: they follow once, when
// the change ends, however it ends (DisableControls/EnableControls paired, as QSignalBlocker pairs
// blocking an object's signals). A grid's work for each change grows with the rows it shows.
class ExclusiveChange {
public:
    explicit ExclusiveChange(RecordSet& set) : m_set(set) { m_set.DisableControls(); }
    ~ExclusiveChange() { m_set.EnableControls(); }
    ExclusiveChange(const ExclusiveChange&) = delete;
    ExclusiveChange& operator=(const ExclusiveChange&) = delete;

private:
    RecordSet& m_set;
};

} // namespace platform
