#pragma once

#include "DecimalSum.h"

#include <QHash>
#include <QString>
#include <vector>

namespace sheet {

// What one payment import did, told to the clerk afterwards: the batch's rows and their total,
// the vendors whose 進貨金額 it set and the total they hold now (a vendor's last row is the one
// that stays), and the rows of vendors that are not on the sheet, by vendor.
class PaymentImport {
public:
    void add(const QString& vendor, double amount, bool onSheet);

    // An empty batch, a blank payment number or rows that found no vendor need the clerk's
    // attention; a clean import is news.
    bool needsTelling(const QString& pno) const;
    // One line for the status bar.
    QString note(const QString& pno) const;
    // The whole account, listing the vendors not on the sheet with their amounts.
    QString message(const QString& pno) const;

private:
    struct Vendor {
        QString code;
        int rows = 0;
        platform::DecimalSum amount;
    };

    int m_rows = 0;
    platform::DecimalSum m_batch;
    // The amount each vendor on the sheet holds now.
    QHash<QString, double> m_filled;
    std::vector<Vendor> m_missing;
    QHash<QString, std::size_t> m_missingAt;
    int m_missingRows = 0;
    platform::DecimalSum m_missingSum;
};

} // namespace sheet
