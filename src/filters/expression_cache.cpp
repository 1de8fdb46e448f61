#include "filters/expression_cache.h"

#include "filters/expression.h"
#include "filters/filter_parser.h"

#include <QHash>

#include <exception>

namespace tabulon {

struct ExpressionCache::Entry {
    std::shared_ptr<Expression> tree;
    std::exception_ptr error;
    bool lent = false;
};

namespace {

using Entry = ExpressionCache::Entry;

// Trees hold lookup caches and running aggregate state: never shared between threads.
QHash<QString, std::shared_ptr<Entry>> &cache()
{
    thread_local QHash<QString, std::shared_ptr<Entry>> entries;
    return entries;
}

std::shared_ptr<Entry> parseEntry(const QString &text)
{
    auto entry = std::make_shared<Entry>();
    try {
        entry->tree = filterParser().parseOrThrow(text);
    } catch (...) {
        entry->error = std::current_exception();
    }
    return entry;
}

} // namespace

ExpressionCache::Lease::Lease(std::shared_ptr<Entry> entry, std::shared_ptr<Expression> tree)
    : m_entry(std::move(entry)), m_tree(std::move(tree))
{
    if (m_entry)
        m_entry->lent = true;
}

ExpressionCache::Lease::Lease(Lease &&other) noexcept
    : m_entry(std::move(other.m_entry)), m_tree(std::move(other.m_tree))
{
}

ExpressionCache::Lease::~Lease()
{
    if (m_entry)
        m_entry->lent = false;
}

ExpressionCache::Lease ExpressionCache::acquire(const QString &text)
{
    auto &entries = cache();
    std::shared_ptr<Entry> entry = entries.value(text);
    if (!entry) {
        if (entries.size() >= kCapacity)
            entries.clear();
        entry = parseEntry(text);
        entries.insert(text, entry);
    }
    if (entry->error)
        std::rethrow_exception(entry->error);
    if (entry->lent) {
        // The cached tree is being evaluated further up the stack: its aggregates' state is in
        // use, so this evaluation gets a tree of its own.
        return Lease(nullptr, filterParser().parseOrThrow(text));
    }
    return Lease(entry, entry->tree);
}

int ExpressionCache::size()
{
    return int(cache().size());
}

void ExpressionCache::clear()
{
    cache().clear();
}

} // namespace tabulon
