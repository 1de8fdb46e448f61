#pragma once

// Runs a row's action (a call, an e-mail, a text message, a map search) on a column's value: the
// value becomes an address that another application opens. The lists' contact buttons and the
// record form's actions run them here; the actions editor and the record form show their names
// through labelFor. Stateless. Screens library (it shows snack bars).
//
//     const QString text = co_await ActionLauncher::resolveActionRawValue(action, virtualColumns, row);
//     co_await ActionLauncher::launch(action, this, text);

#include "model/action_descriptor.h"
#include "model/context.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tabulon {

class AppLocalizations;
class FrontStore;
class VirtualColumnDescriptor;

// A row as an action reads it: a list's line or a record form's row.
struct ActionRow {
    Context context;
    QString sheetName;
    std::shared_ptr<FrontStore> store;
    // The row's primary key; none for a row not saved yet, whose virtual columns give "".
    std::optional<QString> key;
    // A stored column's text as the row shows it.
    std::function<QString(const QString &column)> text;
    // The texts being edited, standing in for the stored ones when a virtual column is computed;
    // none when not given.
    std::function<OrderedMap<QString, QString>()> edits;
};

class ActionLauncher {
public:
    ActionLauncher() = delete;

    // How long the launch's snack bars show (scaled by the time factor).
    static constexpr std::chrono::seconds kMessageDuration{3};

    // The action's name for users: "Phone Call"/"Appel", "Email"/"E-mail", "SMS"/"SMS",
    // "Map (Address)"/"Carte (adresse)"; in the language of `localizations` (by default the one in
    // effect, English without one).
    static QString labelFor(ActionType type, const AppLocalizations *localizations);
    static QString labelFor(ActionType type);

    // The line icon (ui_kit/line_icons.h) that stands for the action wherever it is offered.
    static const char *iconFor(ActionType type);

    // The address of the action on the text, blanks trimmed from both ends; none when nothing is
    // left. tel:, mailto: and sms: take the text as their path, every character that a path may
    // not hold as it is (RFC 3986: "?", "#", "%", blanks, anything beyond ASCII…) percent-encoded
    // in UTF-8, so the text can add no query or fragment of its own. A map search is
    // https://<ServiceSettings::mapSearchHost()>/maps/search/?api=1&query=<the text form-encoded:
    // "+" for a blank, "%2B" for "+">.
    static std::optional<QUrl> buildUri(ActionType type, const QString &text);

    // Opens the action's address for the text in another application (SystemOpener). A text
    // without address shows "Column <column> is empty for this row"; an address that the system
    // does not open shows "Cannot launch action (<label>): no app available", unless `page` has
    // closed meanwhile; both neutral snack bars of 3 s on `page`'s window. Never fails.
    static QCoro::Task<> launch(ActionDescriptor action, QWidget *page, QString text);

    // The value of the virtual column for the row with that key, computed afresh over the sheet's
    // cached rows, each entry of `overrides` (column → text) replacing the row's value of that
    // column. "" when the sheet no longer has the key, when the evaluation gives nothing or an
    // error value, and on any failure (logged through UserError::getAndLogErrorMsg). Never fails.
    static QCoro::Task<QString> evaluateVirtualColumn(Context context, VirtualColumnDescriptor column,
                                                      QString primaryKey, QString sheetName,
                                                      std::shared_ptr<FrontStore> store,
                                                      OrderedMap<QString, QString> overrides = {});

    // The text an action acts on in the row: its column's value computed afresh when the column is
    // one of `virtualColumns` (evaluateVirtualColumn, over the row's edits), else its text as the
    // row shows it. Reads its arguments before it returns, nothing after: the row's owner may be
    // gone when the value comes. Never fails.
    static QCoro::Task<QString> resolveActionRawValue(
        const ActionDescriptor &action, const OrderedMap<QString, VirtualColumnDescriptor> &virtualColumns,
        const ActionRow &row);
};

} // namespace tabulon
