#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFormZelvo;
class TDataModHttp;

namespace platform {
class RecordSet;
}

// The data every benchmark works on, made in the benchmark process on first use and kept for
// the run: vendors with Traditional Chinese names, a payment batch, a Firebird store database
// holding both, a window whose sheet was opened and imported from it, the sheet as data packets,
// and the reference central gateway.
namespace bench {

struct Vendor {
    QString id;     // "V0012345"
    QString name;   // Chinese, 3 to 8 characters, 許 功 蓋 among them
    QString center; // "C0012345"
};

struct BatchRow {
    QString vendorId;
    QString bankIo; // the amount as text, as the store database keeps it
};

// One size: n vendors in the order the store database returns them, a batch of n rows naming
// every vendor once in another order.
struct SizeFixture {
    int n = 0;
    std::vector<Vendor> vendors;
    std::vector<BatchRow> batch;
    QString exeDir;                       // connections.ini for the store database; drafts
    QString storeDb;                      // the Firebird file
    std::unique_ptr<TDataModHttp> module; // the fixture's windows', never configured
    std::unique_ptr<TFormZelvo> form;     // month 2024/05 opened and batch "B1" imported
    QByteArray utf8Packet;
    QByteArray cp950Packet;
};

// Builds the fixture of size n on first call.
SizeFixture& fixture(int n);

// A new window on the fixture's folder (or exeDir) with an empty sheet, month 2024/05 and batch
// B1 typed, talking to module (the fixture's own, never configured, when null).
std::unique_ptr<TFormZelvo> newForm(const SizeFixture& f, TDataModHttp* module = nullptr,
                                    const QString& exeDir = QString());

// The window as the clerk has it: shown (offscreen platform) and painted.
void showPainted(TFormZelvo& form);
// Paints the window now, as the event loop would after a click: pending events first.
void paint(TFormZelvo& form);

// Runs a button's handler as the window does; returns the dialogs it showed.
QStringList click(const std::function<void()>& handler);

// Opens month 2024/05 in the form (from the store database: no draft is ever written in the
// fixture folder) and imports batch B1; returns the dialogs shown, which should be none.
QStringList openAndImport(TFormZelvo& form);

// Bytes of the sheet's values as the user reads them (each non-null value's text), in UTF-8.
std::size_t utf8DataBytes(platform::RecordSet& set);

// The Firebird statement of the vendor query, for the bare fetch.
QByteArray vendorStatement();
QByteArray batchStatement(); // with the batch number written in

// The reference gateway on a free port, started once; the module is configured for it. Null
// when PHP or the gateway is not available (reason in gatewayError()).
TDataModHttp* gatewayModule();
QString gatewayError();
// The gateway's folder (its gateway.ini, the database).
QString gatewayDir();

// Folder for this run's files, removed at exit.
QString runDir();
void cleanUp(); // stops the gateway, removes the run folder

} // namespace bench
