/*
 * Fills a formula field with suggestions and inserts paths picked in a dialog. The constructor
 * hands its settings to the base class, then refreshSuggestions builds the relations from the
 * metadata and gives the field a sorted list of own columns, paths and functions. A recursive walk
 * over the relations supplies the paths. The dialog opened by pickColumn walks the same shared
 * relations object, so that object must be set before the Column action can run. setArguments
 * repeats the refresh only when the metadata or the sheet changed.
 */
#include "widgets/expressions/value_expression_builder.h"

#include "widgets/expressions/expression_rules.h"
#include "widgets/expressions/expression_style.h"
#include "widgets/expressions/sheet_relations.h"
#include "widgets/expressions/value_column_dialog.h"
#include "l10n/app_localizations.h"
#include "utils/async.h"
#include "ui_kit/dialogs.h"

#include <algorithm>

namespace tabulon {

namespace {

// Paths go at most this many sheets away from the current one.
constexpr int kMaxVisited = 6;

// Walks the relations depth first: walk finds the neighbours of a sheet, hop writes the
// suggestions for one neighbour and calls walk again from there. Both members are references, so
// the relations and the output list must outlive the walk.
class RelationWalk {
public:
    RelationWalk(const SheetRelations &relations, QList<AutocompleteSuggestion> &out)
        : m_relations(relations), m_out(out)
    {
    }

    // Each branch gets its own copy of the visited sheets: a sheet reached along two branches is
    // offered under both paths, never twice along one.
    void walk(const QString &sheet, const QString &prefix, const QStringList &visited)
    {
        // The starting sheet counts as visited, so six entries mean five hops, as in "#A#B#C#D#E".
        // The last sheet still has its columns offered, because hop adds them before it calls
        // walk.
        if (visited.size() >= kMaxVisited)
            return;
        // Incoming side: sheets whose own reference columns point to this one. Each such column
        // makes a separate hop, so a source with two references here is walked twice.
        for (const auto &[source, columns] : m_relations.sheetsReferencing(sheet)) {
            if (visited.contains(source))
                continue;
            // The answer depends on the pair of sheets and not on the column, so one call serves
            // the whole inner loop.
            const bool needsKey = m_relations.relationNeedsKey(sheet, source);
            for (const QString &column : columns)
                hop(source, prefix, column, needsKey, visited);
        }
        for (const auto &[column, target] : m_relations.outgoingReferences(sheet)) {
            // A reference column can name a sheet that the metadata does not hold; such a target
            // is dropped. A column that refers to its own sheet is dropped too, since the current
            // sheet is already in visited.
            if (visited.contains(target) || !m_relations.hasSheet(target))
                continue;
            hop(target, prefix, column, m_relations.relationNeedsKey(sheet, target), visited);
        }
    }

private:
    void hop(const QString &sheet, const QString &prefix, const QString &column, bool needsKey,
             const QStringList &visited)
    {
        // With prefix "#ORDER", sheet "CLIENT", column "BILLED_TO" and needsKey true, the path
        // becomes "#ORDER#CLIENT['BILLED_TO']", and its columns follow as
        // "#ORDER#CLIENT['BILLED_TO'].CITY".
        QString path = prefix + QLatin1Char('#') + sheet;
        if (needsKey)
            path += QStringLiteral("['") + column + QStringLiteral("']");
        const QString label = m_relations.sheetLabel(sheet);
        add(path, label);
        const QString described = label + QStringLiteral(" - ");
        for (const auto &[name, columnLabel] : m_relations.columnsOf(sheet))
            add(path + QLatin1Char('.') + name, described + columnLabel);
        // The sheet is marked before the walk goes deeper, which stops a loop such as CLIENT to
        // ORDER and back to CLIENT.
        QStringList next = visited;
        next.append(sheet);
        walk(sheet, path, next);
    }

    void add(const QString &path, const QString &description)
    {
        m_out.append({path, path, SuggestionType::column, description});
    }

    const SheetRelations &m_relations;
    QList<AutocompleteSuggestion> &m_out;
};

// Own columns, then paths, then functions.
int groupOf(const AutocompleteSuggestion &suggestion)
{
    // The type is tested first because functions are recognised by it alone; the label only
    // separates the two kinds of column suggestion.
    if (suggestion.type == SuggestionType::function)
        return 2;
    return suggestion.label.startsWith(QLatin1Char('#')) ? 1 : 0;
}

} // namespace

ValueExpressionBuilder::ValueExpressionBuilder(Arguments arguments, QWidget *parent)
    : ExpressionBuilder(
          [&] {
              // This lambda runs before the base class is constructed, so it may only read the
              // arguments. The pointer to the builder is merely stored here and is used when the
              // action is pressed.
              Frame frame;
              frame.initialValue = arguments.initialValue;
              frame.title = QStringLiteral("Expression");
              frame.hintText = QStringLiteral("PRICE * QUANTITY");
              frame.helpText =
                  tr2(QStringLiteral("Enter the calculation expression for the column (e.g., PRICE * QUANTITY)"),
                      QStringLiteral("Entrez l'expression de calcul de la colonne (ex: PRICE * QUANTITY)"));
              frame.columnAction.icon = expression_style::tableSymbol;
              frame.columnAction.label = tr2(QStringLiteral("Column"), QStringLiteral("Colonne"));
              // The field that holds this action dies with the builder.
              frame.columnAction.onPressed = [self = this] { spawn(pickColumn(QPointer<ValueExpressionBuilder>(self))); };
              frame.functions = Functions::value;
              // The metadata and sheet name are moved out, so later code must read them through
              // metadatas() and sheetName().
              frame.metadatas = std::move(arguments.metadatas);
              frame.sheetName = std::move(arguments.sheetName);
              frame.onChanged = std::move(arguments.onChanged);
              return frame;
          }(),
          parent)
{
    setObjectName(QStringLiteral("valueExpressionBuilder"));
    refreshSuggestions();
}

ValueExpressionBuilder::~ValueExpressionBuilder() = default;

void ValueExpressionBuilder::setArguments(Arguments arguments)
{
    // The callback is replaced before the early return, so a new one takes effect even when the
    // metadata and sheet are unchanged.
    setOnChanged(std::move(arguments.onChanged));
    if (arguments.metadatas == metadatas() && arguments.sheetName == sheetName())
        return;
    // Must come before the refresh, which reads the metadata and sheet name back from the base
    // class.
    setSample(std::move(arguments.metadatas), std::move(arguments.sheetName));
    refreshSuggestions();
}

void ValueExpressionBuilder::refreshSuggestions()
{
    // A new object replaces the pointer instead of changing the old relations: a dialog that is
    // still open holds its own shared pointer and keeps walking the ones it started with.
    m_relations = std::make_shared<SheetRelations>(metadatas());
    field()->setSuggestions(buildSuggestions(*m_relations, sheetName(), AppLocalizations::of()));
}

QList<AutocompleteSuggestion> ValueExpressionBuilder::buildSuggestions(const MetaDatas &metadatas,
                                                                       const QString &sheetName,
                                                                       const AppLocalizations *localizations)
{
    return buildSuggestions(SheetRelations(metadatas), sheetName, localizations);
}

QList<AutocompleteSuggestion> ValueExpressionBuilder::buildSuggestions(const SheetRelations &relations,
                                                                       const QString &sheetName,
                                                                       const AppLocalizations *localizations)
{
    QList<AutocompleteSuggestion> suggestions;
    for (const auto &[name, label] : relations.columnsOf(sheetName))
        suggestions.append({name, name, SuggestionType::column, label});
    // The starting sheet is already visited, so no path leads back to it, and the empty prefix
    // makes each path begin with '#'.
    RelationWalk(relations, suggestions).walk(sheetName, QString(), {sheetName});
    suggestions += functionSuggestions(Functions::value, localizations);
    // The group outranks the label: "PRICE" comes before "#CLIENT.NAME", although '#' sorts before
    // letters. Within a group the comparison is case-sensitive, and equal labels keep the order in
    // which they were added.
    std::stable_sort(suggestions.begin(), suggestions.end(),
                     [](const AutocompleteSuggestion &a, const AutocompleteSuggestion &b) {
                         const int groupA = groupOf(a);
                         const int groupB = groupOf(b);
                         return groupA != groupB ? groupA < groupB : a.label < b.label;
                     });
    return suggestions;
}

// Static, with a guarded pointer passed by value, because the builder can be destroyed while the
// coroutine waits for the dialog.
QCoro::Task<> ValueExpressionBuilder::pickColumn(QPointer<ValueExpressionBuilder> builder)
{
    if (!builder)
        co_return;
    QPointer<ValueColumnDialog> dialog = new ValueColumnDialog(builder->m_relations, builder->sheetName(), builder->window());
    auto showing = showDialog(dialog.data());
    const int result = co_await std::move(showing);
    // The dialog is a child of the builder's window and is destroyed with it, in which case there
    // is no choice left to read.
    if (!dialog)
        co_return;
    const QString expression = dialog->expression();
    dialog->deleteLater();
    // The builder is checked again after the wait. A cancelled dialog or an empty walk leaves the
    // text as it was.
    if (builder && result == QDialog::Accepted && !expression.isEmpty())
        builder->field()->insertAtCursor(expression);
}

} // namespace tabulon
