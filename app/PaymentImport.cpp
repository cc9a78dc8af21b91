/*
 * Tallies a payment import row by row and words the result for the clerk. Each row goes through
 * add, which counts it in the batch and then files it under the vendors filled or the vendors
 * missing from the sheet. The const methods only read those tallies, so they describe the rows
 * added so far.
 */
#include "PaymentImport.h"

using namespace platform;

namespace sheet {
namespace {

QString pnoShown(const QString& pno)
{
    return pno.trimmed().isEmpty() ? u"(空白)"_qs : pno;
}

// The vendors a message lists; the rest are counted.
constexpr std::size_t kVendorsListed = 10;

} // namespace

void PaymentImport::add(const QString& vendor, double amount, bool onSheet)
{
    ++m_rows;
    m_batch.add(amount);
    if (onSheet) {
        // Insert replaces the vendor's earlier amount: rows of 100 and then 50 leave 50 here,
        // while the batch total grows by 150.
        m_filled.insert(vendor, amount);
        return;
    }
    auto at = m_missingAt.constFind(vendor);
    if (at == m_missingAt.cend()) {
        // The index is taken before the push_back, so it is the new entry's position; unlike a
        // pointer, it stays valid when the vector reallocates.
        at = m_missingAt.insert(vendor, m_missing.size());
        m_missing.push_back({vendor, 0, {}});
    }
    Vendor& missing = m_missing[*at];
    ++missing.rows;
    missing.amount.add(amount);
    ++m_missingRows;
    m_missingSum.add(amount);
}

bool PaymentImport::needsTelling(const QString& pno) const
{
    return m_rows == 0 || !m_missing.empty() || pno.trimmed().isEmpty();
}

QString PaymentImport::note(const QString& pno) const
{
    // Tested first, since an empty batch also has no missing vendors and would otherwise read as a
    // clean import.
    if (m_rows == 0)
        return u"匯入 %1：沒有付款資料"_qs.arg(pnoShown(pno));
    if (!m_missing.empty())
        return u"匯入 %1：填入 %2 家，%3 家不在帳款上"_qs.arg(pnoShown(pno), QString::number(m_filled.size()),
                                                              QString::number(m_missing.size()));
    DecimalSum filled;
    for (const double amount : m_filled)
        filled.add(amount);
    return u"匯入 %1：填入 %2 家，共 %3"_qs.arg(pnoShown(pno), QString::number(m_filled.size()), filled.amountText());
}

QString PaymentImport::message(const QString& pno) const
{
    const bool blank = pno.trimmed().isEmpty();
    if (m_rows == 0)
        return blank ? u"付款單號是空白的，門市資料庫中也沒有付款單號空白的付款資料，帳款未變更。"
                       "請輸入付款單號，例如 P202405001。"_qs
                     : u"門市資料庫中沒有付款單號「%1」的付款資料，帳款未變更。請確認付款單號。"_qs.arg(pno);
    DecimalSum filled;
    for (const double amount : m_filled)
        filled.add(amount);
    QString text;
    if (blank)
        text = u"付款單號是空白的：匯入的是門市資料庫中付款單號空白的付款資料。\n\n"_qs;
    // One arg call with all the values substitutes in a single pass, so a "%2" inside the payment
    // number stays as text.
    text += u"付款單號 %1 的 %2 筆付款 (共 %3) 已填入 %4 家廠商的進貨金額，共 %5。"_qs.arg(
        pnoShown(pno), QString::number(m_rows), m_batch.amountText(), QString::number(m_filled.size()),
        filled.amountText());
    if (m_missing.empty())
        return text;
    text += u"\n\n下列 %1 家廠商不在帳款上，它們的 %2 筆付款未匯入，共 %3：\n"_qs.arg(
        QString::number(m_missing.size()), QString::number(m_missingRows), m_missingSum.amountText());
    const std::size_t listed = std::min(m_missing.size(), kVendorsListed);
    for (std::size_t i = 0; i < listed; ++i) {
        const Vendor& v = m_missing[i];
        text += u"\n%1    %2"_qs.arg(v.code, v.amount.amountText());
        if (v.rows > 1)
            text += u" (%1 筆)"_qs.arg(v.rows);
    }
    // With 12 missing vendors, the first 10 met are listed and this line reports the other 2.
    if (m_missing.size() > listed)
        text += u"\n… 另 %1 家"_qs.arg(m_missing.size() - listed);
    return text;
}

} // namespace sheet
