/*
 * Builds a small workspace of linked sheets and puts real form pages over it, so that a test can
 * drive a page as a person would and read back what its fields show. The structure and the rows
 * are published first, the spreadsheet is opened next, and only then is a page pushed and waited
 * for. The lookup helpers work on a page whose form exists, so they belong after that wait.
 * Dialogs are found by polling, since they appear and vanish while events run.
 */
#pragma once

// The record form page over the open spreadsheet "Shop" of a local service: projects, people,
// tasks with a reference to each, a sheet with a column of every type, links between two
// projects and an unlabelled sheet of notes. Pages are pushed as the application pushes them, the
// real form pages registered for the openers; the fields are found by their column.

#include "widgets/files/file_form_field.h"
#include "forms/form_route.h"
#include "forms/my_custom_form.h"
#include "forms/my_custom_form_test_access.h"
#include "forms/my_custom_form_text_controller.h"
#include "widgets/reference/reference_dialog.h"
#include "widgets/reference/reference_text.h"
#include "support/scoped_user_locale.h"
#include "views/list_route_fixture.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTimeEdit>

namespace tabulon::test {

inline const QString kProjects = QStringLiteral("Projects");
inline const QString kPeople = QStringLiteral("People");
inline const QString kTasks = QStringLiteral("Tasks");
inline const QString kFields = QStringLiteral("Fields");
inline const QString kLinks = QStringLiteral("Links");

// The form views of a project, by index.
enum ProjectView { tasksOfProject, fieldsOfProject, linksOfProject };

// An empty label falls back to the name, so `formColumn(qs("NAME"))` is labelled NAME. The flag
// after the reference is set by an exact, case-sensitive match with "ID"; a key column spelled
// otherwise would not get it.
inline PersistentColumnDescriptor formColumn(const QString &name, const QString &type = column_type::string(),
                                             TypeSpecificSettings settings = TypeSpecificDescriptor{},
                                             const QString &reference = {}, const QString &label = {})
{
    return PersistentColumnDescriptor(name, type, settings, label.isEmpty() ? name : label, reference,
                                      name == QLatin1String("ID"), false, false, false);
}

// Each column is filed under its own name, so the key and the descriptor cannot disagree.
inline PersistentColumns columnsOf(std::initializer_list<PersistentColumnDescriptor> list)
{
    PersistentColumns columns;
    for (const auto &column : list)
        columns.insert({column.name, column});
    return columns;
}

inline MetaDatas formStructure()
{
    MetaDatas metadata;
    // Sheets show their records by NAME unless told otherwise. A sheet without that column must
    // pass its own display list, as Tasks does with TITLE, Fields with TEXT and Links with ID.
    const auto sheet = [](const QString &label, PersistentColumns columns, QList<FormDescriptor> views = {},
                          QStringList display = {qs("NAME")}) {
        return SheetDescriptor::fromUserValues(label, std::move(columns), {}, std::move(views), QString(), display);
    };
    // The order of these three views is what ProjectView counts: tasks 0, fields 1, links 2.
    // Adding or moving one means changing the enum too. The third value names the reference column
    // in the other sheet that points back here, and its case matters: Project in Tasks, but
    // PROJECT in Fields. Links has two references to projects, and its view goes by From.
    metadata.sheets.insert(
        {kProjects, sheet(kProjects, columnsOf({formColumn(qs("ID")), formColumn(qs("NAME"))}),
                          {FormDescriptor{kTasks, qs("Tasks"), qs("Project"), {}, {qs("ID"), qs("TITLE")}},
                           FormDescriptor{kFields, qs("Fields"), qs("PROJECT"), {}, {qs("ID"), qs("TEXT")}},
                           FormDescriptor{kLinks, qs("Links"), qs("From"), {}, {qs("ID"), qs("From"), qs("To")}}})});
    // A person works on a project: a task's owner pairs with the task's project.
    metadata.sheets.insert({kPeople, sheet(kPeople, columnsOf({formColumn(qs("ID")), formColumn(qs("NAME")),
                                                               formColumn(qs("Project"), column_type::reference(), {},
                                                                          kProjects)}))});
    metadata.sheets.insert(
        {kTasks, sheet(kTasks,
                       columnsOf({formColumn(qs("ID")), formColumn(qs("TITLE"), column_type::string(), {}, {}, qs("Title")),
                                  formColumn(qs("Project"), column_type::reference(), {}, kProjects),
                                  formColumn(qs("Owner"), column_type::reference(), {}, kPeople)}),
                       {}, {qs("TITLE")})});
    // Sheet name and label differ here, as do most column names and labels, so a test that looks a
    // field up by its label instead of its column finds nothing. DUE and WHEN are both date
    // columns; the settings of WHEN set it apart, and its cell carries a time as well.
    metadata.sheets.insert(
        {kFields,
         sheet(qs("Every field"),
               columnsOf({formColumn(qs("ID")), formColumn(qs("TEXT"), column_type::string(), {}, {}, qs("Text")),
                          formColumn(qs("NOTES"), column_type::paragraph(), TypeSpecificDescriptor{}, {}, qs("Notes")),
                          formColumn(qs("LONG"), column_type::paragraph(), ParagraphDescriptor{6}, {}, qs("Long notes")),
                          formColumn(qs("AMOUNT"), column_type::number(), NumberFormatDescriptor{qs("0.00")}, {},
                                     qs("Amount")),
                          formColumn(qs("DUE"), column_type::date(), DateSpecificDescriptor{}, {}, qs("Due")),
                          formColumn(qs("WHEN"), column_type::date(), DateSpecificDescriptor{{}, true, false}, {},
                                     qs("When")),
                          formColumn(qs("PROJECT"), column_type::reference(), {}, kProjects, qs("Project")),
                          formColumn(qs("PHOTO"), column_type::picture(), {}, {}, qs("Photo")),
                          formColumn(qs("FILE"), column_type::document(), {}, {}, qs("File"))}),
               {}, {qs("TEXT")})});
    metadata.sheets.insert(
        {kLinks, sheet(kLinks,
                       columnsOf({formColumn(qs("ID")), formColumn(qs("From"), column_type::reference(), {}, kProjects),
                                  formColumn(qs("To"), column_type::reference(), {}, kProjects)}),
                       {}, {qs("ID")})});
    // The empty label is deliberate input: it gives the tests a sheet that has only its name.
    metadata.sheets.insert({kNotes, sheet(QString(), columnsOf({formColumn(qs("ID")), formColumn(qs("NAME"))}))});
    // Same order as FormShopView: tasks 0, fields 1.
    metadata.views = {FormDescriptor{kTasks, qs("All tasks"), {}, {}, {qs("ID"), qs("TITLE")}},
                      FormDescriptor{kFields, qs("All fields"), {}, {}, {qs("ID"), qs("TEXT"), qs("AMOUNT")}}};
    return metadata;
}

// The main views, by index.
enum FormShopView { allTasks, allFields };

class FormRouteTest : public ListRouteTest {
protected:
    // The base fixture is set up before the page factory is registered, and TearDown undoes the
    // two in reverse. The registration is not held by the fixture object, so it has to be cleared
    // explicitly or it would outlast the test.
    void SetUp() override
    {
        ListRouteTest::SetUp();
        FormRoute::registerPageFactory();
    }
    void TearDown() override
    {
        registerFormRoute({});
        ListRouteTest::TearDown();
    }

    void openForms(const QString &role = qs("OWNER"))
    {
        // Cells go by position, in the order the columns are listed in formStructure(), so a new
        // column needs a new cell in every row. In Fields, f1 fills most types, while f2 has only
        // its key and "someday" in DUE, a text that is no date. Task t2 has a project but no
        // owner.
        publish(formStructure(),
                {{kProjects, {{qs("p1"), qs("Apollo")}, {qs("p2"), qs("Gemini")}}},
                 {kPeople, {{qs("u1"), qs("Ann"), qs("p1")}, {qs("u2"), qs("Bob"), qs("p2")}}},
                 {kTasks, {{qs("t1"), qs("Write plan"), qs("p1"), qs("u1")}, {qs("t2"), qs("Review"), qs("p2"), {}}}},
                 {kFields,
                  {{qs("f1"), qs("Hello"), qs("line one\nline two"), {}, qs("12.5"), qs("2024-03-05"),
                    qs("2024-03-05 14:30"), qs("p1"), {}, {}},
                   {qs("f2"), {}, {}, {}, {}, qs("someday"), {}, {}, {}, {}}}},
                 {kLinks, {{qs("l1"), qs("p1"), qs("p2")}}},
                 {kNotes, {{qs("n1"), qs("First")}}}});
        openSpreadsheet(role);
    }

    static FormRouteParams formParams(const std::shared_ptr<FrontStore> &store, const QString &sheet,
                                      std::optional<QString> key, bool editMode, Context context = {})
    {
        FormRouteParams params;
        params.store = store;
        params.sheetName = sheet;
        params.itemId = std::move(key);
        params.editMode = editMode;
        params.context = std::move(context);
        return params;
    }

    // Pushes a form page and waits until its title shows and its form has loaded (or failed).
    FormRoute *openForm(const FormRouteParams &params, const std::function<void(FormRoute *)> &prepare = {})
    {
        // The prepare callback runs on the finished page before it is shown, which is the moment
        // to connect signals or change state that loading would otherwise overtake.
        auto *page = new FormRoute(params);
        if (prepare)
            prepare(page);
        return showPage(page, [](FormRoute &shown) { return formSettled(&shown); });
    }
    FormRoute *openForm(const QString &sheet, std::optional<QString> key, bool editMode, Context context = {})
    {
        return openForm(formParams(front, sheet, std::move(key), editMode, std::move(context)));
    }

    // The title is known and the form shows its fields or its failure; or the title failed.
    static bool formSettled(const FormRoute *page)
    {
        if (!page->titleKnown())
            return false;
        // A failed title settles the page only while there is no form. Once a form exists, its own
        // outcome decides, so the wait goes on until it has loaded or failed. Counting failure as
        // settled lets tests of load errors proceed instead of running out the wait.
        if (page->titleFailed() && !page->form())
            return true;
        return page->form() && (page->form()->loaded() || page->form()->failed());
    }

    // The form page on top, settled; nullptr when none comes.
    FormRoute *topFormPage() const
    {
        FormRoute *page = nullptr;
        runUntil([&] {
            page = qobject_cast<FormRoute *>(window->navigator()->topPage());
            return page && page->isVisible() && formSettled(page);
        });
        settle();
        // Checked again because the wait may have ended without success, leaving a form page that
        // is still loading in the pointer.
        return page && formSettled(page) ? page : nullptr;
    }

    // Needs a page whose form exists; a page settled by a failed title alone has none.
    static QWidget *field(FormRoute *page, const QString &column) { return page->form()->fieldOf(column); }
    template <typename T>
    static T *inField(FormRoute *page, const QString &column, const char *name)
    {
        // A column without a field gives nullptr, and so does a field whose child has another
        // type. Line and paragraph editors share the name "fieldEditor", so the type asked for
        // tells them apart.
        QWidget *holder = field(page, column);
        return holder ? holder->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    static QLineEdit *lineEditor(FormRoute *page, const QString &column)
    {
        return inField<QLineEdit>(page, column, "fieldEditor");
    }
    static QPlainTextEdit *paragraphEditor(FormRoute *page, const QString &column)
    {
        return inField<QPlainTextEdit>(page, column, "fieldEditor");
    }
    static QString shownText(FormRoute *page, const QString &column)
    {
        auto *label = inField<QLabel>(page, column, "fieldText");
        // The marker keeps a missing label distinct from a label that is there but empty.
        return label ? label->text() : QStringLiteral("<no text>");
    }
    static ReferenceText *referenceText(FormRoute *page, const QString &column)
    {
        QWidget *holder = field(page, column);
        return holder ? holder->findChild<ReferenceText *>() : nullptr;
    }
    // The columns that show a field, in order.
    static QStringList fieldColumns(FormRoute *page)
    {
        QStringList columns;
        // Walks all columns the form knows and keeps those with a field, so hidden ones drop out.
        for (const auto &[name, column] : inspectForm(page->form()).columns())
            if (page->form()->fieldOf(name))
                columns.append(name);
        return columns;
    }

    // The visible dialog of that name over the window, once it shows; nullptr when none comes.
    QDialog *waitDialog(const char *name) const
    {
        QDialog *dialog = nullptr;
        runUntil([&] {
            dialog = shownDialog(name);
            return dialog != nullptr;
        });
        return dialog;
    }
    bool dialogsGone() const
    {
        // The sweep below runs even when the wait succeeded, and looks at every top-level widget
        // of the application. Each visible dialog adds a failure with its object name and class,
        // so a test can fail here although true is returned.
        const bool gone = runUntil([&] { return shownDialog() == nullptr; });
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(widget) && widget->isVisible())
                ADD_FAILURE() << "still shown: " << widget->objectName().toStdString() << " "
                              << widget->metaObject()->className();
        return gone;
    }
    static void pressInCalendar(QDialog *dialog, Qt::Key key)
    {
        // The key goes straight to the table inside the calendar, whichever window has the focus.
        // The dialog must contain a QCalendarWidget.
        QTest::keyClick(dialog->findChild<QCalendarWidget *>()->findChild<QTableView *>(), key);
    }

    // Text sent as key events carrying it, for characters without a key of their own.
    static void typeText(QWidget *target, const QString &text)
    {
        // Goes by UTF-16 unit, so a character outside the basic plane arrives as two separate
        // presses. Key code 0 leaves the text as the only content, and sendEvent delivers at once,
        // which is why the events can live on the stack.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &release);
        }
    }
};

} // namespace tabulon::test
