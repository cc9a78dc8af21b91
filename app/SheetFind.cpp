#include "SheetFind.h"

#include "Failure.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using namespace platform;

namespace sheet {

int findVendorRow(RecordSet& set, int from, const QString& text)
{
    if (text.isEmpty() || !set.Active())
        return -1;
    const int records = set.RecordCount();
    const int code = set.FieldByName(u"PROVIDER_ID").Index();
    const int name = set.FieldByName(u"PROVIDER_NAME").Index();
    const int start = from >= 0 && from < records ? from + 1 : 0;
    for (int i = 0; i < records; ++i) {
        const int row = (start + i) % records;
        if (set.cellText(row, code).contains(text, Qt::CaseInsensitive) ||
            set.cellText(row, name).contains(text, Qt::CaseInsensitive))
            return row;
    }
    return -1;
}

} // namespace sheet

FindVendorDialog::FindVendorDialog(QWidget* parent) : QDialog(parent), m_edit(new QLineEdit(this))
{
    setWindowTitle(u"尋找廠商"_qs);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(u"尋找"_qs, QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(u"取消"_qs, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"廠商代號或名稱:"_qs, this));
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_edit->setMinimumWidth(240);
}

QString FindVendorDialog::text() const
{
    return m_edit->text();
}

void FindVendorDialog::setText(const QString& text)
{
    m_edit->setText(text);
    m_edit->selectAll();
    m_edit->setFocus();
}

SheetFind::SheetFind(QWidget& window, RecordSet& sheet, std::function<void()> commitTypedCell)
    : QObject(&window), m_window(window), m_sheet(sheet), m_commitTypedCell(std::move(commitTypedCell))
{
    auto* find = new QShortcut(QKeySequence::Find, &window);
    connect(find, &QShortcut::activated, this, &SheetFind::ask);
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), &window);
    connect(next, &QShortcut::activated, this, [this] { runHandler([this] { findNext(); }); });
}

void SheetFind::ask()
{
    // The cell being typed in is written before the box takes the keyboard from the grid.
    if (!runHandler(m_commitTypedCell))
        return;
    if (!m_dialog) {
        m_dialog = new FindVendorDialog(&m_window);
        connect(m_dialog, &QDialog::finished, this, [this](int result) {
            // The keyboard goes back to the window, as after a message box, whatever the
            // window system activates next.
            m_window.activateWindow();
            if (result != QDialog::Accepted || m_dialog->text().isEmpty())
                return;
            m_text = m_dialog->text();
            runHandler([this] { findNext(); });
        });
    }
    m_dialog->setText(m_text);
    // Not exec(): the box is modal to the window without an event loop of its own, and the
    // search runs once it is closed, with the keyboard back in the window.
    m_dialog->open();
    m_dialog->activateWindow();
}

void SheetFind::findNext()
{
    if (m_text.isEmpty()) {
        ask();
        return;
    }
    m_commitTypedCell();
    // A record being typed is posted first: it may take another place in a sorted sheet, and
    // the search starts after it wherever it lands.
    if (m_sheet.Active())
        m_sheet.CheckBrowseMode();
    const int row = sheet::findVendorRow(m_sheet, m_sheet.RecNo(), m_text);
    if (row < 0)
        throw Notice(u"找不到「%1」。"_qs.arg(m_text));
    m_sheet.MoveTo(row);
}
