#pragma once

// The label of a referenced row, in the record form, on one line cut with an ellipsis, and, when
// the reference can be followed, a "Go to" link after it that opens the referenced row's form for
// reading. "-" is the label of a reference whose row cannot be found: it has no link, nor has an
// empty key. Screens library.
//
//     ReferenceTextParams params;
//     params.label = label;
//     params.key = key;
//     params.referencedSheet = QStringLiteral("Clients");
//     params.store = store;
//     params.onReturn = [this] { spawn(reloadLabels()); };
//     params.cancelRemove = m_cancelRemove;
//     auto *text = new ReferenceText(std::move(params), this);

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace tabulon {

class CancelRemoveController;
class FrontStore;

struct ReferenceTextParams {
    // The text to show; none shows nothing.
    std::optional<QString> label;
    // The referenced row's primary key; none or empty: no link.
    std::optional<QString> key;
    QString referencedSheet;
    std::shared_ptr<FrontStore> store;
    // Called after the form that the link opened has closed, while the text is still shown.
    std::function<void()> onReturn;
    // The owner's controller, handed on to the form that the link opens.
    std::shared_ptr<CancelRemoveController> cancelRemove;
};

class ReferenceText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLinkGap = 4;
    static constexpr int kLinkIconSize = 18;
    // How long "Referenced item not found" shows (scaled by the time factor).
    static constexpr std::chrono::seconds kNotFoundDuration{3};

    explicit ReferenceText(ReferenceTextParams params, QWidget *parent = nullptr);
    ~ReferenceText() override;

    // The label ("referenceTextLabel") and the link ("referenceGoTo"; hidden without a link).
    QLabel *label() const { return m_label; }
    QToolButton *link() const { return m_link; }
    // The key is not empty and the label is not "-".
    bool hasLink() const;

    // The link's action: the referenced row's form (view mode, empty context, the owner's
    // controller), then onReturn; "Referenced item not found" on an orange snack bar when the
    // sheet no longer has the row. Fails as FrontStore::getDatas does (rows not loaded): the
    // link's press hands the failure to the application's error handler.
    QCoro::Task<> follow();

private:
    ReferenceTextParams m_params;
    QLabel *m_label = nullptr;
    QToolButton *m_link = nullptr;
};

} // namespace tabulon
