#pragma once

// One candidate row of a reference field.

#include <QString>

namespace tabulon {

struct FormSuggestionItem {
    // The candidate row's primary key.
    QString id{};
    // Its reference label.
    QString label{};
    // The row's done column holds a valid value.
    bool done = false;

    bool operator==(const FormSuggestionItem &) const = default;
};

} // namespace tabulon
