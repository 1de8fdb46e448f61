/*
 * Supplies the document-specific parts of a file field: a viewer link above a drop prompt, the
 * button text and icon, and a picker that accepts any file. The shared behaviour sits in
 * FileFormField, which holds the value and the store that these overrides read.
 */
#include "widgets/files/custom_file_form_field.h"

#include "widgets/files/custom_file_viewer.h"
#include "l10n/app_localizations.h"
#include "ui_kit/file_dialogs.h"
#include "widgets/files/file_icons.h"
#include "ui_kit/line_icons.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tabulon {

CustomFileFormField::CustomFileFormField(SaveCallback onSaved, std::shared_ptr<FrontStore> store,
                                         CustomFileState initial, QString label, QWidget *context,
                                         std::optional<QString> key, FileFieldOptions options, QWidget *parent)
    : FileFormField(context, std::move(onSaved), std::move(store), std::move(initial), std::move(label),
                    std::move(key), std::move(options), parent)
{
    setObjectName(QStringLiteral("customFileFormField"));
    // Called here and not left to the base constructor, where virtual calls would not yet reach
    // the overrides of this class.
    build();
}

// Creates both children but leaves the prompt without text. showValue uses the two pointers
// unchecked, so it may run only after this.
QWidget *CustomFileFormField::makeContent()
{
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("fileFieldContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_viewer = new CustomFileViewer(value(), store(), content);
    layout->addWidget(m_viewer, 0, Qt::AlignCenter);
    m_dropText = new QLabel(content);
    m_dropText->setObjectName(QStringLiteral("fileFieldDropText"));
    m_dropText->setTextFormat(Qt::PlainText);
    m_dropText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_dropText);
    return content;
}

void CustomFileFormField::showValue()
{
    m_viewer->setValue(value());
    // The prompt needs both an empty field and an active drop zone; otherwise the label is hidden
    // and takes no room in the layout.
    const bool dropText = !hasValue() && dropZoneActive();
    m_dropText->setText(dropText ? tr2(QStringLiteral("Drop File here"), QStringLiteral("Déplacer un fichier ici"))
                                 : QString());
    m_dropText->setVisible(dropText);
}

int CustomFileFormField::zoneHeight() const
{
    return kZoneHeight;
}

QString CustomFileFormField::selectText() const
{
    return hasValue() ? tr2(QStringLiteral("Select another File"), QStringLiteral("Sélectionner un autre fichier"))
                      : tr2(QStringLiteral("Select File"), QStringLiteral("Sélectionner un fichier"));
}

const char *CustomFileFormField::pickIcon() const
{
    return file_icons::uploadFile;
}

QCoro::Task<> CustomFileFormField::pick()
{
    // The filter is the only choice made here; the task ends when the dialog's handling has ended.
    co_await pickWithDialog(PickFilter::anyFile);
}

} // namespace tabulon
