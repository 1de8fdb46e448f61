#include "widgets/reference/reference_dialog.h"

#include "model/sheet.h"
#include "store/front/front_store.h"
#include "utils/dialogs.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tabulon {

ReferenceDialog::ReferenceDialog(ReferenceDialogParams params, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("referenceDialog"));
    setWindowTitle(params.targetSheet);
    if (QWidget *window = parent ? parent->window() : nullptr) {
        const int width = window->width() > kNarrowWindow ? kWideWidth : int(std::lround(kNarrowShare * window->width()));
        resize(width, int(std::lround(kHeightShare * window->height())));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);

    ReferenceSuggestionFieldParams field;
    field.store = params.store;
    field.targetSheet = params.targetSheet;
    field.sourceSheet = params.sourceSheet;
    field.sourceColumn = params.sourceColumn;
    field.otherValues = params.otherValues;
    field.sourceRowId = params.sourceRowId;
    field.linkColumn = params.linkColumn;
    field.parentRowId = params.parentRowId;
    field.request = params.request;
    field.onSelected = [this, onSelected = params.onSelected](const FormSuggestionItem &item) {
        const QPointer<ReferenceDialog> self(this);
        if (onSelected)
            onSelected(item);
        if (self)
            accept();
    };
    if (offersCreation(params)) {
        field.onCreate = [this] {
            m_result = QString::fromLatin1(kCreateResult);
            accept();
        };
    }
    m_field = new ReferenceSuggestionField(std::move(field), this);
    layout->addWidget(m_field);
}

bool ReferenceDialog::offersCreation(const ReferenceDialogParams &params)
{
    return params.sourceSheet && params.sourceColumn && !params.linkColumn;
}

void ReferenceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_focusAsked)
        return;
    m_focusAsked = true;
    // Once the dialog is first drawn, so that typing goes to the search at once.
    QTimer::singleShot(0, m_field->searchField(), [search = m_field->searchField()] {
        search->activateWindow();
        search->setFocus(Qt::OtherFocusReason);
    });
}

QCoro::Task<std::optional<QString>> ReferenceDialog::ask(QWidget *from, ReferenceDialogParams params)
{
    const QPointer<QWidget> opener(from);
    // The user knows the sheet by its label, not by its stored name.
    QString title = params.targetSheet;
    if (const std::shared_ptr<FrontStore> store = params.store) {
        const MetaDatas metadata = co_await store->getMetadatas();
        if (const auto sheet = metadata.sheets.find(params.targetSheet);
            sheet != metadata.sheets.end() && !sheet->second.label.isEmpty())
            title = sheet->second.label;
    }
    if (from && !opener)
        co_return std::nullopt;
    QPointer<ReferenceDialog> dialog = new ReferenceDialog(std::move(params), from ? from->window() : nullptr);
    dialog->setWindowTitle(title);
    co_await showDialog(dialog, true);
    std::optional<QString> result;
    if (dialog) {
        result = dialog->result();
        dialog->deleteLater();
    }
    co_return result;
}

} // namespace tabulon
