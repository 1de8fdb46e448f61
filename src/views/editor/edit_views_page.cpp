/*
 * Builds the editors for the main views and for the sheets' form views, and merges what they hand
 * over into the structure as the store now has it. An editor's onChanged starts a save that pairs
 * the page's last known list with the edited one in a ListEdit. save() runs it through
 * saveMerged() and saveChange(), asks the user about conflicts, then puts the merged list back
 * into the page and its editor. A count of running saves and an event link save() to leave().
 * These coroutines hold the page by QPointer, since it may be deleted while they wait.
 */
#include "views/editor/edit_views_page.h"

#include "store/front/metadata_utils.h"
#include "l10n/app_localizations.h"
#include "widgets/page_factories.h"
#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "widgets/settings_widgets.h"
#include "store/front/front_store.h"
#include "ui_kit/confirm_dialog.h"
#include "ui_kit/line_icons.h"
#include "ui_kit/theme.h"
#include "views/editor/toggle_frame.h"
#include "views/editor/views_editor.h"
#include "views/editor/views_merge.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tabulon {

namespace {

QLabel *makeBoldHeading(const QString &text, const char *name, QWidget *parent)
{
    auto *heading = new QLabel(text, parent);
    heading->setObjectName(QLatin1String(name));
    QFont font = heading->font();
    font.setBold(true);
    font.setPixelSize(16);
    heading->setFont(font);
    return heading;
}

// A save the user declined over another client's changes: its message is the page's own.
struct NotSavedOverOthers : std::exception {
    // save() picks the banner's message by the exception's type; this text is not what the user
    // reads.
    const char *what() const noexcept override { return "not saved over another client's views"; }
};

// Form views of a sheet another client deleted meanwhile: nothing to write them into.
struct SheetGoneElsewhere : std::exception {
    const char *what() const noexcept override { return "the sheet of these form views no longer exists"; }
};

QString notSavedMessage()
{
    return tr2("Not saved: these views were changed meanwhile elsewhere. Reopen this page to see them.",
               "Non enregistré : ces vues ont été modifiées entre-temps ailleurs. Rouvrez cette page pour les voir.");
}

QString sheetGoneMessage()
{
    return tr2("Not saved: this sheet was deleted elsewhere. Reopen this page to see the sheets as they are.",
               "Non enregistré : cette feuille a été supprimée ailleurs. Rouvrez cette page pour voir les feuilles "
               "telles qu'elles sont.");
}

// Saves the structure that `change` makes of the one read; once more, from a new refresh, when
// another client saved the structure between this save's refresh and its write: the change is
// made again of the structure as it then stands.
QCoro::Task<> saveChange(std::shared_ptr<FrontStore> store,
                         std::function<std::optional<MetaDatas>(MetaDatas metadata)> change)
{
    // C++ allows no co_await inside a catch block, so the handler only sets a flag and the second
    // attempt runs after it.
    bool stale = false;
    try {
        co_await MetadataUtils::editStructure(store, change);
    } catch (const StaleDataException &) {
        stale = true;
    }
    // There is one retry only: a StaleDataException from this attempt goes to the caller like any
    // other failure. Since `change` may run twice, it must not carry results over from its first
    // run.
    if (stale)
        co_await MetadataUtils::editStructure(store, change);
}

// A sheet's section: a header with the sheet's label and its count of views that opens and
// closes the content, made when first opened.
class ViewsSection : public QFrame {
public:
    // `makeContent` is stored, not called, so the page builds editors only for the sheets the user
    // opens.
    ViewsSection(const QString &sheetName, const QString &title, const QString &subtitle,
                 std::function<QWidget *()> makeContent, QWidget *parent)
        : QFrame(parent)
        , m_makeContent(std::move(makeContent))
    {
        setObjectName(QStringLiteral("formViewsSection"));
        setProperty("sheetName", sheetName);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        m_header = new ToggleFrame([this] { setOpen(!m_open); }, this);
        m_header->setObjectName(QStringLiteral("formViewsSectionHeader"));
        auto *row = new QHBoxLayout(m_header);
        row->setContentsMargins(8, 8, 8, 8);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *titleLabel = new QLabel(title, m_header);
        titleLabel->setObjectName(QStringLiteral("formViewsSectionTitle"));
        // The label comes from the spreadsheet; left to guess the format, QLabel could render one
        // that holds HTML tags as markup.
        titleLabel->setTextFormat(Qt::PlainText);
        QFont font = titleLabel->font();
        font.setWeight(QFont::Medium);
        titleLabel->setFont(font);
        texts->addWidget(titleLabel);
        m_subtitle = new QLabel(subtitle, m_header);
        m_subtitle->setObjectName(QStringLiteral("formViewsSectionSubtitle"));
        m_subtitle->setTextFormat(Qt::PlainText);
        texts->addWidget(m_subtitle);
        row->addLayout(texts, 1);
        m_chevron = new QLabel(m_header);
        row->addWidget(m_chevron);
        column->addWidget(m_header);

        m_content = new QWidget(this);
        m_content->setObjectName(QStringLiteral("formViewsSectionContent"));
        m_contentLayout = new QVBoxLayout(m_content);
        m_contentLayout->setContentsMargins(8, 8, 8, 16);
        m_content->hide();
        column->addWidget(m_content);
        showChevron();
    }

    // The page keeps this pointer to update the count after a save; the label still belongs to the
    // section's header.
    QLabel *subtitle() const { return m_subtitle; }

private:
    void setOpen(bool open)
    {
        m_open = open;
        // The exchange empties m_makeContent as it calls it, so the content is made once. Open,
        // close, open: the first opening makes the editor, the closing hides it, and the second
        // shows the same editor with its state kept.
        if (open && m_makeContent)
            m_contentLayout->addWidget(std::exchange(m_makeContent, {})());
        m_content->setVisible(open);
        showChevron();
    }
    void showChevron()
    {
        m_chevron->setPixmap(
            lineIcon(m_open ? line_icons::chevronDown : line_icons::chevronRight, QColor::fromRgba(material::grey600), 20));
    }

    std::function<QWidget *()> m_makeContent;
    bool m_open = false;
    ToggleFrame *m_header = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_chevron = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
};

} // namespace

EditViewsPage::EditViewsPage(MetaDatas metadata, std::shared_ptr<FrontStore> store, QWidget *parent)
    : Page(tr2("Views", "Vues"), parent)
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("editViewsPage"));
    // The copies are taken before `metadata` is moved into m_metadata below. They are the base
    // against which the first save is merged, and each successful save replaces the one it
    // concerns.
    for (const FormDescriptor &view : metadata.views)
        m_mainViews.append(view.clone());
    for (const auto &[name, sheet] : metadata.sheets) {
        QList<FormDescriptor> views;
        for (const FormDescriptor &view : sheet.formDescriptors)
            views.append(view.clone());
        m_formViews.insert({name, std::move(views)});
    }
    // The editors share this structure, which stays as it was at opening: saves update m_mainViews
    // and m_formViews, not this one.
    m_metadata = std::make_shared<const MetaDatas>(std::move(metadata));

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("viewsPageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("viewsPageContent"));
    // The sections' looks, once for all of them.
    setLook(content, Look::FormViewsSections);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    m_banner = new ErrorBanner(content);
    m_banner->addCloseButton([this] { setErrorMessage(std::nullopt); });
    column->addWidget(m_banner);

    column->addWidget(makeBoldHeading(tr2("Main views", "Vues principales"), "mainViewsHeading", content));
    ViewsEditor::Arguments main;
    main.views = m_mainViews;
    // Returning the task lets the editor wait for the save and learn of its failure.
    main.onChanged = [this](QList<FormDescriptor> views) { return saveMainViews(std::move(views)); };
    main.metadata = m_metadata;
    auto *mainEditor = new ViewsEditor(std::move(main), content);
    mainEditor->setObjectName(QStringLiteral("mainViewsEditor"));
    m_mainEditor = mainEditor;
    column->addWidget(mainEditor);

    column->addSpacing(24);
    column->addWidget(makeBoldHeading(tr2("Form views", "Vues de formulaire"), "formViewsHeading", content));
    // `metadata` has been moved from by now, so the sheets are read from m_metadata.
    for (const auto &[name, sheet] : m_metadata->sheets)
        column->addWidget(makeSection(name, sheet));
    // The stretch takes the spare height, so closed sections stay together at the top instead of
    // spreading out.
    column->addStretch(1);
    scroll->setWidget(content);
    setBody(scroll);
    // The page takes the keyboard where the navigator gives it: Alt+Left then reaches
    // the back action, and the arrows scroll.
    setFocusProxy(scroll);

    backHook = [this] { return leave(this); };
}

EditViewsPage::~EditViewsPage() = default;

void EditViewsPage::registerPageFactory()
{
    PageFactories::setViewsPage([](MetaDatas metadata, std::shared_ptr<FrontStore> store) -> Page * {
        return new EditViewsPage(std::move(metadata), std::move(store));
    });
}

// An unknown sheet gives an empty list, so callers cannot tell it from a sheet without form views.
QList<FormDescriptor> EditViewsPage::formViews(const QString &sheetName) const
{
    const auto found = m_formViews.find(sheetName);
    return found == m_formViews.end() ? QList<FormDescriptor>() : found->second;
}

// Only 1 takes the singular: 0 gives "0 views" and 1 gives "1 view".
QString EditViewsPage::countText(qsizetype count)
{
    // The same words in both languages.
    return QString::number(count) + (count == 1 ? QStringLiteral(" view") : QStringLiteral(" views"));
}

// The editor is made later, by the callback, which therefore captures the sheet name by value. The
// section has no parent yet; the page's layout gives it one.
QWidget *EditViewsPage::makeSection(const QString &sheetName, const SheetDescriptor &sheet)
{
    auto *section = new ViewsSection(sheetName, sheet.label.isEmpty() ? sheetName : sheet.label,
                                     countText(formViews(sheetName).size()),
                                     [this, sheetName] { return makeFormViewsEditor(sheetName); }, nullptr);
    m_subtitles.insert({sheetName, section->subtitle()});
    return section;
}

// Runs when the section first opens, so the editor starts from the list the page holds at that
// time. The QPointer kept in m_formEditors turns null if the editor is deleted, and a sheet whose
// section was not opened has no entry.
ViewsEditor *EditViewsPage::makeFormViewsEditor(const QString &sheetName)
{
    ViewsEditor::Arguments arguments;
    arguments.views = formViews(sheetName);
    arguments.onChanged = [this, sheetName](QList<FormDescriptor> views) {
        return saveFormViews(sheetName, std::move(views));
    };
    arguments.metadata = m_metadata;
    arguments.parentSheet = sheetName;
    auto *editor = new ViewsEditor(std::move(arguments));
    editor->setObjectName(QStringLiteral("formViewsEditor"));
    m_formEditors.insert_or_assign(sheetName, QPointer<ViewsEditor>(editor));
    return editor;
}

// The base tells this page's changes from another client's. A view that is in the base and in the
// store but not in `views` was removed here; one that is in the store but in neither list was
// added elsewhere.
QCoro::Task<> EditViewsPage::saveMainViews(QList<FormDescriptor> views)
{
    ListEdit edit;
    edit.base = m_mainViews;
    edit.mine = std::move(views);
    // Main views are part of any structure, so this reader always gives a list and such a save
    // cannot end in SheetGoneElsewhere.
    edit.read = [](const MetaDatas &metadata) { return std::optional<QList<FormDescriptor>>(metadata.views); };
    edit.replace = [](MetaDatas metadata, QList<FormDescriptor> views) {
        metadata.views = std::move(views);
        return metadata;
    };
    edit.saved = [](EditViewsPage &page, const QList<FormDescriptor> &views) {
        page.m_mainViews = views;
        // The saved list differs from the one the editor sent when the merge brought in views from
        // elsewhere. The comparison leaves an editor that already shows the right list
        // undisturbed.
        if (page.m_mainEditor && page.m_mainEditor->views() != views)
            page.m_mainEditor->showViews(views);
    };
    return save(this, std::move(edit));
}

QCoro::Task<> EditViewsPage::saveFormViews(QString sheetName, QList<FormDescriptor> views)
{
    ListEdit edit;
    edit.base = formViews(sheetName);
    edit.mine = std::move(views);
    // A missing sheet gives no list, which saveMerged() turns into SheetGoneElsewhere. A sheet
    // that exists without form views gives an empty list and is saved as usual.
    edit.read = [sheetName](const MetaDatas &metadata) -> std::optional<QList<FormDescriptor>> {
        const auto found = metadata.sheets.find(sheetName);
        if (found == metadata.sheets.end())
            return std::nullopt;
        return found->second.formDescriptors;
    };
    // The lookup goes unchecked because saveMerged() calls this only after `read` has found the
    // sheet in the same structure.
    edit.replace = [sheetName](MetaDatas metadata, QList<FormDescriptor> views) {
        auto found = metadata.sheets.find(sheetName);
        SheetReplacements replacements;
        replacements.newFormDescriptors = std::move(views);
        found.value() = found->second.clone(std::move(replacements));
        return metadata;
    };
    edit.saved = [sheetName](EditViewsPage &page, const QList<FormDescriptor> &views) {
        // The list kept here is the base of this sheet's next save, so it must be the merged one:
        // with the list as edited, views added elsewhere would look new again.
        page.m_formViews[sheetName] = views;
        if (const auto subtitle = page.m_subtitles.find(sheetName); subtitle != page.m_subtitles.end())
            subtitle->second->setText(countText(views.size()));
        // No editor exists while the section has not been opened; it will then start from the list
        // just stored.
        const auto editor = page.m_formEditors.find(sheetName);
        if (editor != page.m_formEditors.end() && editor->second && editor->second->views() != views)
            editor->second->showViews(views);
    };
    return save(this, std::move(edit));
}

// `change` may be copied and may run twice, so its results go through shared pointers: every copy
// writes to the same place, and after the await they hold the last run's outcome. When conflicts
// are returned nothing was written and `saved` must not be used; when none are, `saved` is the
// list that was written.
QCoro::Task<QStringList> EditViewsPage::saveMerged(std::shared_ptr<FrontStore> store, ListEdit edit, bool mineWins,
                                                   std::shared_ptr<QList<FormDescriptor>> saved)
{
    auto conflicts = std::make_shared<QStringList>();
    auto gone = std::make_shared<bool>(false);
    std::function<std::optional<MetaDatas>(MetaDatas)> change =
        [edit, mineWins, conflicts, gone, saved](MetaDatas metadata) -> std::optional<MetaDatas> {
        // What an earlier run found says nothing about the structure read now, so each run starts
        // with no conflicts.
        conflicts->clear();
        const std::optional<QList<FormDescriptor>> current = edit.read(metadata);
        // A sheet the structure no longer has: nothing is written.
        *gone = !current;
        if (!current)
            return std::nullopt;
        // Take a base of A and B, an edit of B here and a view C added elsewhere: the merge holds
        // the edited B and also C. If B was changed elsewhere too, it comes back as a conflict
        // when `mineWins` is false.
        ViewsMerge merge = mergeViewEdits(edit.base, edit.mine, *current, mineWins);
        if (!merge.conflicts.isEmpty()) {
            *conflicts = merge.conflicts;
            return std::nullopt;
        }
        *saved = merge.views;
        return edit.replace(std::move(metadata), std::move(merge.views));
    };
    co_await saveChange(std::move(store), std::move(change));
    // An exception, unlike an empty list of conflicts, keeps save() from taking this for a
    // success.
    if (*gone)
        throw SheetGoneElsewhere();
    co_return *conflicts;
}

QCoro::Task<bool> EditViewsPage::askOverConflicts(QPointer<EditViewsPage> self, QStringList conflicts)
{
    // The page may have been deleted while the first merge ran. With nobody to ask, the answer is
    // no and the other client's views stay.
    if (!self)
        co_return false;
    // Entries without a label cannot be named in the question. Conflicts of "" and "Tasks" ask
    // about “Tasks” alone; a single "" leaves no labels and brings up the question about the
    // order.
    QStringList labels;
    for (const QString &label : std::as_const(conflicts))
        if (!label.isEmpty())
            labels.append(QStringLiteral("\u201C") + label + QStringLiteral("\u201D"));
    ConfirmDialog::Config config;
    config.title = tr2("Views changed meanwhile", "Vues modifiées entre-temps");
    config.text = labels.isEmpty()
        ? tr2("These views were reordered elsewhere since this page opened. Save your order over it?",
              "Ces vues ont été réordonnées ailleurs depuis l'ouverture de cette page. Enregistrer votre ordre à la "
              "place ?")
        : tr2(QStringLiteral("These views were changed or removed elsewhere since this page opened: ")
                  + labels.join(QStringLiteral(", "))
                  + QStringLiteral(". Save your version? The views added elsewhere stay."),
              QStringLiteral("Ces vues ont été modifiées ou supprimées ailleurs depuis l'ouverture de cette page : ")
                  + labels.join(QStringLiteral(", "))
                  + QStringLiteral(". Enregistrer votre version ? Les vues ajoutées ailleurs sont conservées."));
    config.confirmText = tr2("Save mine", "Enregistrer la mienne");
    config.confirmColor = QColor::fromRgba(primaryColor);
    co_return co_await ConfirmDialog::ask(self, std::move(config));
}

// A QCoro task starts running at the call, so the page still exists in the first lines, which use
// `self` unchecked. After the first co_await it may be gone, and its uses are tested again. The
// store is held by its own pointer so that a save can end without the page.
QCoro::Task<> EditViewsPage::save(QPointer<EditViewsPage> self, ListEdit edit)
{
    const std::shared_ptr<FrontStore> store = self->m_store;
    // The first of several overlapping saves sets up a new event, because one that has already
    // fired would not hold leave() back. With two saves the count goes 1, 2, 1, 0 and the event
    // fires once, at 0.
    if (self->m_savesRunning++ == 0)
        self->m_savesEnded = OneShotEvent();
    self->setErrorMessage(std::nullopt);
    auto saved = std::make_shared<QList<FormDescriptor>>();
    // The failure is kept until the banner and the count of saves are up to date, then rethrown at
    // the end.
    std::exception_ptr failure;
    try {
        const QStringList conflicts = co_await saveMerged(store, edit, false, saved);
        // Both edits touched the same views: the user decides; "Save mine" merges again, from
        // the structure as it then stands.
        if (!conflicts.isEmpty()) {
            const bool mine = co_await askOverConflicts(self, conflicts);
            if (!mine)
                throw NotSavedOverOthers();
            // `edit` was copied into the first call, so base and edited list are still complete
            // here. `saved` is filled anew by this merge.
            co_await saveMerged(store, edit, true, saved);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QString message;
        // An exception_ptr cannot be examined directly; rethrowing it lets the handlers choose the
        // message by type. The two outcomes defined above have their own texts, and the rest go
        // through UserError.
        try {
            std::rethrow_exception(failure);
        } catch (const NotSavedOverOthers &) {
            message = notSavedMessage();
        } catch (const SheetGoneElsewhere &) {
            message = sheetGoneMessage();
        } catch (...) {
            message = UserError::getAndLogErrorMsg(failure);
        }
        if (self)
            self->setErrorMessage(message);
    } else if (self) {
        // The page takes over the merged list from `saved`, not the list the editor sent.
        edit.saved(*self, *saved);
        self->m_changed = true;
    }
    // This comes after the banner and m_changed are set, since leave() reads m_changed once the
    // count is 0. The page may close as a result, so nothing below uses `self`.
    if (self && --self->m_savesRunning == 0)
        self->m_savesEnded.fire();
    // The banner has told the user; this tells whoever awaits the save.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> EditViewsPage::leave(QPointer<EditViewsPage> self)
{
    // A save under way decides the result: the page closes once it has ended.
    while (self && self->m_savesRunning > 0) {
        // The copy lives in this coroutine, so the wait does not depend on the page's member. The
        // loop then tests again, as the page may be gone or another save may have begun.
        const OneShotEvent ended = self->m_savesEnded;
        co_await ended.wait();
    }
    if (self)
        self->finish(self->m_changed);
    // finish() has closed the page with its result; the plain close would give none.
    co_return false;
}

void EditViewsPage::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    m_banner->setMessage(m_errorMessage);
}

} // namespace tabulon
