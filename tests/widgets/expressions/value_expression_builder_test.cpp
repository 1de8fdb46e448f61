/*
 * Tests how a column formula is built, from the plain functions up to the widget. The first tests
 * need no window: they compare the suggestions and relation paths computed from sheet
 * descriptions, and the path text that a list of dialog steps turns into. The later ones put a
 * builder in the fixture's window, type into its field or walk through the column dialog, and read
 * the resulting text, errors and change notifications. Both ways must give the same path syntax: #
 * before a sheet, a key in brackets when several relations join two sheets, and a dot before the
 * column.
 */
#include "widgets/expressions/value_expression_builder.h"

#include "widgets/expressions/expression_rules.h"
#include "widgets/expressions/value_column_dialog.h"
#include "expressions_fixture.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace tabulon;
using namespace tabulon::test;

namespace {

QStringList labels(const QList<AutocompleteSuggestion> &suggestions)
{
    QStringList result;
    for (const AutocompleteSuggestion &suggestion : suggestions)
        result.append(suggestion.label);
    return result;
}

// The suggestions that are paths ("#…"), in order.
QStringList paths(const QList<AutocompleteSuggestion> &suggestions)
{
    return labels(suggestions).filter(QRegularExpression(q("^#")));
}

// Leaves out own columns and functions, so the relation cases can list their paths alone.
QStringList suggestionsOf(const MetaDatas &metadatas, const char *sheet)
{
    return paths(ValueExpressionBuilder::buildSuggestions(metadatas, q(sheet), nullptr));
}

// ORDER with two references to CLIENT (CLIENT_ID, BILLED_TO).
MetaDatas twoReferences()
{
    // Two links between the same sheets make a bare #CLIENT ambiguous, so paths in either
    // direction must name the reference column, as in #CLIENT['BILLED_TO'].
    return metadataOf({
        {q("ORDER"), columnsSheet({storedColumn(q("PRICE"), column_type::number()),
                              storedColumn(q("CLIENT_ID"), {}, {}, q("CLIENT")),
                              storedColumn(q("BILLED_TO"), {}, {}, q("CLIENT"))})},
        {q("CLIENT"), columnsSheet({storedColumn(q("NAME"), column_type::string(), q("Name"))}, q("Clients"))},
    });
}

TEST(ValueSuggestionsTest, OwnColumnsThenPathsThenFunctions)
{
    const auto suggestions = ValueExpressionBuilder::buildSuggestions(ordersAndClients(), q("ORDER"), nullptr);
    // Own columns are expected in alphabetical order, although the fixture declares PRICE first
    // and CLIENT last. CLIENT and #CLIENT are separate entries: the first is the reference column
    // of ORDER, the second the sheet it leads to.
    QStringList expected = {q("CLIENT"), q("PRICE"), q("QUANTITY"), q("STATUS"), q("#CLIENT"), q("#CLIENT.CITY"),
                            q("#CLIENT.NAME")};
    expected += allValueFunctions();
    EXPECT_EQ(labels(suggestions), expected);
    EXPECT_EQ(suggestions[1].description, q("Price"));
    EXPECT_EQ(suggestions[4].description, q("Clients"));
    EXPECT_EQ(suggestions[5].description, q("Clients - City"));
    // A path is inserted exactly as it is shown, while a function shown as SUM is inserted with
    // its parentheses.
    EXPECT_EQ(suggestions[5].insertText, q("#CLIENT.CITY"));
    EXPECT_EQ(suggestions[5].type, SuggestionType::column);
    // Functions start at index 7, after 4 own columns and 3 paths. Adding a column or a path to
    // the fixture shifts this offset and the fixed indexes above.
    const AutocompleteSuggestion &sum = suggestions[7 + int(allValueFunctions().indexOf(q("SUM")))];
    EXPECT_EQ(sum.insertText, q("SUM()"));
    EXPECT_EQ(sum.type, SuggestionType::function);
    EXPECT_EQ(sum.description, q("Sum of values"));
}

TEST(ValueSuggestionsTest, RelationWalk)
{
    // Builds sheets S0 to S(length-1), each with a column V and, except for the last, a reference
    // NEXT to the following sheet. For example, chain(3) gives S0 to S1 to S2, where S2 has V
    // alone.
    const auto chain = [](int length) {
        MetaDatas metadatas;
        for (int i = 0; i < length; ++i) {
            SheetDescriptor sheet = columnsSheet({storedColumn(q("V"))});
            if (i + 1 < length) {
                const auto next = QStringLiteral("S%1").arg(i + 1);
                sheet.columns.insert({q("NEXT"), storedColumn(q("NEXT"), {}, {}, next)});
            }
            metadatas.sheets.insert({QStringLiteral("S%1").arg(i), sheet});
        }
        return metadatas;
    };
    // A and B refer to each other, so two relations join them and the paths from A need a key,
    // TO_A or TO_B, even though each sheet holds a single reference.
    const MetaDatas cycle = metadataOf({
        {q("A"), columnsSheet({storedColumn(q("TO_B"), {}, {}, q("B"))})},
        {q("B"), columnsSheet({storedColumn(q("TO_A"), {}, {}, q("A"))})},
    });
    // CLIENT holds no reference itself, so ORDER can be found from it only by following the link
    // backwards. GHOST_LINK refers to a sheet that is not in the set.
    const MetaDatas incoming = metadataOf({
        {q("CLIENT"), columnsSheet({storedColumn(q("NAME"))})},
        {q("ORDER"), columnsSheet({storedColumn(q("CLIENT"), {}, {}, q("CLIENT")), storedColumn(q("AMOUNT"))})},
        {q("GHOST_LINK"), columnsSheet({storedColumn(q("TO"), {}, {}, q("MISSING"))})},
    });
    const struct {
        const char *name;
        MetaDatas metadatas;
        const char *sheet;
        QStringList paths;
    } cases[] = {
        {"two references each need their key", twoReferences(), "ORDER",
         {q("#CLIENT['BILLED_TO']"), q("#CLIENT['BILLED_TO'].NAME"), q("#CLIENT['CLIENT_ID']"),
          q("#CLIENT['CLIENT_ID'].NAME")}},
        {"keys from the other side too", twoReferences(), "CLIENT",
         {q("#ORDER['BILLED_TO']"), q("#ORDER['BILLED_TO'].BILLED_TO"), q("#ORDER['BILLED_TO'].CLIENT_ID"),
          q("#ORDER['BILLED_TO'].PRICE"), q("#ORDER['CLIENT_ID']"), q("#ORDER['CLIENT_ID'].BILLED_TO"),
          q("#ORDER['CLIENT_ID'].CLIENT_ID"), q("#ORDER['CLIENT_ID'].PRICE")}},
        {"an incoming relation", incoming, "CLIENT", {q("#ORDER"), q("#ORDER.AMOUNT"), q("#ORDER.CLIENT")}},
        {"a reference to a missing sheet is skipped", incoming, "GHOST_LINK", {}},
        {"a chain stops five sheets away", chain(7), "S0",
         {q("#S1"), q("#S1#S2"), q("#S1#S2#S3"), q("#S1#S2#S3#S4"), q("#S1#S2#S3#S4#S5"), q("#S1#S2#S3#S4#S5.NEXT"),
          q("#S1#S2#S3#S4#S5.V"), q("#S1#S2#S3#S4.NEXT"), q("#S1#S2#S3#S4.V"), q("#S1#S2#S3.NEXT"), q("#S1#S2#S3.V"),
          q("#S1#S2.NEXT"), q("#S1#S2.V"), q("#S1.NEXT"), q("#S1.V")}},
        {"a cycle ends", cycle, "A",
         {q("#B['TO_A']"), q("#B['TO_A'].TO_A"), q("#B['TO_B']"), q("#B['TO_B'].TO_A")}},
    };
    // The whole list is compared, so order and absences count too. Deeper paths come before
    // columns because # sorts before the dot: #S1#S2 precedes #S1.NEXT. With chain(7) the walk
    // reaches S5 but not S6, and in these cases no path returns to a sheet it has already passed,
    // which is what ends the cycle after B.
    for (const auto &c : cases)
        EXPECT_EQ(suggestionsOf(c.metadatas, c.sheet), c.paths) << c.name;
}

TEST(ValueColumnStepsTest, ExpressionOfTheSteps)
{
    // The cases keep references to these two objects, so both must be named locals that outlive
    // the loop.
    const SheetRelations relations(twoReferences());
    const SheetRelations single(ordersAndClients());
    using S = ColumnStep;
    // The values of a ColumnStep are, in order, the sheet, the direction taken to reach it, the
    // linking column for an incoming relation, and the column chosen there. An outgoing link is
    // named by the previous step's chosen column instead: CLIENT_ID chosen on ORDER, then NAME on
    // CLIENT, gives #CLIENT['CLIENT_ID'].NAME. With a single relation the key is dropped, as in
    // #ORDER#CLIENT.CITY.
    const QString in = q("incoming");
    const QString out = q("outgoing");
    const struct {
        const char *name;
        const SheetRelations &relations;
        QList<ColumnStep> steps;
        const char *expression;
    } cases[] = {
        {"one column", single, {S{q("ORDER"), {}, {}, q("PRICE")}}, "PRICE"},
        {"nothing chosen", single, {S{q("ORDER")}}, ""},
        {"outgoing", single, {S{q("ORDER"), {}, {}, q("CLIENT")}, S{q("CLIENT"), out, {}, q("NAME")}}, "#CLIENT.NAME"},
        {"outgoing keyed", relations,
         {S{q("ORDER"), {}, {}, q("CLIENT_ID")}, S{q("CLIENT"), out, {}, q("NAME")}}, "#CLIENT['CLIENT_ID'].NAME"},
        {"incoming keyed, no column", relations, {S{q("CLIENT")}, S{q("ORDER"), in, q("BILLED_TO"), {}}},
         "#ORDER['BILLED_TO']"},
        {"incoming then outgoing", single,
         {S{q("CLIENT")}, S{q("ORDER"), in, q("CLIENT"), q("CLIENT")}, S{q("CLIENT"), out, {}, q("CITY")}},
         "#ORDER#CLIENT.CITY"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ValueColumnDialog::expressionOf(c.steps, c.relations), q(c.expression)) << c.name;
}

// Adds to the window fixture what these tests share: placing a builder, opening its column dialog
// and reading the choices in it.
class ValueExpressionBuilderTest : public ExpressionWidgetTest {
protected:
    ValueExpressionBuilder *addBuilder(MetaDatas metadatas, const char *sheet, std::optional<QString> initial = {})
    {
        ValueExpressionBuilder::Arguments arguments;
        arguments.initialValue = std::move(initial);
        arguments.metadatas = std::move(metadatas);
        arguments.sheetName = q(sheet);
        // The callback captures the fixture. This holds because TearDown destroys the window, and
        // the builder with it, while the list of changes still exists.
        arguments.onChanged = [this](const QString &text) { changes.append(text); };
        auto *builder = new ValueExpressionBuilder(std::move(arguments), window.get());
        layout->addWidget(builder);
        layout->addStretch(1);
        return builder;
    }

    // Presses Column and gives its dialog.
    QDialog *openColumnDialog(ValueExpressionBuilder &builder)
    {
        // The click returns before the dialog is sure to be visible, so openDialog polls for it
        // and gives nullptr if it does not show up in time.
        QTest::mouseClick(find(builder, q("expressionAction_0")), Qt::LeftButton);
        return openDialog(q("valueColumnDialog"));
    }

    static QList<QComboBox *> choices(QDialog &dialog)
    {
        QList<QComboBox *> result;
        // A choice can still be a child of the dialog while hidden, so counting visible ones gives
        // the steps a person sees. The result is a snapshot: call this again after choosing an
        // entry.
        for (QComboBox *combo : dialog.findChildren<QComboBox *>(q("valueColumnChoice")))
            if (combo->isVisible())
                result.append(combo);
        return result;
    }

    static QStringList entries(const QComboBox &combo)
    {
        QStringList texts;
        // Headers are ordinary items that are disabled, so the mark is derived from the enabled
        // flag: a disabled Columns reads as "Columns (header)". They also take up an index, which
        // matters when reading item data by position.
        for (int i = 0; i < combo.count(); ++i)
            texts.append(combo.itemText(i) + (combo.model()->flags(combo.model()->index(i, 0)) & Qt::ItemIsEnabled
                                                  ? QString()
                                                  : q(" (header)")));
        return texts;
    }

    // Texts reported by the builder, oldest first.
    QStringList changes;
};

TEST_F(ValueExpressionBuilderTest, TheListOffersPathsAsTheyAreTypedAndAppliesThem)
{
    auto *builder = addBuilder(ordersAndClients(), "ORDER");
    showWindow();
    // Waits for the builder to report itself validated, so that typing starts from a settled
    // state.
    ASSERT_TRUE(runUntil([&] { return builder->isValidated(); }));
    type(*builder->field(), q("PRICE * #"));
    // Matching uses the piece being typed, here the # after the operator, and not the whole text.
    EXPECT_EQ(builder->field()->shownSuggestionLabels(),
              (QStringList{q("#CLIENT"), q("#CLIENT.CITY"), q("#CLIENT.NAME")}));
    type(*builder->field(), q("CLIENT.N"));
    EXPECT_EQ(builder->field()->shownSuggestionLabels(), QStringList{q("#CLIENT.NAME")});
    type(*builder->field(), q("AME"));
    // Once the typed piece equals the full path #CLIENT.NAME, nothing is left to complete and the
    // list closes.
    EXPECT_FALSE(builder->field()->isSuggestionListOpen());
    builder->field()->textBox()->clear();
    // The lower case c must match CLIENT, and the opening parenthesis must start a new piece.
    type(*builder->field(), q("SUM(#c"));
    EXPECT_EQ(builder->field()->shownSuggestionLabels(),
              (QStringList{q("#CLIENT"), q("#CLIENT.CITY"), q("#CLIENT.NAME")}));
    clickSuggestion(q("#CLIENT.CITY"));
    // The chosen path replaces the typed #c instead of following it. The parenthesis stays open,
    // hence the syntax error until it is typed.
    EXPECT_EQ(builder->field()->text(), q("SUM(#CLIENT.CITY"));
    EXPECT_EQ(builder->errors(), QStringList{q("Incomplete or invalid syntax")});
    type(*builder->field(), q(")"));
    EXPECT_EQ(builder->field()->text(), q("SUM(#CLIENT.CITY)"));
    EXPECT_EQ(changes.back(), q("SUM(#CLIENT.CITY)"));
}

TEST_F(ValueExpressionBuilderTest, ScreenshotOfTheSuggestionList)
{
    for (const char *language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        // Replacing the window destroys the previous one with its layout and builder. The layout
        // pointer must therefore be set again before addBuilder uses it. The language is chosen
        // first so that the new widgets are built with it.
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        layout = new QVBoxLayout(window.get());
        auto *builder = addBuilder(ordersAndClients(), "ORDER");
        showWindow();
        ASSERT_TRUE(runUntil([&] { return builder->isValidated(); }));
        type(*builder->field(), q("PRICE * "));
        ASSERT_TRUE(builder->field()->isSuggestionListOpen());
        // An empty result means that no picture was saved. The suffix gives the French picture its
        // own name.
        EXPECT_FALSE(saveScreenshot(window.get(), q("expression-field-suggestions") + (language == std::string("fr") ? q("-fr") : QString())).isEmpty());
    }
}

TEST_F(ValueExpressionBuilderTest, TheColumnDialogWalksToAColumnAcrossSheets)
{
    auto *builder = addBuilder(ordersAndClients(), "ORDER", q("2 * "));
    showWindow();
    QDialog *dialog = openColumnDialog(*builder);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), q("Column"));
    auto *insert = find<QPushButton>(*dialog, q("valueColumnInsert"));
    EXPECT_FALSE(insert->isEnabled());
    QList<QComboBox *> steps = choices(*dialog);
    // The dialog starts with a single choice for the sheet being edited, and nothing can be
    // inserted until something is picked.
    ASSERT_EQ(steps.size(), 1);
    // Labels first, in their order; the path or the key on the line under each.
    EXPECT_EQ(entries(*steps[0]), (QStringList{q("sheets (header)"), q("Clients"), q("Columns (header)"), q("Client"),
                                               q("Price"), q("Quantity"), q("Status")}));
    // Index 0 is the sheets header and index 2 the columns header, so 1 is the sheet Clients and 3
    // the column Client.
    EXPECT_EQ(steps[0]->itemData(1, Qt::ToolTipRole).toString(), q("# CLIENT"));
    EXPECT_EQ(steps[0]->itemData(3, Qt::ToolTipRole).toString(), q("CLIENT"));
    EXPECT_EQ(steps[0]->placeholderText(), q("Choose sheet/column"));

    chooseEntry(*steps[0], q("Clients"));
    steps = choices(*dialog);
    // Picking a sheet adds a choice for its content. The path to the sheet is already a usable
    // result, so Insert is enabled before a column is picked.
    ASSERT_EQ(steps.size(), 2);
    EXPECT_TRUE(insert->isEnabled());
    EXPECT_EQ(steps[0]->currentText(), q("Clients"));
    EXPECT_EQ(find<QLabel>(*dialog, q("valueColumnCaption"))->text(), q("Clients:"));
    // From CLIENT the dialog offers Orders again, through the incoming relation, whereas the
    // suggestion list for ORDER holds no path back to itself.
    EXPECT_EQ(entries(*steps[1]), (QStringList{q("sheets (header)"), q("Orders"), q("Columns (header)"), q("City"),
                                               q("Name")}));
    chooseEntry(*steps[1], q("Name"));
    auto *area = find<QScrollArea>(*dialog, q("valueColumnSteps"));
    EXPECT_TRUE(runUntil([&] { return area->verticalScrollBar()->value() == area->verticalScrollBar()->maximum(); }));
    QTest::mouseClick(insert, Qt::LeftButton);
    // The dialog's answer arrives after the click, so the text is polled. The path is added after
    // the initial "2 * ", which would be incomplete by itself.
    ASSERT_TRUE(runUntil([&] { return builder->field()->text() == q("2 * #CLIENT.NAME"); }));
    EXPECT_EQ(builder->errors(), QStringList{});
}

TEST_F(ValueExpressionBuilderTest, TheColumnDialogNamesTheReferenceFollowedWhenTwoLinkTheSheets)
{
    auto *builder = addBuilder(twoReferences(), "ORDER");
    showWindow();
    QDialog *dialog = openColumnDialog(*builder);
    ASSERT_NE(dialog, nullptr);
    // QList::value gives nullptr when there is no choice, which the next assertion reports, where
    // indexing would read out of bounds.
    QComboBox *first = choices(*dialog).value(0);
    ASSERT_NE(first, nullptr);
    // The sheet's label with the column followed (its name, having no label); the path under it.
    EXPECT_EQ(entries(*first).mid(0, 3),
              (QStringList{q("sheets (header)"), q("Clients (BILLED_TO)"), q("Clients (CLIENT_ID)")}));
    EXPECT_EQ(first->itemData(2, Qt::ToolTipRole).toString(), q("# CLIENT['CLIENT_ID']"));
    chooseEntry(*first, q("Clients (CLIENT_ID)"));
    chooseEntry(*choices(*dialog).value(1), q("Name"));
    QTest::mouseClick(find(*dialog, q("valueColumnInsert")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return builder->field()->text() == q("#CLIENT['CLIENT_ID'].NAME"); }));
}

TEST_F(ValueExpressionBuilderTest, ARelationWithoutAColumnGivesThePathAndAnotherChoiceDropsLaterSteps)
{
    auto *builder = addBuilder(ordersAndClients(), "CLIENT");
    showWindow();
    QDialog *dialog = openColumnDialog(*builder);
    ASSERT_NE(dialog, nullptr);
    chooseEntry(*choices(*dialog).value(0), q("Orders"));
    chooseEntry(*choices(*dialog).value(1), q("Clients"));
    // The walk goes from CLIENT to ORDER and back to CLIENT, one choice for each sheet.
    EXPECT_EQ(choices(*dialog).size(), 3);
    chooseEntry(*choices(*dialog).value(0), q("Name"));
    // A column ends the path, so picking Name in the first choice removes the two that followed.
    EXPECT_EQ(choices(*dialog).size(), 1);
    chooseEntry(*choices(*dialog).value(0), q("Orders"));
    ASSERT_EQ(choices(*dialog).size(), 2);
    QTest::mouseClick(find(*dialog, q("valueColumnInsert")), Qt::LeftButton);
    // The second choice was left untouched, so the result is the sheet alone, without a dot or
    // column.
    ASSERT_TRUE(runUntil([&] { return builder->field()->text() == q("#ORDER"); }));

    QDialog *again = openColumnDialog(*builder);
    ASSERT_NE(again, nullptr);
    // Reopening starts from a single choice and keeps nothing of the previous walk.
    EXPECT_EQ(choices(*again).size(), 1);
    // Picks something that could be inserted, so that the unchanged text shows Cancel discarding
    // it.
    chooseEntry(*choices(*again).value(0), q("Name"));
    QTest::mouseClick(find(*again, q("valueColumnCancel")), Qt::LeftButton);
    // An insertion would come with the dialog's answer.
    processPostedEvents();
    EXPECT_EQ(builder->field()->text(), q("#ORDER"));
}

TEST_F(ValueExpressionBuilderTest, TextsInFrench)
{
    // Set before the builder and dialog are created, so their texts are read in French from the
    // start.
    useLanguage("fr");
    auto *builder = addBuilder(ordersAndClients(), "ORDER");
    showWindow();
    EXPECT_EQ(find<QLabel>(*builder, q("expressionTitle"))->text(), q("Expression"));
    EXPECT_EQ(find<QLabel>(*builder, q("expressionHelp"))->text(),
              q("Entrez l'expression de calcul de la colonne (ex: PRICE * QUANTITY)"));
    // The example formula is the same in both languages; the help above it is translated.
    EXPECT_EQ(builder->field()->textBox()->placeholderText(), q("PRICE * QUANTITY"));
    QDialog *dialog = openColumnDialog(*builder);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), q("Colonne"));
    EXPECT_EQ(find<QPushButton>(*dialog, q("valueColumnInsert"))->text(), q("Insérer"));
    EXPECT_EQ(find<QPushButton>(*dialog, q("valueColumnCancel"))->text(), q("Annuler"));
    // The headers are translated, but Clients is a label from the sheet description and stays as
    // given.
    EXPECT_EQ(entries(*choices(*dialog).value(0)).mid(0, 3),
              (QStringList{q("Feuilles (header)"), q("Clients"), q("Colonnes (header)")}));
    EXPECT_EQ(choices(*dialog).value(0)->placeholderText(), q("Choisir feuille/colonne"));
    EXPECT_FALSE(saveScreenshot(dialog, q("value-column-dialog-fr")).isEmpty());
}

} // namespace
