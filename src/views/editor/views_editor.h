#pragma once

// Edits one ordered list of views (the main views, or the form views of one sheet): cards that
// open to show a view's details, moved by dragging their handle, edited and removed by their
// buttons, and "Add view" under the list. After every change it hands the whole list to its
// owner's save and waits for it under an overlay that takes every input; a failed save leaves the
// change in the list, for the next save to send.

#include "model/form_descriptor.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace tabulon {

class CardList;
struct MetaDatas;

class ViewsEditor : public QWidget {
    Q_OBJECT
public:
    struct Arguments {
        // The views to start from; copied once, when the editor is made.
        QList<FormDescriptor> views{};
        // The owner's save, called with the whole list after every change and awaited. Its
        // failure is the owner's to show: the editor only ends its saving state.
        std::function<QCoro::Task<>(QList<FormDescriptor> views)> onChanged{};
        // The structure that names the sheets and columns, and that the view editor offers.
        std::shared_ptr<const MetaDatas> metadata{};
        // The sheet whose form views these are; none for the main views.
        std::optional<QString> parentSheet{};
        // Height bounds of the list area.
        int minHeight = 100;
        int maxHeight = 300;
    };

    explicit ViewsEditor(Arguments arguments, QWidget *parent = nullptr);
    ~ViewsEditor() override;

    // The editor's own list, with every change made in it, saved or not.
    const QList<FormDescriptor> &views() const { return m_views; }
    // The list as saved, when the save kept views another client added or changed meanwhile:
    // shown from now on, the views that stay open staying open.
    void showViews(const QList<FormDescriptor> &views);
    // True while the owner's save runs.
    bool saving() const { return m_saving; }

    // The detail lines of a view, as its opened card shows them: the reference column, the
    // condition, the columns shown and the sort, each only when set, columns by their labels.
    static QStringList detailLines(const FormDescriptor &view, const MetaDatas &metadata);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static QCoro::Task<> addView(QPointer<ViewsEditor> self);
    static QCoro::Task<> editView(QPointer<ViewsEditor> self, int index);
    static QCoro::Task<> removeView(QPointer<ViewsEditor> self, int index);
    // Takes the view out at `from` and inserts it at `slot` (a slot after it lowered by one).
    void moveView(int from, int slot);
    // Saving on, the owner's save awaited, saving off whether it failed or not.
    static QCoro::Task<> notify(QPointer<ViewsEditor> self);

    void setSaving(bool saving);
    void rebuild();
    QWidget *makeCard(int index);
    void toggleCard(int index);

    Arguments m_arguments;
    QList<FormDescriptor> m_views;
    // Whether each view's card is open, in the list's order.
    QList<bool> m_opened;
    bool m_saving = false;

    QWidget *m_content = nullptr;
    CardList *m_list = nullptr;
    QPushButton *m_add = nullptr;
    // Shown while saving only.
    QWidget *m_overlay = nullptr;
};

} // namespace tabulon
