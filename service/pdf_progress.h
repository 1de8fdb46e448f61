#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace tabulon::service {

// How far a rendering has come, as the renderer last said.
struct PdfProgress {
    std::uint64_t rowsDone = 0;
    std::uint64_t rowsTotal = 0;
    std::uint64_t pagesDone = 0;
};

// The progress of the reports being rendered, by user and sheet, so that a caller can ask how far
// its report has come while it waits for the PDF. Only the user who asked for a report sees its
// progress. Thread-safe.
class PdfProgressBoard {
public:
    struct Key {
        std::int64_t userId = 0;
        std::int64_t sheetId = 0;
        bool operator<(const Key &other) const
        {
            return std::tie(userId, sheetId) < std::tie(other.userId, other.sheetId);
        }
    };

    // A report's entry on the board for as long as it lives. A later report of the same user and
    // sheet takes the entry over: the one asked for last is the one the user waits for.
    class Entry {
    public:
        Entry() = default;
        Entry(Entry &&) noexcept = default;
        Entry &operator=(Entry &&) noexcept = default;
        ~Entry();
        void update(const PdfProgress &progress);

    private:
        friend class PdfProgressBoard;
        PdfProgressBoard *m_board = nullptr;
        Key m_key;
        std::shared_ptr<PdfProgress> m_slot;
    };

    Entry enter(Key key);
    std::optional<PdfProgress> find(const Key &key) const;

private:
    mutable std::mutex m_mutex;
    std::map<Key, std::shared_ptr<PdfProgress>> m_entries;
};

} // namespace tabulon::service
