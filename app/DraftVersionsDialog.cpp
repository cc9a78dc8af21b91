/*
 * Lists a month's kept drafts and hands back the path of the one picked, restoring nothing itself.
 * The constructor loads each version into a temporary record set for its totals and fills the
 * table and m_paths in step, row by row. The table's selection is the only record of the choice:
 * chosenPath looks its row up in m_paths, and both the restore button and choose go by the result.
 */
#include "DraftVersionsDialog.h"

#include "Failure.h"
#include "NumberFormat.h"
#include "RecordSet.h"
#include "SheetStatus.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace platform;

namespace {

// The order must match the header labels set in the constructor; ColumnCount stays last so that it
// equals the number of columns.
enum Column { Time, Count, Purchase, Discount, Payable, ColumnCount };

QTableWidgetItem* cell(const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QTableWidgetItem* number(const QString& text)
{
    return cell(text, Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace

DraftVersionsDialog::DraftVersionsDialog(const QString& month, const std::vector<DraftVersion>& versions,
                                         QWidget* parent)
    : QDialog(parent), m_table(new QTableWidget(int(versions.size()), ColumnCount, this))
{
    setWindowTitle(u"還原暫存檔的舊版本"_qs);
    if (parent)
        setFont(parent->font()); // a window of its own: fonts do not pass to it
    m_table->setHorizontalHeaderLabels(
        {u"時間"_qs, u"筆數"_qs, u"進貨金額合計"_qs, u"折讓金額合計"_qs, u"應付金額合計"_qs});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < int(versions.size()); ++row) {
        const DraftVersion& version = versions[std::size_t(row)];
        m_table->setItem(row, Time, cell(version.time.toString(u"yyyy/MM/dd HH:mm:ss"_qs)));
        RecordSet set(u"ClientDataSet1"_qs);
        try {
            LoadFromFile(set, version.path);
        } catch (const Failure& e) {
            // Every row adds one entry here or below, even an unreadable one; skipping it would
            // shift the later paths onto the wrong rows.
            m_paths << QString();
            // Each cell needs an item before item() is used on it below, since item() gives null
            // for a cell never set.
            for (int column = Count; column < ColumnCount; ++column)
                m_table->setItem(row, column, cell(QString()));
            m_table->item(row, Count)->setText(u"無法讀取"_qs);
            m_table->item(row, Count)->setToolTip(e.message());
            // The message covers all columns after the time: 5 - 1 = 4 cells.
            m_table->setSpan(row, Count, 1, ColumnCount - Count);
            // Without flags the row cannot be selected, its time cell included.
            for (int column = Time; column < ColumnCount; ++column)
                m_table->item(row, column)->setFlags(Qt::NoItemFlags);
            continue;
        }
        m_paths << version.path;
        const sheet::SheetTotals totals = sheet::sumSheet(set);
        m_table->setItem(row, Count, number(QString::number(totals.count)));
        m_table->setItem(row, Purchase, number(totals.purchase.amountText()));
        m_table->setItem(row, Discount, number(totals.discount.amountText()));
        m_table->setItem(row, Payable, number(totals.payable.amountText()));
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox(this);
    m_restore = buttons->addButton(u"還原"_qs, QDialogButtonBox::AcceptRole);
    m_restore->setDefault(true);
    m_restore->setEnabled(false);
    buttons->addButton(u"取消"_qs, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!chosenPath().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_restore->setEnabled(!chosenPath().isEmpty()); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { restoreRow(row); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(versions.empty()
                                     ? u"%1 的暫存檔沒有保留舊版本。"_qs.arg(month)
                                     : u"%1 的暫存檔保留的舊版本 (由新到舊)，請選擇要還原的版本:"_qs.arg(month),
                                 this));
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    resize(640, 360);
}

QString DraftVersionsDialog::chosenPath() const
{
    // Selection is by whole rows and one at a time, so the selected items share a row and the
    // first one tells which.
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return QString();
    // value() gives an empty string for a row out of range, which callers treat as no choice.
    return m_paths.value(selected.first()->row());
}

void DraftVersionsDialog::restoreRow(int row)
{
    if (m_paths.value(row).isEmpty())
        return;
    // The row is selected before accepting because choose reads the path from the selection once
    // exec has returned.
    m_table->selectRow(row);
    accept();
}

QString DraftVersionsDialog::choose(QWidget* parent, const QString& month, const std::vector<DraftVersion>& versions)
{
    DraftVersionsDialog dialog(month, versions, parent);
    return dialog.exec() == QDialog::Accepted ? dialog.chosenPath() : QString();
}
