#pragma once

// Parse trees by expression text. Virtual columns and joins parse texts of their own at every
// evaluation; the cache parses each text once per thread. A text that failed to parse fails again
// with the same error object. A tree is lent to one evaluation at a time: while a tree is in use
// (its aggregates hold their running state), a nested evaluation of the same text gets a tree
// parsed anew.

#include <QString>

#include <memory>

namespace tabulon {

class Expression;

class ExpressionCache {
public:
    // Texts kept per thread; past it the cache starts afresh.
    static constexpr int kCapacity = 512;

    // A cached text: its tree or its parse error. Internal.
    struct Entry;

    class Lease {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        ~Lease();

        Expression &tree() const { return *m_tree; }
        Expression *operator->() const { return m_tree.get(); }

    private:
        friend class ExpressionCache;
        Lease(std::shared_ptr<Entry> entry, std::shared_ptr<Expression> tree);

        std::shared_ptr<Entry> m_entry; // set while this lease holds the cached tree
        std::shared_ptr<Expression> m_tree;
    };

    // The tree of the text, lent until the lease ends. Fails with ParserException when the text
    // does not parse, and with FilterUnknownFunctionException as the parse does.
    static Lease acquire(const QString &text);

    // Texts held by this thread's cache.
    static int size();
    static void clear();
};

} // namespace tabulon
