#pragma once

// The page on which the user defines the views of the open spreadsheet: the main views, which the
// home screen shows as cards, and each sheet's form views, which a record's form offers. Every
// change confirmed in one of its lists is saved to the service at once, as a whole new structure
// in which only those views are replaced; a failed save shows its message in a banner. The page
// closes with whether any save succeeded (true), also by the back action.

#include "model/sheet.h"
#include "utils/async.h"
#include "ui_kit/navigator.h"
#include "utils/ordered_map.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tabulon {

class ErrorBanner;
class FrontStore;
class ViewsEditor;

class EditViewsPage : public Page {
    Q_OBJECT
public:
    // `metadata`: the structure as the home screen read it just before; it fixes the sheets listed
    // and what each list starts with.
    EditViewsPage(MetaDatas metadata, std::shared_ptr<FrontStore> store, QWidget *parent = nullptr);
    ~EditViewsPage() override;

    // Makes the options menu's "Manage views" open this page.
    static void registerPageFactory();

    // The page's copies: as opened, then as last saved.
    const QList<FormDescriptor> &mainViews() const { return m_mainViews; }
    QList<FormDescriptor> formViews(const QString &sheetName) const;
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Whether a save has succeeded since the page opened.
    bool changed() const { return m_changed; }

    // The saves the list editors call: each refreshes the store, reads the structure, applies this
    // page's edit of the main views, or of the named sheet's form views, to the list as it now
    // stands, and saves it (once more from a new refresh when another client saved between the
    // refresh and the write). Views another client added or changed meanwhile stay, and the list
    // editor shows them; where this page changed a view the other client changed or removed, the
    // user is asked whether to save this page's version ("Cancel" saves nothing and says so in
    // the banner). Form views of a sheet the structure no longer has are not saved, and the
    // banner says so. Saves run one after the other. A failure shows its message in the banner
    // and passes on.
    QCoro::Task<> saveMainViews(QList<FormDescriptor> views);
    QCoro::Task<> saveFormViews(QString sheetName, QList<FormDescriptor> views);

private:
    // One list's edit: the list it started from, the list as edited, how to read and replace the
    // list in a structure (no list: the structure has no such list any more), and what the page
    // keeps of the list saved.
    struct ListEdit {
        QList<FormDescriptor> base;
        QList<FormDescriptor> mine;
        std::function<std::optional<QList<FormDescriptor>>(const MetaDatas &metadata)> read;
        std::function<MetaDatas(MetaDatas metadata, QList<FormDescriptor> views)> replace;
        std::function<void(EditViewsPage &page, const QList<FormDescriptor> &views)> saved;
    };

    static QCoro::Task<> save(QPointer<EditViewsPage> self, ListEdit edit);
    // Saves the edit merged into the structure as it stands; the views in conflict when it saved
    // nothing for them.
    static QCoro::Task<QStringList> saveMerged(std::shared_ptr<FrontStore> store, ListEdit edit, bool mineWins,
                                               std::shared_ptr<QList<FormDescriptor>> saved);
    // "Save mine" or not, for the views both edits touched.
    static QCoro::Task<bool> askOverConflicts(QPointer<EditViewsPage> self, QStringList conflicts);
    // The back action: waits for the saves under way, then closes with the changed flag.
    static QCoro::Task<bool> leave(QPointer<EditViewsPage> self);

    void setErrorMessage(std::optional<QString> message);
    QWidget *makeSection(const QString &sheetName, const SheetDescriptor &sheet);
    ViewsEditor *makeFormViewsEditor(const QString &sheetName);
    static QString countText(qsizetype count);

    std::shared_ptr<const MetaDatas> m_metadata;
    std::shared_ptr<FrontStore> m_store;
    QList<FormDescriptor> m_mainViews;
    OrderedMap<QString, QList<FormDescriptor>> m_formViews;
    std::optional<QString> m_errorMessage;
    bool m_changed = false;
    // Saves under way, and the event that fires when the last one ends.
    int m_savesRunning = 0;
    OneShotEvent m_savesEnded;

    ErrorBanner *m_banner = nullptr;
    QPointer<ViewsEditor> m_mainEditor;
    OrderedMap<QString, QPointer<ViewsEditor>> m_formEditors;
    // Each sheet's subtitle, by sheet name.
    OrderedMap<QString, QLabel *> m_subtitles;
};

} // namespace tabulon
