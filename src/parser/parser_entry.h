#pragma once

// The tree that the metadata grid reader builds before it interprets anything: properties (a key
// and a value) and levels (a key and the entries found inside it), in grid order.

#include <QString>

#include <memory>
#include <variant>
#include <vector>

namespace tabulon {

class ParserLevel;

// A row with a key and a value.
struct ParserProperty {
    QString key;
    QString value;
};

using ParserEntry = std::variant<ParserProperty, std::unique_ptr<ParserLevel>>;
using ParserEntries = std::vector<ParserEntry>;

// A row with a key and no value, and the rows that belong to it. A grid from elsewhere can nest
// levels as deep as its rows are wide, so a level takes its subtree apart without recursing.
class ParserLevel {
public:
    explicit ParserLevel(QString key) : key(std::move(key)) {}
    ~ParserLevel();
    ParserLevel(const ParserLevel &) = delete;
    ParserLevel &operator=(const ParserLevel &) = delete;

    QString key;
    ParserEntries entries;
};

// The result of reading one row: its depth (-1 for a blank row) and the first row not yet consumed.
struct ParserContext {
    qsizetype depth = -1;
    qsizetype nextRow = 0;
};

// The entry as a property or a level; null when it is the other kind.
inline const ParserProperty *asProperty(const ParserEntry &entry)
{
    return std::get_if<ParserProperty>(&entry);
}

inline const ParserLevel *asLevel(const ParserEntry &entry)
{
    const auto *level = std::get_if<std::unique_ptr<ParserLevel>>(&entry);
    return level ? level->get() : nullptr;
}

} // namespace tabulon
