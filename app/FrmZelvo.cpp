#include "FrmZelvo.h"

#include "Dialogs.h"
#include "DraftFile.h"
#include "Failure.h"
#include "FrmDataModHttp.h"
#include "NumberFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QVBoxLayout>
#include <limits>

using namespace platform;

namespace {

struct SheetField {
    const char16_t* name;
    FieldType type;
    int size;
    const char16_t* title;
};

// The sheet record: its fields in order are also the grid's columns and the columns of the
// central table's INSERT statements.
constexpr SheetField kSheetFields[] = {
    {u"STORE_ID", FieldType::String, 10, u"店代號"},
    {u"ACC_MONTH", FieldType::String, 7, u"帳款月別"},
    {u"PROVIDER_ID", FieldType::String, 10, u"廠商代號"},
    {u"PROVIDER_NAME", FieldType::String, 50, u"廠商名稱"},
    {u"CENTER_PROVIDERID", FieldType::String, 10, u"聯合廠編"},
    {u"OSURPLUS", FieldType::Float, 0, u"進貨金額"},
    {u"DISCOUNT_AMT", FieldType::Float, 0, u"折讓金額"},
    {u"TAMT", FieldType::Float, 0, u"應付金額"},
    {u"KEYINTIME", FieldType::String, 20, u"時間"},
};

const QString kVendorQuery = QStringLiteral(
    "SELECT PROVIDER_ID,PROVIDER_NAME,CENTER_PROVIDERID FROM PROVIDER WHERE CENTER_PROVIDERID IS NOT NULL OR "
    "CENTER_PROVIDERID <> '' ");

QFrame* makePanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

template <typename W>
W* place(W* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
    return widget;
}

// The window's face: "新細明體" where installed, otherwise a Traditional Chinese Ming face.
QFont windowFont()
{
    QFont font;
    font.setFamilies({u"新細明體"_qs, u"PMingLiU"_qs, u"AR PL UMing TW"_qs, u"AR PL UMing TW MBE"_qs,
                      u"AR PL UMing HK"_qs});
    font.setPixelSize(15);
    return font;
}

// numberFromText(field.AsString()); a float field's text is not made, its number is the same.
double numberFromFieldText(const Field& field)
{
    if (field.storage() == StorageKind::Float)
        return field.IsNull() ? 0.0 : numberFromGeneralText(field.AsFloat());
    return numberFromText(field.AsString());
}

// Keeps a set's bound grid from following a change record by record: it follows once, when the
// change ends, however it ends. A grid's work for each change grows with the rows it shows.
class ExclusiveChange {
public:
    explicit ExclusiveChange(RecordSet& set) : m_set(set) { m_set.DisableControls(); }
    ~ExclusiveChange() { m_set.EnableControls(); }
    ExclusiveChange(const ExclusiveChange&) = delete;
    ExclusiveChange& operator=(const ExclusiveChange&) = delete;

private:
    RecordSet& m_set;
};

} // namespace

TFormZelvo::TFormZelvo(QString executableDir, QWidget* parent)
    : QWidget(parent), m_executableDir(std::move(executableDir))
{
    buildComponents();
    SQLConnection1.setParamsLoader([dir = m_executableDir] {
        return loadConnectionParams(QDir(dir).filePath(u"connections.ini"_qs), u"Halvik"_qs);
    });
    ClientDataSet1.BeforePost = [this](RecordSet& set) { ClientDataSet1BeforePost(set); };
    DBGrid1->setDataSet(&ClientDataSet1);
    DBGrid1->onTitleClick = [this](GridColumn& column) { DBGrid1TitleClick(column); };
    DBGrid1->onKeyPress = [this](QChar key) { DBGrid1KeyPress(key); };
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton1Click(); }); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton3Click(); }); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton4Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { runHandler([this] { SpeedButton2Click(); }); });
    runHandler([this] { FormCreate(); });
}

TFormZelvo::~TFormZelvo()
{
    DBGrid1->setDataSet(nullptr);
}

bool TFormZelvo::runHandler(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const Abort&) {
    } catch (const Failure& e) {
        showError(e.message());
    } catch (const std::exception& e) {
        showError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void TFormZelvo::buildComponents()
{
    setWindowTitle(u"聯合付款登錄"_qs);
    setFont(windowFont());
    setGeometry(192, 125, 854, 464); // an 870 × 500 window with its frame
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = makePanel(this);
    Panel1->setFixedHeight(41);
    Label1 = place(new QLabel(u"帳款年月"_qs, Panel1), 16, 10, 60, 15);
    MaskEdit1 = place(new MaskEdit(Panel1), 83, 6, 75, 23);
    MaskEdit1->setEditMask(u"!0000/99;1;_"_qs);
    MaskEdit1->setMaxLength(7);
    SpeedButton1 = place(new SpeedButton(Panel1), 160, 5, 72, 24);
    SpeedButton1->setText(u"開啟"_qs);
    SpeedButton3 = place(new SpeedButton(Panel1), 231, 5, 74, 24);
    SpeedButton3->setText(u"暫存"_qs);
    ED_PNO = place(new QLineEdit(Panel1), 632, 8, 57, 23);
    SpeedButton4 = place(new SpeedButton(Panel1), 689, 6, 73, 25);
    SpeedButton4->setText(u"付款匯入"_qs);

    Panel2 = makePanel(this);
    auto* gridLayout = new QVBoxLayout(Panel2);
    gridLayout->setContentsMargins(1, 1, 1, 1);
    DBGrid1 = new DbGrid(Panel2);
    gridLayout->addWidget(DBGrid1);

    Panel3 = makePanel(this);
    Panel3->setFixedHeight(50);
    Label2 = place(new QLabel(u"連線帳號: "_qs, Panel3), 16, 16, 68, 15);
    Ed_id = place(new QLineEdit(Panel3), 87, 12, 121, 23);
    Label3 = place(new QLabel(u"連線密碼:"_qs, Panel3), 224, 16, 64, 15);
    Ed_Password = place(new QLineEdit(Panel3), 298, 12, 121, 23);
    Ed_Password->setEchoMode(QLineEdit::Password);
    // The edit shows "#" for every character typed.
    Ed_Password->setStyleSheet(u"QLineEdit { lineedit-password-character: 35; }"_qs);
    SpeedButton2 = place(new SpeedButton(Panel3), 427, 11, 110, 29);
    SpeedButton2->setText(u"資料上傳"_qs);

    layout->addWidget(Panel1);
    layout->addWidget(Panel2, 1);
    layout->addWidget(Panel3);

    setTabOrder(MaskEdit1, ED_PNO);
    setTabOrder(ED_PNO, DBGrid1);
    setTabOrder(DBGrid1, Ed_id);
    setTabOrder(Ed_id, Ed_Password);
    MaskEdit1->setFocus();
}

// ---------------------------------------------------------------- the sheet

void TFormZelvo::FormCreate()
{
    FieldDefs& defs = ClientDataSet1.fieldDefs();
    defs.clear();
    for (const SheetField& f : kSheetFields)
        defs.add(QString::fromUtf16(f.name), f.type, f.size);
    ClientDataSet1.CreateDataSet();
    applySheetPresentation(false);
}

void TFormZelvo::applySheetPresentation(bool hideStoreColumn)
{
    int i = 0;
    for (const SheetField& f : kSheetFields)
        DBGrid1->Columns(i++).setTitle(QString::fromUtf16(f.title));
    const QColor yellow(255, 255, 0);
    DBGrid1->Columns(5).setColor(yellow);
    DBGrid1->Columns(6).setColor(yellow);
    if (hideStoreColumn)
        DBGrid1->Columns(0).setVisible(false);
    DBGrid1->Columns(8).setVisible(false);
}

void TFormZelvo::ClientDataSet1BeforePost(RecordSet&)
{
    ComputePayable();
}

void TFormZelvo::ComputePayable()
{
    ClientDataSet1.Edit();
    const double purchase = numberFromFieldText(ClientDataSet1.FieldByName(u"OSURPLUS"));
    const double discount = numberFromFieldText(ClientDataSet1.FieldByName(u"DISCOUNT_AMT"));
    ClientDataSet1.FieldByName(u"TAMT").setAsFloat(purchase - discount);
}

void TFormZelvo::ClearSortMarkers()
{
    for (int i = 0; i < DBGrid1->ColumnCount(); ++i) {
        GridColumn& column = DBGrid1->Columns(i);
        const QString title = column.Title();
        if (title.startsWith(u'▲') || title.startsWith(u'▼'))
            column.setTitle(title.mid(1));
    }
}

void TFormZelvo::DBGrid1TitleClick(GridColumn& Column)
{
    ClearSortMarkers();
    RecordSet* set = DBGrid1->DataSet();
    if (!set)
        return;
    const QString fieldName = Column.FieldName();
    if (!set->IndexFieldNames().isEmpty()) {
        const QString indexName = u'i' + fieldName;
        if (set->indexDefs().indexOf(indexName) < 0)
            set->indexDefs().add({indexName, fieldName, fieldName});
        set->setIndexFieldNames(QString());
        set->setIndexName(indexName);
        Column.setTitle(u'▼' + Column.Title());
    } else {
        set->setIndexName(QString());
        set->setIndexFieldNames(fieldName);
        Column.setTitle(u'▲' + Column.Title());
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
    const QString month = MaskEdit1->Text();
    return QDir(m_executableDir).filePath(month.mid(0, 4) + month.mid(5, 2) + u".cds"_qs);
}

QString TFormZelvo::keyInTime(const QDateTime& localTime)
{
    // The Republic of China era counts from 1912.
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    const int eraYear = date.year() - 1911;
    if (!date.isValid() || !time.isValid() || eraYear < 0)
        return QStringLiteral("%1").arg(eraYear, 2, 10, QChar(u'0')) + localTime.toString(u"MMddHHmmss zzz"_qs);
    // Written digit by digit: a build stamps every record, and this is the same text as the
    // formats above give for a valid time.
    char16_t text[24];
    qsizetype n = 0;
    const auto put = [&](int value, int width) {
        char16_t digits[12];
        int count = 0;
        do {
            digits[count++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int i = count; i < width; ++i)
            text[n++] = u'0';
        while (count > 0)
            text[n++] = digits[--count];
    };
    put(eraYear, 2);
    put(date.month(), 2);
    put(date.day(), 2);
    put(time.hour(), 2);
    put(time.minute(), 2);
    put(time.second(), 2);
    text[n++] = u' ';
    put(time.msec(), 3);
    return QString(reinterpret_cast<const QChar*>(text), n);
}

// The local time now, as QDateTime::currentDateTime() tells it, with the zone's offset from UTC
// looked up once a second: a look-up checks the zone file each time, and a build asks the time
// for every record. The offset cannot change within a second of UTC.
QDateTime TFormZelvo::currentLocalTime()
{
    static qint64 second = std::numeric_limits<qint64>::min();
    static int offset = 0;
    static QDateTime last; // the same millisecond asked again is given the same value
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = msecs >= 0 ? msecs / 1000 : -((999 - msecs) / 1000);
    if (now != second) {
        offset = QDateTime::fromMSecsSinceEpoch(now * 1000, Qt::LocalTime).offsetFromUtc();
        second = now;
        last = QDateTime();
    }
    if (!last.isValid() || last.toMSecsSinceEpoch() != msecs)
        last = QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offset);
    return last;
}

void TFormZelvo::SpeedButton1Click()
{
    const QString file = DraftFileName();
    if (QFileInfo::exists(file)) {
        LoadFromFile(ClientDataSet1, file);
        applySheetPresentation(true);
    } else {
        buildFromStoreDatabase(MaskEdit1->Text());
    }
    for (int i = 0; i <= 3; ++i)
        DBGrid1->Columns(i).setReadOnly(true);
    DBGrid1TitleClick(DBGrid1->Columns(2));
}

void TFormZelvo::buildFromStoreDatabase(const QString& month)
{
    SQLQuery1.Close();
    SQLQuery1.SQL().clear();
    SQLQuery1.SQL().append(kVendorQuery);
    SQLQuery1.Open();
    if (SQLQuery1.Eof())
        return;
    // A sheet opened before in this run has its first four fields read-only; the build writes
    // them, and the open makes them read-only again afterwards.
    for (int i = 0; i <= 3; ++i)
        if (Field* field = ClientDataSet1.FindField(QString::fromUtf16(kSheetFields[i].name)))
            field->setReadOnly(false);
    // Each field is looked up where the first record first needs it, as on every record after.
    const auto field = [this](Field*& cached, const char16_t* name) -> Field& {
        if (!cached)
            cached = &ClientDataSet1.FieldByName(name);
        return *cached;
    };
    Field *storeId = nullptr, *accMonth = nullptr, *keyIn = nullptr, *vendorId = nullptr, *vendorName = nullptr,
          *center = nullptr;
    QDate stampedDate;
    QTime stampedTime;
    QString stamp;
    ExclusiveChange change(ClientDataSet1);
    while (!SQLQuery1.Eof()) {
        ClientDataSet1.Append();
        field(storeId, u"STORE_ID").setAsString(u"0001");
        field(accMonth, u"ACC_MONTH").setAsString(month);
        // Records built within one millisecond share the text of their time.
        const QDateTime now = m_now();
        if (stamp.isNull() || now.date() != stampedDate || now.time() != stampedTime) {
            stampedDate = now.date();
            stampedTime = now.time();
            stamp = keyInTime(now);
        }
        field(keyIn, u"KEYINTIME").setAsString(stamp);
        field(vendorId, u"PROVIDER_ID").setAsString(SQLQuery1.FieldByName(u"PROVIDER_ID"));
        field(vendorName, u"PROVIDER_NAME").setAsString(SQLQuery1.FieldByName(u"PROVIDER_NAME"));
        field(center, u"CENTER_PROVIDERID").setAsString(SQLQuery1.FieldByName(u"CENTER_PROVIDERID"));
        SQLQuery1.Next();
    }
}

void TFormZelvo::SpeedButton3Click()
{
    const QString file = DraftFileName();
    if (ClientDataSet1.RecordCount() > 0)
        SaveToFile(ClientDataSet1, file);
}

// ---------------------------------------------------------------- payment import

void TFormZelvo::SpeedButton4Click()
{
    SQLQuery1.Close();
    SQLQuery1.SQL().clear();
    SQLQuery1.SQL().append(u"SELECT * FROM PAY_MASTER WHERE PNO = :PNO"_qs);
    SQLQuery1.setParam(u"PNO"_qs, ED_PNO->text());
    SQLQuery1.Open();
    ExclusiveChange change(ClientDataSet1);
    while (!SQLQuery1.Eof()) {
        if (ClientDataSet1.Locate(u"PROVIDER_ID", SQLQuery1.FieldByName(u"PROVIDER_ID"))) {
            ClientDataSet1.Edit();
            ClientDataSet1.FieldByName(u"OSURPLUS").setAsFloat(numberFromText(SQLQuery1.FieldByName(u"BANK_IO")));
            ClientDataSet1.Post();
        }
        SQLQuery1.Next();
    }
}

// ---------------------------------------------------------------- upload

void TFormZelvo::SpeedButton2Click()
{
    if (!DataModHttp)
        throw Failure(u"The gateway module is not available"_qs);
    const QString account = Ed_id->text();
    const QString month = MaskEdit1->Text();

    DataModHttp->OpenRemoteQuery(CDS_USER, u"SELECT CUST_ID,CUST_NAME,PASS_WD FROM CUSTOMER WHERE CUST_ID="_qs +
                                               gateway::sqlLiteral(account) + u"\r\n"_qs);
    if (CDS_USER.RecordCount() == 0) {
        showWarning(u"帳號輸入錯誤!"_qs);
        throw Abort();
    }
    CDS_USER.First();
    if (Ed_Password->text() != CDS_USER.FieldByName(u"PASS_WD").AsString()) {
        showWarning(u"密碼輸入錯誤!"_qs);
        throw Abort();
    }
    setWindowTitle(CDS_USER.FieldByName(u"CUST_NAME").AsString() + u"登入成功!"_qs);

    if (ClientDataSet1.RecordCount() == 0) {
        showWarning(u"帳款檔未開啟!"_qs);
        throw Abort();
    }

    const QString where = u" WHERE STORE_ID="_qs + gateway::sqlLiteral(account) + u" AND ACC_MONTH="_qs +
                          gateway::sqlLiteral(month);
    DataModHttp->OpenRemoteQuery(ClientDataSet3, u"SELECT ACC_MONTH,TRN_CODE FROM UNI_PAYTEMP"_qs + where);
    if (ClientDataSet3.RecordCount() > 0) {
        if (ClientDataSet3.Locate(u"TRN_CODE", u"Y")) {
            showMessage(QString::number(ClientDataSet3.RecordCount()) + u"筆資料已上傳!"_qs);
            throw Abort();
        }
        if (confirm(u"資料已上傳過是否重新傳送!"_qs) != DialogAnswer::Yes)
            throw Abort();
    }

    uploadRecords(account, month, CDS_USER.FieldByName(u"CUST_ID").AsString());
}

QStringList TFormZelvo::buildUploadScript(const QString& storeCode, const QString& month, int& count)
{
    ClientDataSet1.DisableControls();
    ClientDataSet1.First();
    // The store's rows of the month are replaced: named by the code the inserted rows carry.
    QStringList script{u"DELETE FROM UNI_PAYTEMP WHERE STORE_ID="_qs + gateway::sqlLiteral(storeCode) +
                       u" AND ACC_MONTH="_qs + gateway::sqlLiteral(month) + u';'};
    count = 0;
    Field& storeId = ClientDataSet1.FieldByName(u"STORE_ID");
    Field& payable = ClientDataSet1.FieldByName(u"TAMT");
    while (!ClientDataSet1.Eof()) {
        ClientDataSet1.Edit();
        storeId.setAsString(storeCode);
        ClientDataSet1.Post();
        if (numberFromFieldText(payable) != 0) {
            script.append(TDataModHttp::BuildInsertSql(ClientDataSet1, u"UNI_PAYTEMP"_qs) + u';');
            ++count;
        }
        ClientDataSet1.Next();
    }
    ClientDataSet1.EnableControls();
    ClientDataSet1.First();
    return script;
}

void TFormZelvo::uploadRecords(const QString& account, const QString& month, const QString& storeCode)
{
    // Column 0 is writable only while the store codes are written, however the upload ends.
    struct StoreColumnGuard {
        TFormZelvo* form;
        ~StoreColumnGuard()
        {
            if (form->ClientDataSet1.ControlsDisabled())
                form->ClientDataSet1.EnableControls();
            try {
                form->DBGrid1->Columns(0).setReadOnly(true);
            } catch (const Failure&) {
            }
        }
    };
    DBGrid1->Columns(0).setReadOnly(false);
    StoreColumnGuard guard{this};

    int count = 0;
    const QStringList script = buildUploadScript(storeCode, month, count);
    if (count == 0) {
        showWarning(u"無資料傳送!"_qs);
        throw Abort();
    }

    const bool acknowledged = DataModHttp->RunRemoteScript(script);

    DataModHttp->OpenRemoteQuery(ClientDataSet3, u"SELECT * FROM UNI_PAYTEMP WHERE STORE_ID="_qs +
                                                     gateway::sqlLiteral(account) + u" AND ACC_MONTH="_qs +
                                                     gateway::sqlLiteral(month));
    // Success needs both: the gateway took the script, and the month holds what was sent.
    if (!acknowledged || ClientDataSet3.RecordCount() != count) {
        showWarning(u"資料傳送失敗!"_qs);
        throw Abort();
    }
    showInformation(QString::number(count) + u"筆資料上傳完成!"_qs);
}
