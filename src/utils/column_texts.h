#pragma once

// Equal cell texts read into one sheet share one string, column by column: a column of few
// distinct values (a status, a city, a date, an owner) then costs one string per value instead of
// one per cell, and every copy of the rows (the local copy, the cache's values) shares them. A
// column that proves mostly distinct (a key, a name) is soon left alone, so that it costs neither a
// lookup per cell nor a table.

#include <QSet>
#include <QString>

#include <vector>

namespace tabulon {

class ColumnTexts {
public:
    // An equal text met before in the column, or `text` itself (kept for the cells after).
    QString share(qsizetype column, const QString &text)
    {
        return shareMade(column, text, [&text] { return text; });
    }

    // share() for a reader that holds the text in a scratch string (`probe`) to look it up: `make`
    // gives the string of its own only for a text not met before, so a repeated text costs no
    // allocation.
    template <typename Make>
    QString shareMade(qsizetype column, const QString &probe, Make make)
    {
        if (column >= qsizetype(m_columns.size()))
            m_columns.resize(size_t(column) + 1);
        Column &seen = m_columns[size_t(column)];
        if (seen.off)
            return make();
        ++seen.cells;
        const auto found = seen.texts.constFind(probe);
        if (found != seen.texts.constEnd())
            return *found;
        QString text = make();
        // Mostly distinct so far, or too many values to be worth a table.
        if (seen.texts.size() >= kMaxDistinct
            || (seen.texts.size() >= kFirstLook && seen.texts.size() * 2 > seen.cells)) {
            seen.off = true;
            seen.texts = QSet<QString>();
            return text;
        }
        seen.texts.insert(text);
        return text;
    }

    // False once the column is left alone: its texts are then taken as they come.
    bool sharing(qsizetype column) const
    {
        return column >= qsizetype(m_columns.size()) || !m_columns[size_t(column)].off;
    }

    // The texts a column shares so far; none once it was left alone or never met.
    const QSet<QString> *sharedTexts(qsizetype column) const
    {
        if (column >= qsizetype(m_columns.size()) || m_columns[size_t(column)].off)
            return nullptr;
        return &m_columns[size_t(column)].texts;
    }
    qsizetype columns() const { return qsizetype(m_columns.size()); }

    static constexpr qsizetype kFirstLook = 1024;
    static constexpr qsizetype kMaxDistinct = 65536;

private:
    struct Column {
        QSet<QString> texts;
        qsizetype cells = 0;
        bool off = false;
    };
    std::vector<Column> m_columns;
};

} // namespace tabulon
