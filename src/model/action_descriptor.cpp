/*
 * Converts actions to and from "type:column", one table serving both directions so that a name
 * written is read back as the same type.
 */
#include "model/action_descriptor.h"

#include <array>
#include <utility>

namespace tabulon {

namespace {

// An ActionType without a row here gets an empty name, so encode would give ":column", which
// tryDecode refuses.
constexpr std::array<std::pair<ActionType, const char16_t *>, 4> kNames{{
    {ActionType::phoneCall, u"phoneCall"},
    {ActionType::email, u"email"},
    {ActionType::sms, u"sms"},
    {ActionType::mapAddress, u"mapAddress"},
}};

} // namespace

QString actionTypeName(ActionType type)
{
    for (const auto &[value, name] : kNames) {
        if (value == type)
            return QString::fromUtf16(name);
    }
    return {};
}

std::optional<ActionType> actionTypeFromName(QStringView name)
{
    for (const auto &[value, text] : kNames) {
        if (name == QStringView(text))
            return value;
    }
    return std::nullopt;
}

QString ActionDescriptor::encode() const
{
    // An empty column gives "sms:", which tryDecode refuses too.
    return actionTypeName(type) + QLatin1Char(':') + column;
}

std::optional<ActionDescriptor> ActionDescriptor::tryDecode(QStringView text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // "sms:a:b" has its first colon at 3 and yields the column "a:b".
    if (colon <= 0 || colon == text.size() - 1)
        return std::nullopt;
    const std::optional<ActionType> type = actionTypeFromName(text.left(colon));
    if (!type)
        return std::nullopt;
    return ActionDescriptor{*type, text.mid(colon + 1).toString()};
}

} // namespace tabulon
