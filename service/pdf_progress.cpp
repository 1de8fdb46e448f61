/*
 * Shares the latest progress of running renderings between the thread that renders and those that
 * ask: an Entry and the map hold the same slot, written and copied under the board's mutex.
 */
#include "pdf_progress.h"

namespace tabulon::service {

PdfProgressBoard::Entry::~Entry()
{
    if (!m_board || !m_slot)
        return;
    const std::lock_guard lock(m_board->m_mutex);
    const auto found = m_board->m_entries.find(m_key);
    // The slot is compared, not just the key: an older report that ends must not remove its
    // successor's entry.
    if (found != m_board->m_entries.end() && found->second == m_slot)
        m_board->m_entries.erase(found);
}

void PdfProgressBoard::Entry::update(const PdfProgress &progress)
{
    if (!m_board || !m_slot)
        return;
    const std::lock_guard lock(m_board->m_mutex);
    *m_slot = progress;
}

PdfProgressBoard::Entry PdfProgressBoard::enter(Key key)
{
    Entry entry;
    entry.m_board = this;
    entry.m_slot = std::make_shared<PdfProgress>();
    entry.m_key = key;
    const std::lock_guard lock(m_mutex);
    m_entries.insert_or_assign(key, entry.m_slot);
    return entry;
}

std::optional<PdfProgress> PdfProgressBoard::find(const Key &key) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    return *found->second;
}

} // namespace tabulon::service
