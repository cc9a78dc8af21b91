#pragma once

#include "RecordSet.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>

class QLabel;

// The window's status bar: the month open and where its sheet came from, the record count, the
// totals of 進貨金額, 折讓金額 and 應付金額, whether there are changes not yet saved to the draft,
// and the last upload's result with its time. It follows the sheet as a bound grid does, so the
// totals follow every post, deletion, import and open. The totals are summed from the stored
// records only when the set's change count or record count moved: moving about, or typing into
// a record not yet posted, costs no pass over the records.
namespace sheet {

enum class SheetSource { StoreDatabase, Draft, Recovery };

struct SheetTotals {
    int count = 0;
    double purchase = 0; // 進貨金額, OSURPLUS
    double discount = 0; // 折讓金額, DISCOUNT_AMT
    double payable = 0;  // 應付金額, TAMT
};

// The totals of the stored records of a set with the sheet's fields; zero for a closed set.
SheetTotals sumSheet(const platform::RecordSet& set);

class SheetStatus : public platform::RecordSetObserver {
public:
    struct Labels {
        QLabel* month;
        QLabel* count;
        QLabel* purchase;
        QLabel* discount;
        QLabel* payable;
        QLabel* unsaved;
        QLabel* upload;
    };
    // unsaved tells whether the sheet holds changes not yet saved to a draft.
    SheetStatus(platform::RecordSet& sheet, Labels labels, std::function<bool()> unsaved);
    ~SheetStatus() override;
    SheetStatus(const SheetStatus&) = delete;
    SheetStatus& operator=(const SheetStatus&) = delete;

    void opened(const QString& month, SheetSource source);
    void uploadEnded(const QString& result, const QDateTime& at);
    // Reads the sheet again: after a save, which changes no record but the unsaved flag.
    void refresh();

    void recordSetReset() override { refresh(); }
    void rowChanged(int) override { refresh(); }
    void rowAboutToBeInserted(int) override {}
    void rowInserted(int) override { refresh(); }
    void rowAboutToBeRemoved(int) override {}
    void rowRemoved(int) override { refresh(); }
    void currentChanged(int) override {}

private:
    platform::RecordSet& m_sheet;
    Labels m_labels;
    std::function<bool()> m_unsaved;
    // What the totals shown were summed from.
    bool m_summed = false;
    bool m_summedActive = false;
    std::uint64_t m_summedChanges = 0;
    int m_summedCount = 0;
};

} // namespace sheet
