/*
 * Builds a bare widget whose whole content is one centred, word-wrapped label holding the text
 * obtained for the exception.
 */
#include "main/user_error_page.h"

#include "model/user_error.h"
#include "ui_kit/theme_styles.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace tabulon {

QWidget *buildUserErrorPage(std::exception_ptr error, const std::optional<QString> &stackTrace, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("errorPage"));
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(UserError::getAndLogErrorMsg(error, std::nullopt, stackTrace), page);
    label->setObjectName(QStringLiteral("errorPageMessage"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // By default a QLabel guesses the format; set to plain text, a message that contains "<b>"
    // shows it literally.
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, LabelStyle{0xFFFF0000});
    layout->addWidget(label, 0, Qt::AlignCenter);
    return page;
}

} // namespace tabulon
