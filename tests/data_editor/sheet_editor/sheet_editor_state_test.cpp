// The sheet editor's working state without any widget: the reference-constraint analysis over
// small spreadsheets (the schools example and its variations), the pair modes and leaf rules it
// writes, the change test and the result.

#include "data_editor/sheet_editor/sheet_editor_fixture.h"

#include "store/in_memory_reference_meta_source.h"
#include "store/reference_constraint_engine.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"
#include "support/utf8.h"

#include <gtest/gtest.h>

using namespace tabulon;
using namespace tabulon::test;

namespace {

using Rule = ReferenceConstraintException;


Rule pinRule(const QString &a, const QString &b, const QString &level)
{
    return Rule{RefExceptionKind::pinLevel, {a, b}, level, QString()};
}

Rule offRule(const QString &a, const QString &b)
{
    return Rule{RefExceptionKind::disablePair, {a, b}, std::nullopt, QString()};
}

Rule leaf(const QString &column)
{
    return Rule{RefExceptionKind::leaf, {column}, std::nullopt, QString()};
}

// The state over the sheet of the metadata, its first analysis run to its end.
std::unique_ptr<SheetEditorState> analysed(const MetaDatas &metadata, const QString &sheetName)
{
    auto state = std::make_unique<SheetEditorState>(metadata.sheets.at(sheetName), sheetName, metadata);
    runTask(state->_computeSectionState());
    EXPECT_TRUE(state->analysis().analysed);
    return state;
}

// Runs the analysis the last change started (in-memory sources complete at once).
void settleAnalysis(SheetEditorState &state)
{
    runTask(state._computeSectionState());
}

QStringList impactTexts(const SheetEditorState &state, const QString &column)
{
    QStringList texts;
    for (const RefImpact &impact : state.analysis().impacts.value(column))
        texts.append(impact.pairSheet + u'/' + impact.firstColumn + u'/' + impact.secondColumn + u'/' + impact.ancestor);
    return texts;
}

} // namespace

TEST(SheetEditorAnalysisTest, ResultsOffersClassesThenSchoolsAndItsModesWriteExactlyOneRule)
{
    const MetaDatas metadata = schoolsExample();
    auto state = analysed(metadata, kResults);
    const QString pair = SheetEditorState::_pairKey(qs("STUDENT"), qs("TEST"));

    EXPECT_EQ(state->analysis().sharedParents.value(pair), (QStringList{kClasses, kSchools}));
    EXPECT_TRUE(state->analysis().relevant);
    EXPECT_TRUE(state->analysis().backLinks.isEmpty());
    EXPECT_EQ(state->_pairMode(qs("STUDENT"), qs("TEST")), PairMode::automatic);
    // In Auto the engine constrains the pair at the nearest shared sheet; labels, not names.
    EXPECT_EQ(impactTexts(*state, qs("STUDENT")), QStringList{qs("Results/student/test/Classes")});
    EXPECT_EQ(impactTexts(*state, qs("TEST")), QStringList{qs("Results/student/test/Classes")});

    state->_setPairMode(qs("STUDENT"), qs("TEST"), PairMode::pin);
    EXPECT_EQ(state->exceptions(), (QList<Rule>{pinRule(qs("STUDENT"), qs("TEST"), kClasses)}));
    EXPECT_EQ(state->_pairMode(qs("TEST"), qs("STUDENT")), PairMode::pin);

    state->_setPairMode(qs("STUDENT"), qs("TEST"), PairMode::pin, kSchools);
    EXPECT_EQ(state->exceptions(), (QList<Rule>{pinRule(qs("STUDENT"), qs("TEST"), kSchools)}));
    EXPECT_EQ(state->_pinnedAncestor(qs("STUDENT"), qs("TEST")), kSchools);
    // The impacts follow the rules being edited, not the stored ones.
    settleAnalysis(*state);
    EXPECT_EQ(impactTexts(*state, qs("STUDENT")), QStringList{qs("Results/student/test/Schools")});
    EXPECT_EQ(state->analysis().sharedParents.value(pair), (QStringList{kClasses, kSchools}));

    state->_setPairMode(qs("STUDENT"), qs("TEST"), PairMode::off);
    EXPECT_EQ(state->exceptions(), (QList<Rule>{offRule(qs("STUDENT"), qs("TEST"))}));
    settleAnalysis(*state);
    EXPECT_TRUE(state->analysis().impacts.isEmpty());

    state->_setPairMode(qs("STUDENT"), qs("TEST"), PairMode::automatic);
    EXPECT_TRUE(state->exceptions().isEmpty());
}

TEST(SheetEditorAnalysisTest, StudentsHasNoPairButLiesOnTheSpineAndItsReferenceCarriesResultsConstraint)
{
    auto state = analysed(schoolsExample(), kStudents);
    EXPECT_TRUE(state->_referencePairs().isEmpty());
    EXPECT_TRUE(state->analysis().relevant);
    EXPECT_TRUE(state->showsReferenceConstraints());
    EXPECT_EQ(impactTexts(*state, qs("CLASS")), QStringList{qs("Results/student/test/Classes")});

    // Both the relevance and the spine test, asked directly over the rule-less engine.
    ReferenceConstraintEngine engine(std::make_shared<InMemoryReferenceMetaSource>(
        SheetEditorState::_metadataWithoutExceptions(state->metadatas())));
    EXPECT_TRUE(runTask(state->_isOnConstrainableSpine(engine)));
    EXPECT_TRUE(runTask(state->_isRelevant(engine)));

    // Schools is above everything but no pair of the spreadsheet can use it: Results' pair
    // refers to Students and Tests, which reach Schools; so it is on the spine too. A sheet that
    // nothing constrainable refers to is not.
    MetaDatas lonely = schoolsExample();
    lonely.sheets.insert({qs("NOTES"), sheetWith({key(), text(qs("BODY"), qs("body"))}, qs("Notes"))});
    auto notes = analysed(lonely, qs("NOTES"));
    EXPECT_FALSE(notes->analysis().relevant);
    EXPECT_FALSE(notes->showsReferenceConstraints());
}

TEST(SheetEditorAnalysisTest, AnOptionalReferenceLeadingBackIsABackLinkWhileTheUpwardOneStaysAnEdge)
{
    MetaDatas metadata = schoolsExample();
    addColumn(metadata, kClasses, reference(qs("DELEGATE"), qs("delegate"), kStudents));
    auto classes = analysed(metadata, kClasses);
    EXPECT_EQ(classes->analysis().backLinks, QSet<QString>{qs("DELEGATE")});
    EXPECT_EQ(classes->edgeColumns(), QStringList{qs("SCHOOL")});
    EXPECT_TRUE(classes->offeredPairs().isEmpty());
    // Through delegate, Tests now reaches Students: Results' pair gains it as a shared parent.
    auto results = analysed(metadata, kResults);
    EXPECT_TRUE(results->analysis().sharedParents.value(SheetEditorState::_pairKey(qs("STUDENT"), qs("TEST")))
                    .contains(kStudents));

    // Mandatory, the same reference is no back link.
    MetaDatas mandatory = schoolsExample();
    PersistentColumnDescriptor delegate = reference(qs("DELEGATE"), qs("delegate"), kStudents);
    delegate.mandatory = true;
    addColumn(mandatory, kClasses, delegate);
    EXPECT_TRUE(analysed(mandatory, kClasses)->analysis().backLinks.isEmpty());
}

TEST(SheetEditorAnalysisTest, EdgeCases)
{
    // Two references to one sheet that refers to nothing: relevant, an empty list of parents.
    {
        const MetaDatas metadata = metadataWith({
            {qs("PEOPLE"), sheetWith({key(), text(qs("NAME"), qs("name"))}, qs("People"))},
            {qs("MATCHES"), sheetWith({key(), reference(qs("HOME"), qs("home"), qs("PEOPLE")),
                                       reference(qs("AWAY"), qs("away"), qs("PEOPLE"))},
                                      qs("Matches"))},
        });
        auto state = analysed(metadata, qs("MATCHES"));
        EXPECT_TRUE(state->analysis().relevant);
        const QString pair = SheetEditorState::_pairKey(qs("HOME"), qs("AWAY"));
        ASSERT_TRUE(state->analysis().sharedParents.contains(pair));
        EXPECT_TRUE(state->analysis().sharedParents.value(pair).isEmpty());
        // Pin without any shared parent writes nothing: the pair reads auto.
        state->_setPairMode(qs("HOME"), qs("AWAY"), PairMode::pin);
        EXPECT_TRUE(state->exceptions().isEmpty());
        EXPECT_EQ(state->_pairMode(qs("HOME"), qs("AWAY")), PairMode::automatic);
    }
    // Before any analysis has completed, pin has no parent to take either.
    {
        const MetaDatas metadata = schoolsExample();
        SheetEditorState state(metadata.sheets.at(kResults), kResults, metadata);
        state._setPairMode(qs("STUDENT"), qs("TEST"), PairMode::pin);
        EXPECT_TRUE(state.exceptions().isEmpty());
    }
    // A reference to the edited sheet itself is never a back link.
    {
        const MetaDatas metadata = metadataWith({
            {qs("STAFF"), sheetWith({key(), reference(qs("MANAGER"), qs("manager"), qs("STAFF"))}, qs("Staff"))},
        });
        EXPECT_TRUE(analysed(metadata, qs("STAFF"))->analysis().backLinks.isEmpty());
    }
    // A pin whose level is no longer shared keeps its rule and reads pin.
    {
        MetaDatas metadata = schoolsExample();
        setRules(metadata, kResults, {pinRule(qs("STUDENT"), qs("TEST"), qs("GONE"))});
        auto state = analysed(metadata, kResults);
        EXPECT_EQ(state->_pairMode(qs("STUDENT"), qs("TEST")), PairMode::pin);
        EXPECT_EQ(state->_pinnedAncestor(qs("STUDENT"), qs("TEST")), qs("GONE"));
        EXPECT_EQ(state->exceptions(), (QList<Rule>{pinRule(qs("STUDENT"), qs("TEST"), qs("GONE"))}));
    }
    // A disablePair before a pinLevel of the same pair: off; any mode removes both.
    {
        MetaDatas metadata = schoolsExample();
        setRules(metadata, kResults,
                 {leaf(qs("OTHER")), offRule(qs("TEST"), qs("STUDENT")), pinRule(qs("STUDENT"), qs("TEST"), kSchools)});
        auto state = analysed(metadata, kResults);
        EXPECT_EQ(state->_pairMode(qs("STUDENT"), qs("TEST")), PairMode::off);
        EXPECT_EQ(state->_pinnedAncestor(qs("STUDENT"), qs("TEST")), kSchools);
        state->_setPairMode(qs("STUDENT"), qs("TEST"), PairMode::pin, kClasses);
        EXPECT_EQ(state->exceptions(), (QList<Rule>{leaf(qs("OTHER")), pinRule(qs("STUDENT"), qs("TEST"), kClasses)}));
    }
    // Rules of one or three columns never set a pair's mode, nor lose it.
    {
        MetaDatas metadata = schoolsExample();
        const QList<Rule> rules{Rule{RefExceptionKind::disablePair, {qs("STUDENT")}, std::nullopt, QString()},
                                Rule{RefExceptionKind::pinLevel, {qs("STUDENT"), qs("TEST"), qs("ID")}, kSchools, QString()}};
        setRules(metadata, kResults, rules);
        auto state = analysed(metadata, kResults);
        EXPECT_EQ(state->_pairMode(qs("STUDENT"), qs("TEST")), PairMode::automatic);
        EXPECT_EQ(state->_pinnedAncestor(qs("STUDENT"), qs("TEST")), std::nullopt);
        state->_setPairMode(qs("STUDENT"), qs("TEST"), PairMode::off);
        EXPECT_EQ(state->exceptions(), (QList<Rule>{rules[0], rules[1], offRule(qs("STUDENT"), qs("TEST"))}));
    }
    // Labels come from the metadata given, not from the label being typed; a missing entry falls
    // back to the name, an empty label does not.
    {
        MetaDatas metadata = schoolsExample();
        metadata.sheets.at(kSchools).label = QString();
        auto state = analysed(metadata, kResults);
        state->setLabel(qs("Renamed"));
        state->_setPairMode(qs("STUDENT"), qs("TEST"), PairMode::pin, kSchools);
        settleAnalysis(*state);
        EXPECT_EQ(impactTexts(*state, qs("STUDENT")), QStringList{qs("Results/student/test/")});
        EXPECT_EQ(state->_sheetLabel(qs("NOWHERE")), qs("NOWHERE"));
        EXPECT_EQ(state->_sheetLabel(kSchools), QString());
        EXPECT_EQ(state->_columnLabel(qs("NOCOLUMN")), qs("NOCOLUMN"));
    }
}

TEST(SheetEditorAnalysisTest, PairKeysJoinTheNamesInCodeUnitOrderWithANul)
{
    const QString nul(QChar(u'\0'));
    struct Case {
        QString first, second, key;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, the surrogates D83D DE00
    const QString fullWidth = QString::fromUtf8("\xEF\xBC\xA1"); // U+FF21
    const QList<Case> cases{
        {qs("b"), qs("a"), qs("a") + nul + qs("b")},
        {qs("a"), qs("b"), qs("a") + nul + qs("b")},
        {qs("a"), qs("Z"), qs("Z") + nul + qs("a")},
        {qs("ab"), qs("a"), qs("a") + nul + qs("ab")},
        // By code units the surrogates come first, though U+FF21 is the lower code point.
        {fullWidth, emoji, emoji + nul + fullWidth},
    };
    for (const Case &each : cases)
        EXPECT_EQ(SheetEditorState::_pairKey(each.first, each.second), each.key) << each.first.toStdString() << " " << each.second.toStdString();
    EXPECT_TRUE(SheetEditorState::_samePair({qs("b"), qs("a")}, qs("a"), qs("b")));
    EXPECT_FALSE(SheetEditorState::_samePair({qs("a"), qs("a")}, qs("a"), qs("b")));
}

TEST(SheetEditorAnalysisTest, TickingASecondEdgeToOneSheetMakesTheFirstALeafAndALeafsPairsAreNotOffered)
{
    const MetaDatas metadata = metadataWith({
        {qs("PEOPLE"), sheetWith({key(), text(qs("NAME"), qs("name"))}, qs("People"))},
        {qs("MATCHES"), sheetWith({key(), reference(qs("HOME"), qs("home"), qs("PEOPLE")),
                                   reference(qs("AWAY"), qs("away"), qs("PEOPLE"))},
                                  qs("Matches"))},
    });
    auto state = analysed(metadata, qs("MATCHES"));
    EXPECT_EQ(state->offeredPairs().size(), 1);
    EXPECT_FALSE(state->_isLeaf(qs("HOME")));

    state->_setLeaf(qs("AWAY"), false);
    EXPECT_EQ(state->exceptions(), QList<Rule>{leaf(qs("HOME"))});
    EXPECT_TRUE(state->_isLeaf(qs("HOME")));
    EXPECT_TRUE(state->offeredPairs().isEmpty());

    state->_setLeaf(qs("HOME"), false);
    EXPECT_EQ(state->exceptions(), QList<Rule>{leaf(qs("AWAY"))});
    state->_setLeaf(qs("AWAY"), false);
    EXPECT_EQ(state->exceptions(), QList<Rule>{leaf(qs("HOME"))});
    state->_setLeaf(qs("HOME"), true);
    EXPECT_EQ(state->exceptions(), (QList<Rule>{leaf(qs("HOME"))}));
}

// ---- Change tracking and the result ------------------------------------------------------------

TEST(SheetEditorChangesTest, LabelAndTitleColumns)
{
    const MetaDatas metadata = schoolsExample();
    SheetEditorState state(metadata.sheets.at(kResults), kResults, metadata);
    EXPECT_FALSE(state._hasChanges());
    EXPECT_TRUE(state.canSave());

    state.setLabel(qs("Results!"));
    EXPECT_TRUE(state._hasChanges());
    state.setLabel(qs("Results"));
    EXPECT_FALSE(state._hasChanges());
    state.setLabel(qs("Results "));
    EXPECT_TRUE(state._hasChanges());
    EXPECT_EQ(state.result().label, qs("Results"));
    state.setLabel(qs("   "));
    EXPECT_FALSE(state.canSave());
    state.setLabel(qs("Results"));

    const QStringList titles = state.selectedColumns();
    ASSERT_EQ(titles, (QStringList{qs("STUDENT"), qs("TEST")}));
    state._onColumnsChanged({qs("TEST")});
    state._onColumnsChanged({qs("STUDENT"), qs("TEST")});
    EXPECT_FALSE(state._hasChanges());
    state._onColumnsChanged({qs("TEST"), qs("STUDENT")});
    EXPECT_TRUE(state._hasChanges());
    state._onColumnsChanged({});
    EXPECT_FALSE(state.canSave());
}

TEST(SheetEditorChangesTest, RuleAndConstraintOrderIsNoChangeButColumnOrderInsideOneIs)
{
    MetaDatas metadata = schoolsExample();
    setRules(metadata, kResults, {leaf(qs("STUDENT")), offRule(qs("STUDENT"), qs("TEST"))});
    metadata.sheets.at(kResults).uniqueConstraints = {UniqueConstraint{{qs("STUDENT"), qs("TEST")}},
                                                      UniqueConstraint{{qs("TEST")}}};
    SheetEditorState state(metadata.sheets.at(kResults), kResults, metadata);

    // Exemptions: remove the leaf and add it back at the end.
    state._setLeaf(qs("STUDENT"), false);
    state._setLeaf(qs("STUDENT"), true);
    EXPECT_EQ(state.exceptions(), (QList<Rule>{offRule(qs("STUDENT"), qs("TEST")), leaf(qs("STUDENT"))}));
    EXPECT_FALSE(state._hasChanges());

    // Unique constraints: the first deleted, then added back after the other.
    state.removeUniqueConstraint(0);
    state.setPending(qs("TEST"), true);
    state.setPending(qs("STUDENT"), true);
    state._addUniqueConstraint();
    EXPECT_EQ(state.uniqueConstraints(),
              (QList<UniqueConstraint>{UniqueConstraint{{qs("TEST")}}, UniqueConstraint{{qs("STUDENT"), qs("TEST")}}}));
    EXPECT_FALSE(state._hasChanges());

    // The same columns in another order inside one constraint is a change.
    state.removeUniqueConstraint(1);
    MetaDatas reordered = metadata;
    reordered.sheets.at(kResults).uniqueConstraints = {UniqueConstraint{{qs("TEST"), qs("STUDENT")}},
                                                       UniqueConstraint{{qs("TEST")}}};
    SheetEditorState other(reordered.sheets.at(kResults), kResults, metadata);
    EXPECT_NE(SheetEditorState::_encodedUnique(other.uniqueConstraints()),
              SheetEditorState::_encodedUnique(metadata.sheets.at(kResults).uniqueConstraints));
    EXPECT_TRUE(state._hasChanges());
}

TEST(SheetEditorChangesTest, AddingTheSameSetInAnyOrderAddsNothingAndClearsTheTicks)
{
    const MetaDatas metadata = schoolsExample();
    SheetEditorState state(metadata.sheets.at(kResults), kResults, metadata);
    state.setPending(qs("TEST"), true);
    state.setPending(qs("STUDENT"), true);
    state._addUniqueConstraint();
    // Stored order, whatever the order of ticking.
    EXPECT_EQ(state.uniqueConstraints(), (QList<UniqueConstraint>{UniqueConstraint{{qs("STUDENT"), qs("TEST")}}}));
    EXPECT_TRUE(state.pendingUnique().isEmpty());
    state.setPending(qs("STUDENT"), true);
    state.setPending(qs("TEST"), true);
    state._addUniqueConstraint();
    EXPECT_EQ(state.uniqueConstraints().size(), 1);
    EXPECT_TRUE(state.pendingUnique().isEmpty());
    // Nothing ticked adds nothing.
    state._addUniqueConstraint();
    EXPECT_EQ(state.uniqueConstraints().size(), 1);
}

TEST(SheetEditorChangesTest, LinkableReferencesGiveColumnsOnlyWhenTheChoiceChanged)
{
    MetaDatas metadata = schoolsExample();
    metadata.sheets.at(kResults).columns.at(qs("TEST")).preventLinkExisting = true;
    SheetEditorState state(metadata.sheets.at(kResults), kResults, metadata);
    EXPECT_EQ(state.linkDisabled(), QSet<QString>{qs("TEST")});

    state.setLinkable(qs("STUDENT"), false);
    state.setLinkable(qs("STUDENT"), true);
    EXPECT_FALSE(state._hasChanges());
    EXPECT_EQ(state.result().columns, std::nullopt);

    state.setLinkable(qs("TEST"), true);
    EXPECT_TRUE(state._hasChanges());
    const std::optional<PersistentColumns> columns = state.result().columns;
    ASSERT_TRUE(columns.has_value());
    QStringList names;
    for (const auto &[name, column] : *columns)
        names.append(name);
    EXPECT_EQ(names, (QStringList{qs("ID"), qs("STUDENT"), qs("TEST"), qs("SCORE"), qs("TAKEN")}));
    EXPECT_FALSE(columns->at(qs("TEST")).preventLinkExisting);
    // Everything else as it was.
    EXPECT_EQ(columns->at(qs("SCORE")), metadata.sheets.at(kResults).columns.at(qs("SCORE")));
    EXPECT_EQ(columns->at(qs("STUDENT")), metadata.sheets.at(kResults).columns.at(qs("STUDENT")));
}

TEST(SheetEditorChangesTest, OpeningDropsWhatNamesMissingColumnsAndReadsAForeignDoneColumnAsNone)
{
    MetaDatas metadata = schoolsExample();
    SheetDescriptor &results = metadata.sheets.at(kResults);
    results.doneColumn = qs("SCORE"); // a number column
    results.formVirtualColumns = {qs("GONE"), qs("TOTAL")};
    results.actions = {ActionDescriptor{ActionType::email, qs("GONE")}, ActionDescriptor{ActionType::sms, qs("TOTAL")},
                       ActionDescriptor{ActionType::phoneCall, qs("ID")}};
    SheetEditorState state(results, kResults, metadata);
    EXPECT_EQ(state.doneColumn(), std::nullopt);
    EXPECT_EQ(state.selectedFormVirtualColumns(), QStringList{qs("TOTAL")});
    // The key is no action column.
    EXPECT_EQ(state.actions(), QList<ActionDescriptor>{(ActionDescriptor{ActionType::sms, qs("TOTAL")})});
    EXPECT_FALSE(state._hasChanges());
    const SheetEditorResult result = state.result();
    EXPECT_EQ(result.doneColumn, QString());
    EXPECT_EQ(result.formVirtualColumns, QStringList{qs("TOTAL")});
    EXPECT_EQ(result.actions.size(), 1);

    results.doneColumn = qs("TAKEN");
    SheetEditorState dated(results, kResults, metadata);
    EXPECT_EQ(dated.doneColumn(), qs("TAKEN"));
    dated.setDoneColumn(std::nullopt);
    EXPECT_TRUE(dated._hasChanges());
    EXPECT_EQ(dated.result().doneColumn, QString());
}

TEST(SheetEditorChangesTest, Actions)
{
    const MetaDatas metadata = schoolsExample();
    SheetEditorState state(metadata.sheets.at(kResults), kResults, metadata);
    EXPECT_TRUE(state.actions().isEmpty());
    state.addAction();
    EXPECT_EQ(state.actions(), QList<ActionDescriptor>{(ActionDescriptor{ActionType::phoneCall, qs("STUDENT")})});
    EXPECT_TRUE(state._hasChanges());
    state.setActionColumn(0, qs("SCORE"));
    state.setActionType(0, ActionType::email);
    EXPECT_EQ(state.actions()[0], (ActionDescriptor{ActionType::email, qs("SCORE")}));
    state.setActionType(0, ActionType::mapAddress);
    EXPECT_EQ(state.actions()[0].column, qs("SCORE"));
    state.setActionColumn(0, qs("TOTAL"));
    EXPECT_EQ(state.actions()[0].type, ActionType::mapAddress);

    state.setActionColumn(0, qs("STUDENT"));
    state.setActionType(0, ActionType::phoneCall);
    state.addAction();
    state.setActionType(1, ActionType::email);
    state.addAction();
    state.setActionType(2, ActionType::sms);
    // The first of three dropped below the last: slot 3.
    state.reorderAction(0, 3);
    EXPECT_EQ(state.actions()[0].type, ActionType::email);
    EXPECT_EQ(state.actions()[1].type, ActionType::sms);
    EXPECT_EQ(state.actions()[2].type, ActionType::phoneCall);
    // And the last moved to the top.
    state.reorderAction(2, 0);
    EXPECT_EQ(state.actions()[0].type, ActionType::phoneCall);

    state.addAction();
    state.addAction();
    EXPECT_EQ(state.actions().size(), 5);
    EXPECT_FALSE(state.canAddAction());
    state.addAction();
    EXPECT_EQ(state.actions().size(), 5);
    state.removeAction(4);
    EXPECT_TRUE(state.canAddAction());

    // Only a key column and no virtual column: nothing to act on.
    const MetaDatas bare = metadataWith({{qs("KEYS"), sheetWith({key()}, qs("Keys"))}});
    SheetEditorState keys(bare.sheets.at(qs("KEYS")), qs("KEYS"), bare);
    EXPECT_FALSE(keys.canAddAction());
}
