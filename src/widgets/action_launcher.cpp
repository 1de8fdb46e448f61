/*
 * Turns a column's text into an address and hands it to the system to open. resolveActionRawValue
 * finds the text, either from the row or by evaluating a virtual column, and launch passes it to
 * buildUri and then to the opener. Escaping happens here, byte by byte over UTF-8, with one rule
 * for paths and another for the map query. The evaluating coroutine takes its arguments by value
 * because it outlives the call that started it, and its failures come back as an empty text, which
 * launch reports as an empty column.
 */
#include "widgets/action_launcher.h"

#include "filters/variables.h"
#include "l10n/app_localizations.h"
#include "model/sheet_datas.h"
#include "model/typed_value.h"
#include "model/user_error.h"
#include "store/back/impl/cloud/helper/service_settings.h"
#include "store/front/front_store.h"
#include "ui_kit/line_icons.h"
#include "utils/logger.h"
#include "ui_kit/snack_bar.h"
#include "ui_kit/system_opener.h"

#include <QPointer>
#include <QWidget>

namespace tabulon {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the high half of the byte first, then the low half: 0xC3 becomes "%C3".
void appendEscaped(QString &out, uchar byte)
{
    out.append(QLatin1Char('%'));
    out.append(QLatin1Char(kHex[byte >> 4]));
    out.append(QLatin1Char(kHex[byte & 0xF]));
}

bool isAsciiAlphaNumeric(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What a path may hold as it is (RFC 3986: unreserved, sub-delims, ":", "@" and "/"). "%" is not
// among them: a text's own "%41" is data, not an escape.
bool isPathCharacter(uchar c)
{
    return isAsciiAlphaNumeric(c) || QByteArrayView("-._~!$&'()*+,;=:@/").contains(char(c));
}

// Works on UTF-8 bytes, not characters, so a letter beyond ASCII gives several escapes: "é"
// becomes "%C3%A9", and "a b?" becomes "a%20b%3F".
QString encodePath(const QString &text)
{
    QString out;
    for (const uchar byte : text.toUtf8()) {
        if (isPathCharacter(byte))
            out.append(QLatin1Char(char(byte)));
        else
            appendEscaped(out, byte);
    }
    return out;
}

// As a form submission writes a value: "+" for a blank, letters, digits and "*-._" as they are,
// every other byte escaped ("+" included). QUrlQuery would write "%20" and keep "+".
QString encodeFormValue(const QString &text)
{
    QString out;
    for (const uchar byte : text.toUtf8()) {
        if (byte == ' ')
            out.append(QLatin1Char('+'));
        else if (isAsciiAlphaNumeric(byte) || QByteArrayView("*-._").contains(char(byte)))
            out.append(QLatin1Char(char(byte)));
        else
            appendEscaped(out, byte);
    }
    return out;
}

QString schemeOf(ActionType type)
{
    // There is no default label, so a compiler can warn about a new ActionType without a case. The
    // map case breaks out to the return below, which also serves a value outside the enumeration.
    switch (type) {
    case ActionType::phoneCall:
        return QStringLiteral("tel");
    case ActionType::email:
        return QStringLiteral("mailto");
    case ActionType::sms:
        return QStringLiteral("sms");
    case ActionType::mapAddress:
        break;
    }
    return QStringLiteral("https");
}

} // namespace

QString ActionLauncher::labelFor(ActionType type, const AppLocalizations *localizations)
{
    switch (type) {
    case ActionType::phoneCall:
        return tr2(QStringLiteral("Phone Call"), QStringLiteral("Appel"), localizations);
    case ActionType::email:
        return tr2(QStringLiteral("Email"), QStringLiteral("E-mail"), localizations);
    case ActionType::sms:
        return QStringLiteral("SMS");
    case ActionType::mapAddress:
        break;
    }
    return tr2(QStringLiteral("Map (Address)"), QStringLiteral("Carte (adresse)"), localizations);
}

QString ActionLauncher::labelFor(ActionType type)
{
    return labelFor(type, AppLocalizations::of());
}

const char *ActionLauncher::iconFor(ActionType type)
{
    switch (type) {
    case ActionType::phoneCall:
        return line_icons::phone;
    case ActionType::email:
        return line_icons::mail;
    case ActionType::sms:
        return line_icons::chat;
    case ActionType::mapAddress:
        break;
    }
    return line_icons::place;
}

std::optional<QUrl> ActionLauncher::buildUri(ActionType type, const QString &text)
{
    const QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    // The text is already encoded, so strict mode parses it without the repairs that tolerant mode
    // makes. For a phone call, " +33 1 " is trimmed and gives "tel:+33%201".
    if (type != ActionType::mapAddress)
        return QUrl(schemeOf(type) + QLatin1Char(':') + encodePath(value), QUrl::StrictMode);
    QUrl address;
    address.setScheme(schemeOf(type));
    address.setHost(ServiceSettings::mapSearchHost());
    address.setPath(QStringLiteral("/maps/search/"));
    // Strict here too, since the value arrives form-encoded: "Rue 5+6" goes in as "Rue+5%2B6",
    // which keeps the blank and the typed plus apart.
    address.setQuery(QStringLiteral("api=1&query=") + encodeFormValue(value), QUrl::StrictMode);
    return address;
}

QCoro::Task<> ActionLauncher::launch(ActionDescriptor action, QWidget *page, QString text)
{
    const QPointer<QWidget> alive(page);
    const std::optional<QUrl> address = buildUri(action.type, text);
    if (!address) {
        // The page is used without looking at the guard because nothing has suspended or run
        // elsewhere since the call began.
        SnackBar::show(page,
                       tr2(QStringLiteral("Column ") + action.column + QStringLiteral(" is empty for this row"),
                           QStringLiteral("La colonne ") + action.column + QStringLiteral(" est vide pour cette ligne")),
                       SnackBar::Kind::neutral, kMessageDuration);
        co_return;
    }
    // The order matters: the guard is read after openUrl returns, since the page may be destroyed
    // while that call runs. A dead page ends the launch silently.
    if (SystemOpener::instance().openUrl(*address) || !alive)
        co_return;
    const QString label = labelFor(action.type);
    SnackBar::show(page,
                   tr2(QStringLiteral("Cannot launch action (") + label + QStringLiteral("): no app available"),
                       QStringLiteral("Impossible de lancer l'action (") + label
                           + QStringLiteral(") : aucune application disponible")),
                   SnackBar::Kind::neutral, kMessageDuration);
}

// The parameters are copies held in the coroutine's frame, so they stay valid across the
// suspension below even if the caller's row is gone.
QCoro::Task<QString> ActionLauncher::evaluateVirtualColumn(Context context, VirtualColumnDescriptor column,
                                                           QString primaryKey, QString sheetName,
                                                           std::shared_ptr<FrontStore> store,
                                                           OrderedMap<QString, QString> overrides)
{
    try {
        const std::shared_ptr<SheetDatas> datas = co_await store->getDatas(sheetName);
        // Looked up after the wait, in the very rows just received, so the index and the data
        // belong together.
        const std::optional<int> index = datas->getIndiceByPrimaryKey(primaryKey);
        if (!index)
            co_return QString();
        // The row's values go in first and the overrides second; the other way round, the stored
        // values would replace the texts being edited.
        Variables variables = store->prepareVariables(datas, sheetName, *index);
        for (const auto &[name, text] : overrides)
            variables.setText(name, text);
        const TypedValue value = store->evalExpression(column.expression, variables, context);
        if (value.isError()) {
            // Not a value to act on: the error's own text would become the address.
            Logger::error(QStringLiteral("The column ") + column.name + QStringLiteral(" gives an error for the row ")
                          + primaryKey + QStringLiteral(": ") + value.toString());
            co_return QString();
        }
        co_return value.isNothing() ? QString() : value.toString();
    } catch (...) {
        // Catches whatever is thrown, from loading the rows to evaluating, so a caller awaiting
        // the task gets "" and no exception.
        UserError::getAndLogErrorMsg(std::current_exception());
    }
    co_return QString();
}

namespace {

// Wraps a text that is already known in a task, which lets resolveActionRawValue return one type
// on its immediate and its computed paths.
QCoro::Task<QString> readyText(QString text)
{
    co_return text;
}

} // namespace

// Deliberately a plain function and not a coroutine: it takes references, and reads them in full
// before returning. With a co_await or co_return in its body, those references would have to
// outlive the whole task.
QCoro::Task<QString> ActionLauncher::resolveActionRawValue(
    const ActionDescriptor &action, const OrderedMap<QString, VirtualColumnDescriptor> &virtualColumns,
    const ActionRow &row)
{
    const auto computed = virtualColumns.find(action.column);
    if (computed == virtualColumns.end())
        return readyText(row.text ? row.text(action.column) : QString());
    // A row without a key cannot be looked up among the sheet's rows, so its virtual columns give
    // "" without an evaluation.
    if (!row.key)
        return readyText(QString());
    // The edits are gathered now, during the call, and moved into the task as its own map; later
    // typing does not reach this evaluation.
    return evaluateVirtualColumn(row.context, computed->second, *row.key, row.sheetName, row.store,
                                 row.edits ? row.edits() : OrderedMap<QString, QString>());
}

} // namespace tabulon
