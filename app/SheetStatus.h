#pragma once

#include "DecimalSum.h"
#include "RecordSet.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

// The window's status bar: the month open and where its sheet came from, the record count, the
// totals of 進貨金額, 折讓金額 and 應付金額, whether there are changes not yet saved to the draft,
// a note (what the last operation did, or the sum of the cells selected), and beside the upload
// button the last upload's result with its time. It follows the sheet as a bound grid does, so the
// totals follow every post, deletion, import and open. A record posted in place, appended or
// deleted changes the totals by its own amounts (read from the stored record before the change);
// anything else that changed the stored records (a load, a sort that moved the record, a bulk
// change with the controls disabled) sums them afresh. Moving about, or typing into a record not
// yet posted, costs no pass over the records.
namespace sheet {

enum class SheetSource { StoreDatabase, Draft, Recovery, Version };

struct SheetTotals {
    int count = 0;
    platform::DecimalSum purchase; // 進貨金額, OSURPLUS
    platform::DecimalSum discount; // 折讓金額, DISCOUNT_AMT
    platform::DecimalSum payable;  // 應付金額, TAMT
};

// The exact totals of the stored records of a set with the sheet's fields, each amount taken as
// the decimal it is sent as; zero for a closed set.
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
        QLabel* note;
    };
    // unsaved tells whether the sheet holds changes not yet saved to a draft.
    SheetStatus(platform::RecordSet& sheet, Labels labels, std::function<bool()> unsaved);
    ~SheetStatus() override;
    SheetStatus(const SheetStatus&) = delete;
    SheetStatus& operator=(const SheetStatus&) = delete;

    void opened(const QString& month, SheetSource source);
    void uploadEnded(const QString& result, const QDateTime& at);
    // What the last operation did, kept until the next one says otherwise.
    void setNote(const QString& text);
    // The sum of the cells selected, shown in the note's place while there is one; empty gives
    // the note back.
    void setSelectionSum(const QString& text);
    // Reads the sheet again: after a save, which changes no record but the unsaved flag.
    void refresh();

    void recordSetReset() override;
    void rowChanged(int row) override;
    void rowAboutToBeInserted(int) override {}
    void rowInserted(int) override { refresh(); }
    void rowAboutToBeRemoved(int row) override;
    void rowRemoved(int) override { refresh(); }
    void currentChanged(int) override {}

private:
    using Amounts = std::array<double, 3>; // 進貨金額, 折讓金額, 應付金額
    using Sums = std::array<platform::DecimalSum, 3>;
    Amounts storedAmounts(int row) const;
    void show();

    platform::RecordSet& m_sheet;
    Labels m_labels;
    std::function<bool()> m_unsaved;
    // The totals shown, and the change count and record count of the records they were taken
    // from; m_fields are the amount fields' indices then (-1: no such number field).
    bool m_summed = false;
    bool m_summedActive = false;
    std::uint64_t m_summedChanges = 0;
    int m_summedCount = 0;
    std::array<int, 3> m_fields{-1, -1, -1};
    Sums m_sums;
    // A stored record's amounts as they were when it began to be edited.
    struct Before {
        int row;
        std::uint64_t changes;
        Amounts amounts;
    };
    std::optional<Before> m_before;
    // What one change does to the totals, for the change count and record count it leads to.
    struct Delta {
        std::uint64_t changes;
        int count;
        Sums amounts;
    };
    std::optional<Delta> m_delta;
    QString m_note;
    QString m_selection;
};

} // namespace sheet
