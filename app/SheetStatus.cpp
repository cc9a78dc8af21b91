/*
 * Keeps the status bar's labels in step with a record set by observing it. Change notifications
 * leave behind the amounts a single post or deletion adds or takes away; the refresh that follows
 * applies them if the set's change count and record count are the ones they were worked out for,
 * and otherwise sums all stored records again. Amounts being typed are laid over a copy of the
 * totals for display only, so the kept totals always stand for stored records. The note and the
 * selection's sum share one label, the sum taking precedence.
 */
#include "SheetStatus.h"

#include "Dialogs.h"

#include <QLabel>

using namespace platform;

namespace sheet {
namespace {

// A float field's index, -1 when the set has no such field stored as a number.
int floatField(const RecordSet& set, QStringView name)
{
    // The cast is there for FindField; the field is only read.
    const Field* field = const_cast<RecordSet&>(set).FindField(name);
    return field && field->storage() == StorageKind::Float ? field->Index() : -1;
}

// A label is one line of the status bar; a message it shows may carry a value of any length.
void setText(QLabel* label, const QString& text)
{
    constexpr qsizetype kLabelChars = 300;
    const QString shown = shortened(text, kLabelChars);
    if (label->text() != shown)
        label->setText(shown);
}

} // namespace

// Goes through the stored rows, so a record still being typed is not in the result. A null amount,
// or a field floatField does not find, adds nothing.
SheetTotals sumSheet(const RecordSet& set)
{
    SheetTotals totals;
    if (!set.Active())
        return totals;
    totals.count = set.RecordCount();
    const int fields[] = {floatField(set, u"OSURPLUS"), floatField(set, u"DISCOUNT_AMT"), floatField(set, u"TAMT")};
    DecimalSum* const sums[] = {&totals.purchase, &totals.discount, &totals.payable};
    for (int row = 0; row < totals.count; ++row) {
        const RecordSet::RowView record = set.storedRow(row);
        for (int i = 0; i < 3; ++i)
            if (fields[i] >= 0 && !record.isNull(fields[i]))
                sums[i]->add(record.asFloat(fields[i]));
    }
    return totals;
}

// The set is observed until destruction, so it must outlive this object, as must the labels. The
// unsaved callback is already called here, through refresh().
SheetStatus::SheetStatus(RecordSet& sheet, Labels labels, std::function<bool()> unsaved)
    : m_sheet(sheet), m_labels(labels), m_unsaved(std::move(unsaved))
{
    m_labels.month->setText(u"未開啟月份"_qs);
    m_labels.upload->setText(u"尚未上傳"_qs);
    m_labels.upload->setWordWrap(true);
    m_sheet.addObserver(this);
    refresh();
}

SheetStatus::~SheetStatus()
{
    m_sheet.removeObserver(this);
}

void SheetStatus::opened(const QString& month, SheetSource source)
{
    const QString from = source == SheetSource::Draft      ? u"暫存檔"_qs
                         : source == SheetSource::Recovery ? u"復原資料"_qs
                         : source == SheetSource::Version  ? u"暫存檔的舊版本"_qs
                                                           : u"門市資料庫"_qs;
    setText(m_labels.month, u"%1 (%2)"_qs.arg(month, from));
    refresh();
}

void SheetStatus::uploadEnded(const QString& result, const QDateTime& at)
{
    const QString text = u"上傳 %1 %2"_qs.arg(at.toString(u"MM/dd HH:mm"_qs), result);
    setText(m_labels.upload, text);
    // The tooltip is made from the whole text, not from the one cut for the label.
    m_labels.upload->setToolTip(messageBoxText(text));
}

// While a selection's sum is shown the note is only stored; setSelectionSum brings it out once the
// sum is empty.
void SheetStatus::setNote(const QString& text)
{
    m_note = text;
    if (m_selection.isEmpty()) {
        setText(m_labels.note, m_note);
        m_labels.note->setToolTip(messageBoxText(m_note));
    }
}

void SheetStatus::setSelectionSum(const QString& text)
{
    m_selection = text;
    const QString& shown = m_selection.isEmpty() ? m_note : m_selection;
    setText(m_labels.note, shown);
    m_labels.note->setToolTip(messageBoxText(shown));
}

// A null or missing amount reads as 0. The field indices are those found at the last full sum.
SheetStatus::Amounts SheetStatus::storedAmounts(int row) const
{
    Amounts amounts{0, 0, 0};
    const RecordSet::RowView record = m_sheet.storedRow(row);
    for (int i = 0; i < 3; ++i)
        if (m_fields[i] >= 0 && !record.isNull(m_fields[i]))
            amounts[i] = record.asFloat(m_fields[i]);
    return amounts;
}

void SheetStatus::recordSetReset()
{
    // Both refer to rows and counts from before the reset.
    m_before.reset();
    m_delta.reset();
    refresh();
}

// Rows are shown rows, a record being inserted among them; only while none is, a row is the
// stored record of that number.
void SheetStatus::rowChanged(int row)
{
    const DataSetState state = m_sheet.State();
    const std::uint64_t changes = m_sheet.ChangeCount();
    const int count = m_sheet.RecordCount();
    // The first notice of an edit saves the stored amounts; later ones for the same row and change
    // count keep them. They stay usable after a cancelled edit, since the change count has not
    // moved.
    if (m_summed && state == DataSetState::Edit && row < count &&
        (!m_before || m_before->row != row || m_before->changes != changes)) {
        // Example: 500 is saved at change count 7. Posting 800 raises the count to 8, so the
        // branch below records 800 - 500 = 300 for count 8, and refresh() adds 300 to the total.
        m_before = Before{row, changes, storedAmounts(row)};
    } else if (m_summed && state == DataSetState::Browse && changes == m_summedChanges + 1) {
        const Amounts after = storedAmounts(row);
        Sums delta;
        for (int i = 0; i < 3; ++i)
            delta[i].add(after[i]);
        if (count == m_summedCount + 1) { // an appended record posted
            m_delta = Delta{changes, count, delta};
        } else if (count == m_summedCount && m_before && m_before->row == row && m_before->changes + 1 == changes) {
            for (int i = 0; i < 3; ++i)
                delta[i].subtract(m_before->amounts[i]);
            m_delta = Delta{changes, count, delta};
        }
        m_before.reset();
    }
    refresh();
}

void SheetStatus::rowAboutToBeRemoved(int row)
{
    // A deletion has counted itself already; a record being inserted that is dropped has not.
    const int count = m_sheet.RecordCount();
    if (m_summed && m_sheet.State() != DataSetState::Insert && row < count &&
        m_sheet.ChangeCount() == m_summedChanges + 1) {
        // Read now, while the record is still there; rowRemoved() comes too late for it.
        const Amounts removed = storedAmounts(row);
        Sums delta;
        for (int i = 0; i < 3; ++i)
            delta[i].subtract(removed[i]);
        // Labelled with the count after the removal: of 12 records, 11 remain, which is what
        // refresh() compares when rowRemoved() calls it.
        m_delta = Delta{m_sheet.ChangeCount(), count - 1, delta};
    }
    // Row numbers shift with the removal, so a saved row could mean another record.
    m_before.reset();
}

void SheetStatus::refresh()
{
    const bool active = m_sheet.Active();
    const int count = active ? m_sheet.RecordCount() : 0;
    const std::uint64_t changes = active ? m_sheet.ChangeCount() : 0;
    // Unchanged counts mean the stored records are as last summed, so moving about or typing ends
    // here without a pass over them.
    const bool same = m_summed && active == m_summedActive && count == m_summedCount && changes == m_summedChanges;
    if (!same) {
        if (active && m_summedActive && m_delta && m_delta->changes == changes && m_delta->count == count) {
            for (int i = 0; i < 3; ++i)
                m_sums[i] += m_delta->amounts[i];
        } else {
            SheetTotals totals = sumSheet(m_sheet);
            m_sums = {std::move(totals.purchase), std::move(totals.discount), std::move(totals.payable)};
            // Looked up only with a full sum; the delta path needs a set that was open at the last
            // sum, so its indices are already there.
            m_fields = {floatField(m_sheet, u"OSURPLUS"), floatField(m_sheet, u"DISCOUNT_AMT"),
                        floatField(m_sheet, u"TAMT")};
        }
        m_summed = true;
        m_summedActive = active;
        m_summedCount = count;
        m_summedChanges = changes;
    }
    // Dropped even if unused, so that it cannot be applied to a later change.
    m_delta.reset();
    show();
    // Asked every time, because a save alters this answer without altering the counts.
    setText(m_labels.unsaved, m_unsaved() ? u"有變更未暫存"_qs : u"無未暫存變更"_qs);
}

// The totals of the stored records, with the record being typed counted as it reads now: its
// amounts follow each cell written, before the record is posted.
void SheetStatus::show()
{
    const DataSetState state = m_summedActive ? m_sheet.State() : DataSetState::Inactive;
    const int row = m_sheet.RecNo();
    const bool typing = (state == DataSetState::Edit && row >= 0 && row < m_summedCount) ||
                        (state == DataSetState::Insert && m_sheet.Modified());
    // A copy: the typed amounts must not get into m_sums, or posting the record would count them
    // twice.
    Sums shown = m_sums;
    if (typing) {
        // An edited record's stored amounts are swapped for the typed ones: with a total of
        // 10,000, stored 500 and typed 800, the label shows 10,300. A new record has nothing
        // stored, so its amounts are just added.
        const Amounts stored = state == DataSetState::Edit ? storedAmounts(row) : Amounts{0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            if (m_fields[i] < 0)
                continue;
            const Field& field = m_sheet.Fields(m_fields[i]);
            shown[i].add(field.IsNull() ? 0 : field.AsFloat());
            shown[i].subtract(stored[i]);
        }
    }
    // A record being inserted is not in this number until it is posted, though its amounts already
    // show in the totals.
    setText(m_labels.count, u"%1 筆"_qs.arg(m_summedCount));
    setText(m_labels.purchase, u"進貨金額 "_qs + shown[0].amountText());
    setText(m_labels.discount, u"折讓金額 "_qs + shown[1].amountText());
    setText(m_labels.payable, u"應付金額 "_qs + shown[2].amountText());
}

} // namespace sheet
