#include "store/in_memory_reference_meta_source.h"

namespace tabulon {

InMemoryReferenceMetaSource::InMemoryReferenceMetaSource(MetaDatas metaDatas)
    : m_metaDatas(std::make_shared<const MetaDatas>(std::move(metaDatas)))
{
}

QCoro::Task<std::shared_ptr<const SheetDescriptor>> InMemoryReferenceMetaSource::descriptor(QString sheet)
{
    const auto it = m_metaDatas->sheets.find(sheet);
    if (it == m_metaDatas->sheets.end())
        co_return std::shared_ptr<const SheetDescriptor>();
    // Shares the structure's ownership: the descriptor lives as long as anyone holds it.
    co_return std::shared_ptr<const SheetDescriptor>(m_metaDatas, &it->second);
}

QCoro::Task<std::optional<QString>> InMemoryReferenceMetaSource::field(QString, QString, QString)
{
    co_return std::nullopt;
}

} // namespace tabulon
