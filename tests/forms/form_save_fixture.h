#pragma once

// The record form's saving over the shop of the form tests, with a mandatory text column and a
// unique constraint over two columns in "Fields", a task whose project and owner no longer pair,
// and an album whose rows hold pictures stored on the service (an optional and a mandatory one).
// Forms open as lists and reference fields open them, and what they close with is kept.

#include "forms/form_route_fixture.h"
#include "model/file_update.h"
#include "store/back/impl/cloud/helper/media_service.h"
#include "store/front/front_store_access.h"
#include "support/sample_picture.h"
#include "support/screenshot.h"

#include <QPushButton>

namespace tabulon::test {

inline const QString kAlbum = QStringLiteral("Album");

inline MetaDatas saveStructure()
{
    MetaDatas metadata = formStructure();
    auto fields = metadata.sheets.find(kFields);
    auto text = fields.value().columns.find(qs("TEXT"));
    text.value().mandatory = true;
    fields.value().uniqueConstraints = {UniqueConstraint{{qs("TEXT"), qs("AMOUNT")}}};
    PersistentColumnDescriptor cover = formColumn(qs("COVER"), column_type::picture(), {}, {}, qs("Cover"));
    cover.mandatory = true;
    metadata.sheets.insert(
        {kAlbum, SheetDescriptor::fromUserValues(
                     kAlbum,
                     columnsOf({formColumn(qs("ID")), formColumn(qs("NAME"), column_type::string(), {}, {}, qs("Name")),
                                formColumn(qs("PHOTO"), column_type::picture(), {}, {}, qs("Photo")), cover}),
                     {}, {}, QString(), {qs("NAME")})});
    return metadata;
}

// On the files store of a user's machine: a save's journal append waits for its disk worker.
class FormSaveTest : public FormRouteTest {
protected:
    FormSaveTest() { localFiles = AsyncStore::LocalFiles::disk; }

    // The shop published with its pictures uploaded, and opened (as the owner by default).
    void openSaveShop(const QString &role = qs("OWNER"))
    {
        record = spreadsheet(owner, "Shop");
        account = HomePublisher::accountOf(owner);
        spreadsheetId = record.spreadSheetId.toLongLong();
        HomePublisher::createSheet(account, spreadsheetId, qs("_METADATAS"), Parser().formatMetadatas(saveStructure()));
        photo = qs("_media_") + runTask(MediaService(account).uploadMedia(pngPicture(), spreadsheetId));
        cover = qs("_media_") + runTask(MediaService(account).uploadMedia(pngPicture(), spreadsheetId));
        const QList<std::pair<QString, SheetMatrix>> sheets = {
            {kProjects, {{qs("p1"), qs("Apollo")}, {qs("p2"), qs("Gemini")}}},
            {kPeople, {{qs("u1"), qs("Ann"), qs("p1")}, {qs("u2"), qs("Bob"), qs("p2")}}},
            // t3's owner works on another project than t3's.
            {kTasks,
             {{qs("t1"), qs("Write plan"), qs("p1"), qs("u1")},
              {qs("t2"), qs("Review"), qs("p2"), {}},
              {qs("t3"), qs("Mixed"), qs("p1"), qs("u2")}}},
            {kFields,
             {{qs("f1"), qs("Hello"), qs("line one\nline two"), {}, qs("12.5"), qs("2024-03-05"),
               qs("2024-03-05 14:30"), qs("p1"), {}, {}},
              {qs("f2"), qs("Other"), {}, {}, {}, {}, {}, {}, {}, {}}}},
            {kLinks, {{qs("l1"), qs("p1"), qs("p2")}}},
            {kNotes, {{qs("n1"), qs("First")}}},
            {kAlbum, {{qs("a1"), qs("Beach"), photo, cover}}},
        };
        for (const auto &[name, rows] : sheets)
            HomePublisher::createSheet(account, spreadsheetId, name, rows);
        openSpreadsheet(role);
    }

    // What a form page closed with, once it has.
    struct Closed {
        bool done = false;
        FormRouteResult result;
    };

    // Opens the form as a list or a reference field does (openFormRoute), keeping what it closes
    // with; the form page on top, settled.
    FormRoute *openAwaited(const FormRouteParams &params, std::shared_ptr<Closed> closed)
    {
        spawn(awaitForm(window.get(), params, std::move(closed)));
        return topFormPage();
    }
    static QCoro::Task<> awaitForm(QWidget *from, FormRouteParams params, std::shared_ptr<Closed> closed)
    {
        closed->result = co_await openFormRoute(from, std::move(params));
        closed->done = true;
    }

    // Another client sets the service's row of `key` (its first cell), as a grid on another machine
    // does: the column at `position` becomes `text`, the other cells stay.
    void otherClientSets(const QString &sheet, const QString &key, int position, const QString &text) const
    {
        const SheetMatrix rows = serviceRows(sheet);
        for (int index = 0; index < rows.size(); ++index) {
            if (rows.at(index).value(0) != key)
                continue;
            QStringList row = rows.at(index);
            while (row.size() <= position)
                row.append(QString());
            row[position] = text;
            otherClient({BatchOperation::updateRow(index, sheetIdOf(sheet), row)});
            return;
        }
        ADD_FAILURE() << "no row " << key.toStdString() << " in " << sheet.toStdString();
    }

    // The records waiting in the store's journal, oldest first.
    QList<FileUpdate> journal() const { return runTask(FrontStoreAccess::store(*front)->filesStore()->loadSheetUpdates()); }

    // The message under the column's field; empty when none shows.
    static QString errorUnder(FormRoute *page, const QString &column)
    {
        QWidget *holder = field(page, column);
        if (!holder)
            return qs("<no field>");
        for (const char *name : {"fieldError", "fileFieldError"})
            if (auto *label = holder->findChild<QLabel *>(QLatin1String(name)))
                return label->isVisibleTo(holder) ? label->text() : QString();
        return qs("<no message label>");
    }

    // Replaces the editor's text as a person does: everything selected, then typed over.
    static void retype(QWidget *editor, const QString &text)
    {
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Backspace);
        if (!text.isEmpty())
            typeText(editor, text);
    }

    // The main window active again once a dialog over it closed, as the desktop makes it.
    void activateMainWindow() const
    {
        window->activateWindow();
        EXPECT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
    }

    // A key pressed on the dialog once its window has the focus, as the platform delivers it.
    static void pressOnActiveDialog(QDialog *dialog, Qt::Key key)
    {
        ASSERT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }));
        QTest::keyClick(dialog->windowHandle(), key);
    }

    static void pressSave(FormRoute *page) { QTest::mouseClick(inspectForm(page->form()).saveButton(), Qt::LeftButton); }

    // Waits for the snack bar to show that text.
    bool snackShows(const QString &text) const
    {
        return runUntil([&] { return snackText() == text; });
    }

    // The stored cell of the row, in the store's cache.
    QString storedCell(const QString &sheet, const QString &key, const QString &column) const
    {
        const std::shared_ptr<SheetDatas> rows = runTask(front->getDatas(sheet));
        const RowValues *row = rows->getDataByPrimaryKey(key);
        if (!row)
            return qs("<no row>");
        const auto value = row->value(column);
        return value ? value->text() : QString();
    }

    QString photo;
    QString cover;
};

} // namespace tabulon::test
