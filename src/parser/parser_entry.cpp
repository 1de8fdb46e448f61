#include "parser/parser_entry.h"

namespace tabulon {

namespace {

// Moves the levels that have entries of their own out of `entries`, so that destroying what is
// left recurses no deeper than one level.
void detachNestedLevels(ParserEntries &entries, std::vector<std::unique_ptr<ParserLevel>> &pending)
{
    for (ParserEntry &entry : entries) {
        auto *level = std::get_if<std::unique_ptr<ParserLevel>>(&entry);
        if (level && *level && !(*level)->entries.empty())
            pending.push_back(std::move(*level));
    }
}

} // namespace

ParserLevel::~ParserLevel()
{
    std::vector<std::unique_ptr<ParserLevel>> pending;
    detachNestedLevels(entries, pending);
    while (!pending.empty()) {
        std::unique_ptr<ParserLevel> level = std::move(pending.back());
        pending.pop_back();
        detachNestedLevels(level->entries, pending);
    }
}

} // namespace tabulon
