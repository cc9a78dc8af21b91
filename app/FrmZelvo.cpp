#include "FrmZelvo.h"

#include "Cp950.h"
#include "Dialogs.h"
#include "DraftFile.h"
#include "DraftVersionsDialog.h"
#include "ExclusiveChange.h"
#include "Failure.h"
#include "FilePlaces.h"
#include "FrmDataModHttp.h"
#include "Log.h"
#include "NoticeBanner.h"
#include "NumberFormat.h"
#include "PaymentImport.h"
#include "SetupFaults.h"
#include "SheetAmounts.h"
#include "SheetEditing.h"
#include "SheetExport.h"
#include "SheetFields.h"
#include "SheetFind.h"
#include "SheetPrint.h"
#include "Unattended.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QShortcut>
#include <utility>

using namespace platform;
using namespace sheet;

namespace {

// How many replaced drafts of a month are kept.
constexpr int kDraftVersionsKept = 10;

// A draft that failed to open leaves the sheet closed: nothing to save or import into.
void requireOpenSheet(const RecordSet& sheet)
{
    if (!sheet.Active())
        throw Warning(u"畫面上沒有帳款資料 (暫存檔未能開啟)。請先按「開啟」開啟帳款年月。"_qs);
}

const QString kVendorQuery =
    u"SELECT PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID FROM PROVIDER WHERE CENTER_PROVIDERID IS NOT NULL OR "
    "CENTER_PROVIDERID <> '' "_qs;

// The window's face, at the size its layout is made for.
QFont windowFont()
{
    QFont font;
    font.setFamilies(sheetFontFamilies());
    font.setPixelSize(15);
    return font;
}

} // namespace

TFormZelvo::TFormZelvo(QString executableDir, TDataModHttp& module, QWidget* parent)
    : QWidget(parent), m_executableDir(std::move(executableDir)), m_filesDir(writableFilesFolder(m_executableDir)),
      m_module(module)
{
    // Before the controls are made: the grid sizes its rows by the font it is made with.
    setFont(windowFont());
    setupUi(this);
    // What the .ui cannot state: the window's position (its size is the .ui's, an 870 × 500
    // window with its frame, and 22 pixels more for the status bar), the button face behind the
    // controls, and the month's mask in its classic form.
    setGeometry(QRect(QPoint(192, 125), size()));
    setWindowIcon(QIcon(u":/zelvo.svg"_qs));
    setBackgroundRole(QPalette::Button);
    MaskEdit1->setEditMask(u"!0000/99;1;_"_qs);
    MaskEdit1->setFocus();
    SQLConnection1.setParamsLoader([this] {
        m_storeSettings.take(storeConnectionFile(m_executableDir));
        return loadStoreConnection(m_executableDir);
    });
    ClientDataSet1.BeforePost = [this](RecordSet& set) { ClientDataSet1BeforePost(set); };
    DBGrid1->setDataSet(&ClientDataSet1);
    DBGrid1->onTitleClick = [this](GridColumn& column) { DBGrid1TitleClick(column); };
    DBGrid1->onKeyPress = [this](QChar key) { DBGrid1KeyPress(key); };
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton1Click(); }); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton3Click(); }); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton4Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { runHandler([this] { uploadReportingResult(); }); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton5Click(); }); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton6Click(); }); });
    connect(SpeedButton7, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton7Click(); }); });
    installShortcuts();
    qApp->installEventFilter(this);
    new SheetFind(*this, ClientDataSet1, [this] { commitTypedCell(); });
    m_status =
        std::make_unique<SheetStatus>(ClientDataSet1,
                                      SheetStatus::Labels{StatusMonth, StatusCount, StatusPurchase, StatusDiscount,
                                                          StatusPayable, StatusUnsaved, StatusUpload, StatusNote},
                                      [this] { return hasUnsavedChanges(); });
    m_notice = new NoticeBanner(DBGrid1);
    m_notice->setObjectName(u"ImportNotice"_qs);
    m_editing = std::make_unique<SheetEditing>(ClientDataSet1, *DBGrid1, *m_status, [this] { commitTypedCell(); });
    // Maximised or widened, the grid's last column takes the room, and the buttons of the
    // right-hand side keep to the right edge.
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->horizontalHeader()->setToolTip(
        u"按標題排序；Enter、Tab 下一格；Ctrl+Z 復原、Ctrl+Y 重做；Ctrl+V 貼上從試算表複製的金額；"
        "Shift+點選 選取多格並在狀態列加總；Ctrl+F 尋找廠商、F3 下一個；Ctrl+Delete 刪除這一筆"_qs);
    for (QWidget* w :
         {static_cast<QWidget*>(LabelPno), static_cast<QWidget*>(ED_PNO), static_cast<QWidget*>(SpeedButton4),
          static_cast<QWidget*>(SpeedButton5), static_cast<QWidget*>(SpeedButton6)})
        m_rightHandSide.push_back({w, w->x()});
    m_designWidth = width();
    m_uploadResultWidth = StatusUpload->width();
    ClientDataSet1.addObserver(&m_payableFollows);
    runHandler([this] { FormCreate(); });
}

TFormZelvo::~TFormZelvo()
{
    ClientDataSet1.removeObserver(&m_payableFollows);
    m_editing.reset();
    qApp->removeEventFilter(this);
    m_status.reset();
    DBGrid1->setDataSet(nullptr);
}

// A key does what a click on its button does, by clicking it: the typed cell is written first,
// and the handler's failures are shown, by the same path.
void TFormZelvo::installShortcuts()
{
    const auto bind = [this](QAbstractButton* button, QWidget* scope, const QList<QKeySequence>& keys,
                             const QString& keyName) {
        auto* shortcut = new QShortcut(scope);
        shortcut->setKeys(keys);
        shortcut->setContext(scope == this ? Qt::WindowShortcut : Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
        button->setToolTip(button->text() + u" ("_qs + keyName + u')');
    };
    // Enter in 帳款年月 opens without leaving the edit, so an incomplete month is read as a click
    // reads it.
    bind(SpeedButton1, MaskEdit1, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, u"Enter"_qs);
    bind(SpeedButton3, this, {QKeySequence(Qt::CTRL | Qt::Key_S)}, u"Ctrl+S"_qs);
    bind(SpeedButton4, this, {QKeySequence(Qt::CTRL | Qt::Key_I)}, u"Ctrl+I"_qs);
    bind(SpeedButton2, this, {QKeySequence(Qt::CTRL | Qt::Key_U)}, u"Ctrl+U"_qs);
    bind(SpeedButton5, this, {QKeySequence(Qt::CTRL | Qt::Key_E)}, u"Ctrl+E"_qs);
    bind(SpeedButton6, this, {QKeySequence(Qt::CTRL | Qt::Key_P)}, u"Ctrl+P"_qs);
    bind(SpeedButton7, this, {QKeySequence(Qt::CTRL | Qt::Key_R)}, u"Ctrl+R"_qs);
}

// The window's keys come before an editor's own use of them: on X11 a line edit, the cell editor
// among them, erases its text on Ctrl+U and moves to its end on Ctrl+E. The editor is told the
// key is none of its own, and the window's shortcut takes it.
bool TFormZelvo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::Resize)
        followWidth();
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier))
        return false;
    const QKeySequence pressed(key->keyCombination());
    for (const QShortcut* shortcut : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
        if (shortcut->isEnabled() && shortcut->context() == Qt::WindowShortcut && shortcut->keys().contains(pressed)) {
            event->ignore();
            return true;
        }
    }
    return false;
}

// Wider than it is made, the window keeps the right-hand buttons at its right edge and widens
// the upload's result.
void TFormZelvo::followWidth()
{
    const int grown = std::max(0, width() - m_designWidth);
    for (const auto& [widget, x] : m_rightHandSide)
        widget->move(x + grown, widget->y());
    StatusUpload->resize(m_uploadResultWidth + grown, StatusUpload->height());
}

void TFormZelvo::commitTypedCell()
{
    if (!DBGrid1->commitEdit())
        throw Abort();
}

bool TFormZelvo::hasUnsavedChanges() const
{
    if (!ClientDataSet1.Active())
        return false;
    if (ClientDataSet1.ChangeCount() != m_savedChanges)
        return true;
    const DataSetState state = ClientDataSet1.State();
    return (state == DataSetState::Edit || state == DataSetState::Insert) && ClientDataSet1.Modified();
}

void TFormZelvo::markSaved()
{
    m_savedChanges = ClientDataSet1.ChangeCount();
    if (m_editing)
        m_editing->clear();
    if (m_status)
        m_status->refresh();
}

bool TFormZelvo::saveChangesFirst()
{
    if (!hasUnsavedChanges())
        return true;
    if (m_sheetMonth.isEmpty()) {
        const int typed = ClientDataSet1.RecordCount() + (ClientDataSet1.State() == DataSetState::Insert ? 1 : 0);
        return confirm(u"輸入的 %1 筆帳款資料尚未屬於任何月份，無法暫存；開啟月份後，它們才會併入該月份的帳款。"
                       "是否捨棄這些資料?"_qs.arg(typed)) == DialogAnswer::Yes;
    }
    // A sheet without a stored record leaves nothing to save, as the save button has it.
    if (ClientDataSet1.RecordCount() == 0)
        return true;
    switch (askYesNoCancel(u"帳款資料尚未暫存，是否先暫存?"_qs)) {
    case DialogAnswer::Yes: return runHandler([&] { saveSheetDraft(); });
    case DialogAnswer::No: return true;
    default: return false;
    }
}

void TFormZelvo::closeEvent(QCloseEvent* event)
{
    if (m_closingUnattended || runHandler([this] {
            commitTypedCell();
            if (!saveChangesFirst())
                throw Abort();
        })) {
        event->accept();
        return;
    }
    event->ignore();
}

bool TFormZelvo::closeUnattended()
{
    // Nobody is there to answer, now or later: a box that is open is closed as unanswered, and
    // no message is shown from here on, also by the handler this interrupts on its way out.
    setDialogs(nullptr);
    m_closingUnattended = true;
    if (m_waiting)
        m_waiting->cancel();
    for (int i = 0; i < 8 && QApplication::activeModalWidget(); ++i)
        QApplication::activeModalWidget()->close();
    try {
        commitTypedCell();
    } catch (const std::exception&) {
        // a typed text the field refuses stays unwritten
    }
    bool kept = true;
    try {
        // A record being typed is kept with the rest, as a save would keep it.
        if (hasUnsavedChanges())
            ClientDataSet1.CheckBrowseMode();
        // Records of no month an earlier close kept and no open has taken yet stay with these.
        if (m_sheetMonth.isEmpty() && hasUnsavedChanges())
            appendHeld(unopenedRecoveryRecords(), QString());
    } catch (const std::exception&) {
        // a record the set refuses to post stays unwritten
    }
    if (hasUnsavedChanges() && ClientDataSet1.RecordCount() > 0)
        kept = !keepRecovery(ClientDataSet1, m_filesDir, m_sheetMonth).isEmpty();
    // A statement still running keeps its connection until it has stopped (withProgress).
    if (!m_waiting)
        SQLConnection1.Close();
    close();
    return kept;
}

// ---------------------------------------------------------------- the sheet

void TFormZelvo::FormCreate()
{
    FieldDefs& defs = ClientDataSet1.fieldDefs();
    defs.clear();
    for (FieldDef& def : sheetFieldDefs())
        defs.add(std::move(def));
    ClientDataSet1.CreateDataSet();
    applySheetPresentation(false);
    markSaved();
}

void TFormZelvo::applySheetPresentation(bool hideStoreColumn)
{
    int i = 0;
    for (const SheetField& f : kSheetFields) {
        GridColumn& column = DBGrid1->Columns(i++);
        if (f.type == FieldType::Float && column.field())
            column.field()->setDisplayFormat(formatAmount);
        column.setTitle(QString::fromUtf16(f.title));
    }
    const QColor yellow(255, 255, 0);
    DBGrid1->Columns(SheetColumn::Purchase).setColor(yellow);
    DBGrid1->Columns(SheetColumn::Discount).setColor(yellow);
    // 應付金額 is computed: a value typed into it would only be replaced.
    DBGrid1->Columns(SheetColumn::Payable).setReadOnly(true);
    if (hideStoreColumn)
        DBGrid1->Columns(SheetColumn::StoreId).setVisible(false);
    DBGrid1->Columns(SheetColumn::KeyInTime).setVisible(false);
}

void TFormZelvo::ClientDataSet1BeforePost(RecordSet&)
{
    if (m_editing)
        m_editing->beforePost();
    ComputePayable();
}

void TFormZelvo::ComputePayable()
{
    ClientDataSet1.Edit();
    const double purchase = numberFromFieldText(ClientDataSet1.FieldByName(u"OSURPLUS"));
    const double discount = numberFromFieldText(ClientDataSet1.FieldByName(u"DISCOUNT_AMT"));
    checkAmounts(ClientDataSet1, purchase, discount);
    // 應付金額 takes no typing (its column is read-only); only this rule writes it.
    Field& payable = ClientDataSet1.FieldByName(u"TAMT");
    const bool readOnly = payable.ReadOnly();
    payable.setReadOnly(false);
    const auto restore = qScopeGuard([&] { payable.setReadOnly(readOnly); });
    payable.setAsFloat(purchase - discount);
}

// 應付金額 follows each amount written into a record being typed, as its post will compute
// it, so the cell and the totals are right before the record is left.
void TFormZelvo::PayableFollows::rowChanged(int)
{
    RecordSet& set = m_form.ClientDataSet1;
    const DataSetState state = set.State();
    if (m_busy || (state != DataSetState::Edit && state != DataSetState::Insert) || !set.Modified())
        return;
    m_busy = true;
    const auto done = qScopeGuard([this] { m_busy = false; });
    try {
        m_form.ComputePayable();
    } catch (const Failure&) {
        // an amount beyond the bounds is told when the record is posted, which refuses it
    }
}

void TFormZelvo::ClearSortMarkers()
{
    for (int i = 0; i < DBGrid1->ColumnCount(); ++i) {
        GridColumn& column = DBGrid1->Columns(i);
        const QString title = column.Title();
        if (const QString plain = withoutSortMarker(title); plain != title)
            column.setTitle(plain);
    }
}

void TFormZelvo::DBGrid1TitleClick(GridColumn& Column)
{
    commitTypedCell();
    ClearSortMarkers();
    RecordSet* set = DBGrid1->DataSet();
    if (!set)
        return;
    const QString fieldName = Column.FieldName();
    // The grid follows the new order once, not once for each of the two settings changed.
    ExclusiveChange change(*set);
    if (!set->IndexFieldNames().isEmpty()) {
        const QString indexName = u'i' + fieldName;
        if (set->indexDefs().indexOf(indexName) < 0)
            set->indexDefs().add({indexName, fieldName, fieldName});
        set->setIndexFieldNames(QString());
        set->setIndexName(indexName);
        Column.setTitle(sortMarked(Column.Title(), true));
    } else {
        set->setIndexName(QString());
        set->setIndexFieldNames(fieldName);
        Column.setTitle(sortMarked(Column.Title(), false));
    }
    set->First();
}

void TFormZelvo::DBGrid1KeyPress(QChar key)
{
    // Enter moves on like Tab: to the next editable column, or the next record.
    if (key.unicode() == 13)
        DBGrid1->moveToNextEditable();
}

// ---------------------------------------------------------------- open and save

QString TFormZelvo::DraftFileName() const
{
    return draftFileFor(m_filesDir, MaskEdit1->Text());
}

// The typed month when it is a real one; otherwise the clerk is told, and nothing is opened.
QString TFormZelvo::monthToOpen() const
{
    const QString typed = MaskEdit1->Text();
    const QString month = realMonth(typed);
    if (month.isEmpty())
        throw Warning(u"帳款年月「%1」不是正確的月份，未開啟。請輸入四位數的年與 01 到 12 的月，例如 2024/05。"_qs.arg(
            typedMonthShown(typed)));
    return month;
}

void TFormZelvo::SpeedButton1Click()
{
    commitTypedCell();
    openSheet(monthToOpen());
}

// The month's sheet takes the place of the one on screen: the recovery file when the clerk takes
// it, else the draft, else a build from the store database. A sheet of a month is offered for
// saving first. Records of a sheet that belongs to no month (typed before any open, or kept
// from such a sheet by an unattended close) join the month opened, whichever way it opens, and
// so do records of that month that name no month; they are then changes still to be saved.
void TFormZelvo::openSheet(const QString& month, const QString& version)
{
    // A version brought back is opened as the draft would be; a recovery waits for a plain open.
    const QString recovery = version.isEmpty() ? existingRecoveryFileFor(m_filesDir, month) : QString();
    const QString draft = draftFileFor(m_filesDir, month);
    if (!m_sheetMonth.isEmpty() && !saveChangesFirst())
        throw Abort();
    HeldRecords joining = recordsWithoutMonth();
    const std::size_t typedCount = joining.size();
    QStringList held = offerUnopenedRecovery(month, joining);
    bool recovered = false;
    // Both places a recovery of the month may be in: the newer is offered, and whatever the
    // answer, the older has nothing the clerk still wants.
    const QStringList recoveries = recoveryFilesFor(m_filesDir, month);
    if (!recovery.isEmpty()) {
        switch (askYesNoCancel(u"此月份有上次關閉時未暫存的帳款資料，是否載入?"_qs)) {
        case DialogAnswer::Yes: recovered = true; break;
        case DialogAnswer::No:
            for (const QString& file : recoveries)
                QFile::remove(file);
            break;
        default: throw Abort();
        }
    }
    const bool hasDraft = !recovered && (!version.isEmpty() || QFileInfo::exists(draft));
    DraftStamp stamp;
    if (recovered || hasDraft) {
        stamp = loadSheetFile(recovered ? recovery : !version.isEmpty() ? version : draft, month, joining);
        applySheetPresentation(true);
    } else {
        withProgress(
            u"正在從門市資料庫讀取廠商資料…"_qs, [&] { buildFromStoreDatabase(month); },
            u"已取消開啟：帳款檔未變更。"_qs);
        // The build keeps the sheet's own typed records where they are; a recovery's join them.
        joining.erase(joining.begin(), joining.begin() + std::ptrdiff_t(typedCount));
        appendHeld(joining, month);
    }
    const bool filled = giveRecordsTheMonth(month);
    for (int i = SheetColumn::StoreId; i <= SheetColumn::VendorName; ++i)
        DBGrid1->Columns(i).setReadOnly(true);
    DBGrid1TitleClick(DBGrid1->Columns(SheetColumn::VendorId));
    m_sheetMonth = month;
    m_draftStamp = hasDraft && version.isEmpty() ? stamp : draftStamp(draft);
    markSaved();
    if (recovered)
        held << recoveries;
    m_recoveriesHeld = held;
    if (recovered || typedCount > 0 || !held.isEmpty() || filled || !version.isEmpty())
        m_savedChanges = kNeverSaved; // still to be saved to the draft
    m_notice->hide();
    m_status->opened(month, recovered            ? SheetSource::Recovery
                            : !version.isEmpty() ? SheetSource::Version
                            : hasDraft           ? SheetSource::Draft
                                                 : SheetSource::StoreDatabase);
}

namespace {

constexpr std::size_t kAccMonth = SheetColumn::AccMonth;

// The records of a set with the sheet's fields, as texts by the sheet's fields in order.
void holdRecords(RecordSet& set, std::vector<std::vector<std::optional<QString>>>& out)
{
    std::vector<int> fields;
    for (const SheetField& f : kSheetFields) {
        const Field* field = set.FindField(f.name);
        fields.push_back(field ? field->Index() : -1);
    }
    for (int row = 0; row < set.RecordCount(); ++row) {
        const RecordSet::RowView record = set.storedRow(row);
        std::vector<std::optional<QString>> values;
        for (const int field : fields)
            values.push_back(field < 0 || record.isNull(field) ? std::nullopt
                                                               : std::optional(set.cellText(row, field)));
        out.push_back(std::move(values));
    }
}

} // namespace

TFormZelvo::HeldRecords TFormZelvo::recordsWithoutMonth()
{
    HeldRecords records;
    if (m_sheetMonth.isEmpty() && ClientDataSet1.Active()) {
        ClientDataSet1.CheckBrowseMode();
        holdRecords(ClientDataSet1, records);
    }
    return records;
}

// The records an unattended close kept of a sheet of no month, if any can be read.
TFormZelvo::HeldRecords TFormZelvo::unopenedRecoveryRecords()
{
    HeldRecords records;
    const QString file = existingRecoveryFileFor(m_filesDir, QString());
    if (file.isEmpty())
        return records;
    RecordSet kept(ClientDataSet1.Name());
    try {
        LoadFromFile(kept, file);
        holdRecords(kept, records);
    } catch (const Failure& e) {
        logLine(draftLog(), u"The records kept of a sheet of no month could not be read: "_qs + e.message());
    }
    return records;
}

// Records an unattended close kept of a sheet of no month: offered to join the month opened.
// Gives the files to drop once the month is saved with them; 否 drops them at once.
QStringList TFormZelvo::offerUnopenedRecovery(const QString& month, HeldRecords& joining)
{
    const HeldRecords kept = unopenedRecoveryRecords();
    if (kept.empty())
        return {};
    const QStringList files = recoveryFilesFor(m_filesDir, QString());
    switch (askYesNoCancel(u"有上次關閉時尚未屬於任何月份的 %1 筆帳款資料，是否併入 %2 的帳款?"_qs.arg(
        QString::number(kept.size()), month))) {
    case DialogAnswer::Yes: joining.insert(joining.end(), kept.begin(), kept.end()); return files;
    case DialogAnswer::No:
        for (const QString& f : files)
            QFile::remove(f);
        return {};
    default: throw Abort();
    }
}

// Loads a draft or recovery file into the sheet and adds the joining records. A file that fails
// leaves a sheet of no month: closed, or holding the joining records again when there are any.
DraftStamp TFormZelvo::loadSheetFile(const QString& path, const QString& month, const HeldRecords& joining)
{
    DraftStamp stamp;
    try {
        stamp = loadDraft(ClientDataSet1, path);
    } catch (const Failure&) {
        m_sheetMonth.clear();
        m_recoveriesHeld.clear();
        if (!joining.empty()) {
            FormCreate();
            for (const auto& record : joining)
                appendHeld({record}, record[kAccMonth].value_or(QString()));
            m_savedChanges = kNeverSaved;
        }
        throw;
    }
    appendHeld(joining, month);
    return stamp;
}

// The records join the sheet as records of its month.
void TFormZelvo::appendHeld(const HeldRecords& records, const QString& month)
{
    if (records.empty())
        return;
    ExclusiveChange change(ClientDataSet1);
    std::vector<Field*> fields;
    for (const SheetField& f : kSheetFields)
        fields.push_back(ClientDataSet1.FindField(f.name));
    for (const auto& record : records) {
        ClientDataSet1.Append();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!fields[i] || (!record[i] && i != kAccMonth))
                continue;
            const bool readOnly = fields[i]->ReadOnly();
            fields[i]->setReadOnly(false);
            fields[i]->setAsString(i == kAccMonth ? month : *record[i]);
            fields[i]->setReadOnly(readOnly);
        }
        ClientDataSet1.Post();
    }
}

// Records whose 帳款月別 names no month take the sheet's: typed before a month was opened, or
// kept so in a draft. True when any did.
bool TFormZelvo::giveRecordsTheMonth(const QString& month)
{
    Field* accMonth = ClientDataSet1.Active() ? ClientDataSet1.FindField(u"ACC_MONTH") : nullptr;
    if (!accMonth || accMonth->storage() != StorageKind::Text)
        return false;
    const int index = accMonth->Index();
    std::vector<int> rows;
    for (int row = 0; row < ClientDataSet1.RecordCount(); ++row) {
        const RecordSet::RowView record = ClientDataSet1.storedRow(row);
        const std::string_view bytes = record.isNull(index) ? std::string_view() : record.bytes(index);
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '/'; }))
            rows.push_back(row);
    }
    if (rows.empty())
        return false;
    ExclusiveChange change(ClientDataSet1);
    const std::vector<RecordSet::Bookmark> records = ClientDataSet1.Bookmarks();
    const bool readOnly = accMonth->ReadOnly();
    accMonth->setReadOnly(false);
    const auto restore = qScopeGuard([&] { accMonth->setReadOnly(readOnly); });
    for (const int row : rows) {
        ClientDataSet1.GotoBookmark(records[std::size_t(row)]);
        ClientDataSet1.Edit();
        accMonth->setAsString(month);
        ClientDataSet1.Post();
    }
    return true;
}

// The sheet is built apart and takes the place of the old one only once the whole vendor list
// has been read: a build that fails leaves the sheet as it was. Records typed by hand into the
// window's first sheet stay; a sheet opened before in this run is replaced, so that a sheet
// always holds one month.
void TFormZelvo::buildFromStoreDatabase(const QString& month)
{
    SQLQuery1.Close();
    SQLQuery1.SQL().clear();
    SQLQuery1.SQL().append(kVendorQuery);
    detachWhenSettingsChanged();
    keptWhileAttaching([this] { openStoreQuery(SQLQuery1, SQLConnection1, m_executableDir); });
    if (!ClientDataSet1.Active()) {
        if (SQLQuery1.Eof())
            return;
        ClientDataSet1.failClosed();
    }
    const bool typedOnly = m_sheetMonth.isEmpty();
    if (SQLQuery1.Eof() && typedOnly)
        return;
    ClientDataSet1.CheckBrowseMode();

    RecordSet::Loader sheet(sheetFieldDefs());
    using F = SheetColumn;
    if (typedOnly) {
        for (int row = 0; row < ClientDataSet1.RecordCount(); ++row) {
            const RecordSet::RowView typed = ClientDataSet1.storedRow(row);
            for (int f = 0; f < sheet.fieldCount(); ++f) {
                if (f == F::AccMonth)
                    sheet.setText(f, fieldText(month, kSheetFields[F::AccMonth].size));
                else if (typed.isNull(f))
                    sheet.setNull(f);
                else if (sheet.storage(f) == StorageKind::Float)
                    sheet.setFloat(f, typed.asFloat(f));
                else
                    sheet.setText(f, typed.bytes(f));
            }
            sheet.endRow();
        }
    }

    const std::string store = "0001";
    const std::string accMonth = fieldText(month, kSheetFields[F::AccMonth].size);
    QDate stampedDate;
    QTime stampedTime;
    std::string stamp, text;
    std::vector<UndecodableValue> undecodable;
    try {
        // The columns are looked up once; a missing one fails as reading it by name does, and
        // only when there is a row to read.
        const auto column = [&](QStringView name) {
            if (SQLQuery1.Eof())
                return -1;
            const int index = SQLQuery1.fieldIndex(name);
            if (index < 0)
                (void)SQLQuery1.FieldByName(name);
            return index;
        };
        // A value that is not all text is taken as far as it is, and named once the sheet is open.
        const auto setColumn = [&](int field, int index) {
            bool whole = true;
            fieldTextInto(text, SQLQuery1.fieldTextDecodable(index, whole), kSheetFields[field].size);
            sheet.setText(field, text);
            return whole;
        };
        const int idColumn = column(u"PROVIDER_ID");
        const int nameColumn = column(u"PROVIDER_NAME");
        const int centerColumn = column(u"CENTER_PROVIDERID");
        while (!SQLQuery1.Eof()) {
            sheet.setText(F::StoreId, store);
            sheet.setText(F::AccMonth, accMonth);
            // Records built within one millisecond share the text of their time.
            const QDateTime now = m_now();
            if (stamp.empty() || now.date() != stampedDate || now.time() != stampedTime) {
                stampedDate = now.date();
                stampedTime = now.time();
                stamp = fieldText(keyInTime(now), kSheetFields[F::KeyInTime].size);
            }
            sheet.setText(F::KeyInTime, stamp);
            const bool idWhole = setColumn(F::VendorId, idColumn);
            const QString vendor = QString::fromStdString(text);
            const bool nameWhole = setColumn(F::VendorName, nameColumn);
            const bool centerWhole = setColumn(F::CenterVendorId, centerColumn);
            for (const auto& [field, whole] : {std::pair{int(F::VendorId), idWhole},
                                               {int(F::VendorName), nameWhole},
                                               {int(F::CenterVendorId), centerWhole}})
                if (!whole)
                    undecodable.push_back({vendor, field});
            // Posted as every built record is: no amounts yet, so nothing to pay.
            sheet.setNull(F::Purchase);
            sheet.setNull(F::Discount);
            sheet.setFloat(F::Payable, 0.0);
            sheet.endRow();
            SQLQuery1.Next();
        }
    } catch (const Cancelled&) {
        throw;
    } catch (const Failure& e) {
        failStoreRead(e, m_executableDir);
    }
    ClientDataSet1.Load(std::move(sheet));
    applySheetPresentation(false);
    if (!undecodable.empty())
        warnUndecodable(undecodable);
}

// Saves to the draft of the sheet's own month, whatever the month edit reads since it was
// opened; when the two differ, the clerk is told where the sheet went. A sheet of no month is
// saved nowhere: no month's draft is its own.
void TFormZelvo::SpeedButton3Click()
{
    commitTypedCell();
    requireOpenSheet(ClientDataSet1);
    if (m_sheetMonth.isEmpty() && hasUnsavedChanges())
        throw Warning(u"帳款資料尚未屬於任何月份，未暫存。請輸入帳款年月並按「開啟」，輸入的資料會併入該月份的帳款，"
                      "再按「暫存」。"_qs);
    if (ClientDataSet1.RecordCount() == 0 || m_sheetMonth.isEmpty())
        return;
    saveSheetDraft();
    const QString typed = MaskEdit1->Text();
    if (realMonth(typed) != m_sheetMonth)
        showInformation(
            u"畫面上的帳款屬於 %1，已暫存到 %1 的暫存檔 %2。帳款年月目前是 %3，要處理 %3 的帳款請按「開啟」。"_qs.arg(
                m_sheetMonth, QDir::toNativeSeparators(draftFileFor(m_filesDir, m_sheetMonth)),
                typedMonthShown(typed)));
}

// The draft it replaces is kept among the month's versions. A draft another window or copy of
// the program saved or removed since this sheet was opened or saved is replaced only when the
// clerk says so.
void TFormZelvo::saveSheetDraft()
{
    const QString draft = draftFileFor(m_filesDir, m_sheetMonth);
    DraftStamp expected = m_draftStamp;
    SaveOptions options;
    options.expected = &expected;
    options.keepVersions = kDraftVersionsKept;
    for (;;) {
        try {
            m_draftStamp = saveDraft(ClientDataSet1, draft, options);
            break;
        } catch (const DraftChanged& e) {
            const QString file = QDir::toNativeSeparators(draft);
            const QString what = e.current().exists
                                     ? u"暫存檔 %1 已於 %2 被其他視窗或程式變更"_qs.arg(
                                           file, e.current().modified.toLocalTime().toString(u"yyyy/MM/dd HH:mm:ss"_qs))
                                     : u"暫存檔 %1 已被其他視窗或程式移除"_qs.arg(file);
            if (confirm(what + u"。是否以畫面上的帳款取代它? 被取代的內容會保留為舊版本，可用「還原舊版」取回。"_qs) !=
                DialogAnswer::Yes)
                throw Abort();
            expected = e.current();
        }
    }
    markSaved();
    // What the recovery files held is in the draft now.
    for (const QString& file : std::exchange(m_recoveriesHeld, {}))
        QFile::remove(file);
}

// A version the month's draft had before one of its saves, chosen by the clerk, comes back as
// the month's sheet, unsaved: the draft on disk stays until the next 暫存, which keeps it among
// the versions in turn.
void TFormZelvo::SpeedButton7Click()
{
    commitTypedCell();
    const QString month = monthToOpen();
    const std::vector<DraftVersion> versions = draftVersions(draftFileFor(m_filesDir, month));
    if (versions.empty())
        throw Notice(u"%1 沒有舊版本的暫存檔。暫存取代暫存檔時，被取代的那一版才會保留下來。"_qs.arg(month));
    const QString chosen = DraftVersionsDialog::choose(this, month, versions);
    if (chosen.isEmpty())
        throw Abort();
    openSheet(month, chosen);
}

// ---------------------------------------------------------------- payment import

void TFormZelvo::SpeedButton4Click()
{
    commitTypedCell();
    requireOpenSheet(ClientDataSet1);
    try {
        withProgress(u"正在從門市資料庫讀取付款資料…"_qs, [this] { importPayments(); });
    } catch (const Cancelled& e) {
        // Stopped as the row it had just read came: the rows before it are in the sheet.
        const qint64 done = std::max<qint64>(e.report().rows - 1, 0);
        throw Cancelled(e.report(), done == 0 ? u"已取消付款匯入：帳款檔未變更。"_qs
                                              : u"已取消付款匯入：前 %1 筆付款資料已匯入，其餘未匯入。"_qs.arg(done));
    }
}

void TFormZelvo::importPayments()
{
    const QString pno = ED_PNO->text();
    SQLQuery1.Close();
    SQLQuery1.SQL().clear();
    SQLQuery1.SQL().append(u"SELECT * FROM PAY_MASTER WHERE PNO = :PNO"_qs);
    SQLQuery1.setParam(u"PNO"_qs, pno);
    detachWhenSettingsChanged();
    keptWhileAttaching([&] { openPaymentQuery(SQLQuery1, SQLConnection1, m_executableDir, pno); });
    PaymentImport summary;
    {
        ExclusiveChange change(ClientDataSet1);
        const SheetEditing::Step undoStep(*m_editing);
        while (!SQLQuery1.Eof()) {
            const QString vendor = SQLQuery1.FieldByName(u"PROVIDER_ID");
            const double amount = numberFromText(SQLQuery1.FieldByName(u"BANK_IO"));
            const bool found = ClientDataSet1.Locate(u"PROVIDER_ID", vendor);
            if (found) {
                ClientDataSet1.Edit();
                ClientDataSet1.FieldByName(u"OSURPLUS").setAsFloat(amount);
                try {
                    ClientDataSet1.Post();
                } catch (const Failure&) {
                    ClientDataSet1.Cancel(); // an amount refused stays out of the sheet
                    throw;
                }
            }
            summary.add(vendor, amount, found);
            SQLQuery1.Next();
        }
    }
    // Told over the grid without a box to answer: news that goes by itself for a clean import;
    // rows it could not place, an empty batch or a blank number stay until clicked.
    m_status->setNote(summary.note(pno));
    m_notice->tell(summary.message(pno),
                   summary.needsTelling(pno) ? NoticeBanner::Kind::Attention : NoticeBanner::Kind::News);
    logLine(u"Payment import: "_qs + summary.message(pno).replace(u'\n', u' '));
}

// A connections.ini changed since the store database was attached counts from this query on: the
// database is attached again with what the file says now.
void TFormZelvo::detachWhenSettingsChanged()
{
    if (!SQLConnection1.Connected() || !m_storeSettings.changed(storeConnectionFile(m_executableDir)))
        return;
    logLine(storeLog(), QDir::toNativeSeparators(storeConnectionFile(m_executableDir)) +
                            u" has changed; the store database is attached again"_qs);
    SQLConnection1.Close();
}

// Attaching the store database reports no progress: a signal that comes meanwhile finds the
// window's thread inside the attach, and the program is ended at the signal's deadline without
// the window's close. So an unsaved sheet is kept in its recovery file before an attach, and the
// file goes again once the attach is done, unless it was there before (held by the sheet).
void TFormZelvo::keptWhileAttaching(const std::function<void()>& open)
{
    if (SQLConnection1.Connected() || !hasUnsavedChanges() || ClientDataSet1.RecordCount() == 0) {
        open();
        return;
    }
    const QString before = existingRecoveryFileFor(m_filesDir, m_sheetMonth);
    QString kept;
    if (before.isEmpty() || m_recoveriesHeld.contains(before))
        kept = keepRecovery(ClientDataSet1, m_filesDir, m_sheetMonth);
    // An unattended close meanwhile (the statement after the attach reports progress) wrote the
    // file anew: it stays.
    const auto drop = qScopeGuard([&] {
        if (before.isEmpty() && !kept.isEmpty() && !m_closingUnattended)
            QFile::remove(kept);
    });
    open();
}

// A step that waits on the store database or the gateway: after a moment its progress shows,
// with 取消. A cancelled step ends the operation with cancelledMessage, which says what the
// cancel leaves behind where the step alone cannot tell, or else with the step's own message.
void TFormZelvo::withProgress(const QString& task, const std::function<void()>& step, const QString& cancelledMessage)
{
    OperationProgress progress(this, task, m_progressDelayMs);
    waitOn(progress, step, cancelledMessage);
}

// The same under a progress that the caller holds over several steps.
void TFormZelvo::waitOn(OperationProgress& progress, const std::function<void()>& step, const QString& cancelledMessage)
{
    // A window closed unattended waits on nothing more.
    if (m_closingUnattended)
        throw Abort();
    m_module.IdHTTP1.setProgress(progress.hook());
    SQLQuery1.setProgress(progress.hook());
    OperationProgress* const outer = std::exchange(m_waiting, &progress);
    const auto unhook = qScopeGuard([this, outer] {
        m_module.IdHTTP1.setProgress({});
        SQLQuery1.setProgress({});
        m_waiting = outer;
        if (m_closingUnattended && !m_waiting)
            SQLConnection1.Close();
    });
    try {
        step();
    } catch (const Cancelled& e) {
        if (cancelledMessage.isEmpty())
            throw;
        throw Cancelled(e.report(), cancelledMessage);
    }
}

// ---------------------------------------------------------------- export and print

void TFormZelvo::SpeedButton5Click()
{
    commitTypedCell();
    // The same columns whatever the grid hides of a draft's sheet; the build's time is the
    // program's, not the clerk's.
    const SheetTable table = takeSheet(ClientDataSet1, *DBGrid1, m_sheetMonth, u"匯出"_qs, {u"KEYINTIME"_qs});
    exportSheet(table, {sheetStore(ClientDataSet1), m_sheetMonth, m_now()});
}

void TFormZelvo::SpeedButton6Click()
{
    commitTypedCell();
    const SheetTable table = takeSheet(ClientDataSet1, *DBGrid1, m_sheetMonth, u"列印"_qs, {u"KEYINTIME"_qs});
    previewSheet(table, {sheetStore(ClientDataSet1), m_sheetMonth, m_now()}, this);
}
