/*
 * Answers the reference engine's questions about sheets and cells from what the store has loaded.
 * The structure and each sheet's rows are fetched at the first question and then kept in the
 * object, so later questions read the same ones. Both the awaitable cell read and the immediate
 * path check go through one synchronous lookup, which is why neither of them suspends.
 */
#include "store/front/front_store_meta_source.h"

#include "model/sheet_datas.h"
#include "store/async/async_store.h"

namespace tabulon {

FrontStoreMetaSource::FrontStoreMetaSource(std::shared_ptr<AsyncStore> store)
    : m_store(std::move(store))
{
}

FrontStoreMetaSource::~FrontStoreMetaSource() = default;

QCoro::Task<std::shared_ptr<const SheetDescriptor>> FrontStoreMetaSource::descriptor(QString sheet)
{
    // The engine keeps what it derives from descriptors: answer from one structure throughout.
    if (!m_metadata)
        m_metadata = co_await m_store->waitForMetadatas();
    const SheetDescriptors &sheets = m_metadata->metaDatas.sheets;
    const auto found = sheets.find(sheet);
    if (found == sheets.end())
        co_return std::shared_ptr<const SheetDescriptor>();
    // Shares ownership of the whole structure while pointing at one descriptor inside it, so the
    // descriptor stays valid for as long as the caller holds it.
    co_return std::shared_ptr<const SheetDescriptor>(m_metadata, &found->second);
}

QCoro::Task<std::optional<QString>> FrontStoreMetaSource::field(QString sheet, QString key, QString column)
{
    const auto text = fieldNow(sheet, key, column);
    if (!text)
        co_return std::nullopt;
    co_return *text;
}

RowValues::TextRef FrontStoreMetaSource::fieldNow(const QString &sheet, const QString &key, const QString &column)
{
    auto rows = m_rows.find(sheet);
    if (rows == m_rows.end())
        rows = m_rows.insert(sheet, m_store->getSheetDatas(sheet));
    const RowValues *row = (*rows)->getDataByPrimaryKey(key);
    return row ? row->text(column) : nullptr;
}

bool FrontStoreMetaSource::matchesNow(const QList<ReferenceConstraint> &constraints, const QString &key)
{
    // As the engine follows a path: a missing or empty cell on the way reaches nothing.
    for (const ReferenceConstraint &constraint : constraints) {
        // Without steps the key itself is compared with the expected one; with two, the text found
        // by the first is the key looked up in the second's sheet.
        RowValues::TextRef reached(&key);
        for (const ConstraintStep &step : constraint.path) {
            reached = fieldNow(step.sheet, *reached, step.column);
            if (!reached || reached->isEmpty())
                return false;
        }
        if (*reached != constraint.expectedKey)
            return false;
    }
    return true;
}

} // namespace tabulon
