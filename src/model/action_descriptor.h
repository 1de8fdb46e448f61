#pragma once

// An action that a row offers on one of its columns (call, e-mail, text message, map), and the
// single-cell text form under which the metadata grid keeps it.

#include <QString>
#include <QStringView>

#include <optional>

namespace tabulon {

enum class ActionType { phoneCall, email, sms, mapAddress };

// "phoneCall", "email", "sms" or "mapAddress".
QString actionTypeName(ActionType type);
// The type of exactly that name (case-sensitive); none otherwise.
std::optional<ActionType> actionTypeFromName(QStringView name);

struct ActionDescriptor {
    ActionType type = ActionType::phoneCall;
    // The column holding the number, address or e-mail.
    QString column{};

    // The type's name, ":", the column name.
    QString encode() const;
    // None unless the text holds a ":" that is neither its first nor its last character and the
    // part before the first ":" names a type exactly; the rest, colons included, is the column.
    static std::optional<ActionDescriptor> tryDecode(QStringView text);

    // An independent copy.
    ActionDescriptor clone() const { return *this; }

    bool operator==(const ActionDescriptor &) const = default;
};

} // namespace tabulon
