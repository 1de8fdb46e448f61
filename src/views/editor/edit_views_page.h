#pragma once

// The page on which the user defines the views of the open spreadsheet: the main views, which the
// home screen shows as cards, and each sheet's form views, which a record's form offers. Every
// change confirmed in one of its lists is saved to the service at once, as a whole new structure
// in which only those views are replaced; a failed save shows its message in a banner. The page
// closes with whether any save succeeded (true), also by the back action.

#include "model/sheet.h"
#include "utils/async.h"
#include "utils/navigator.h"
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

    // The saves the list editors call: each refreshes the store, reads the structure, replaces only
    // the main views, or only the named sheet's form views (a sheet the structure no longer has is
    // left as it is), and saves it (once more from its refresh when another client saved between
    // the refresh and the write). Saves run one after the other. A failure shows its message in
    // the banner and passes on.
    QCoro::Task<> saveMainViews(QList<FormDescriptor> views);
    QCoro::Task<> saveFormViews(QString sheetName, QList<FormDescriptor> views);

private:
    using Change = std::function<std::optional<MetaDatas>(MetaDatas metadata)>;
    using Saved = std::function<void(EditViewsPage &page)>;

    static QCoro::Task<> save(QPointer<EditViewsPage> self, Change change, Saved saved);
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
    // Each sheet's subtitle, by sheet name.
    OrderedMap<QString, QLabel *> m_subtitles;
};

} // namespace tabulon
