#pragma once

// Turns any failure that reaches a screen or a background loop into one short message in the
// user's language, and logs the failures that need investigating.

#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>

class QWidget;

namespace tabulon {

class AppLocalizations;
class UserMessageException;

// The step during which a failure happened; it prefixes the message.
enum class ErrorPhase { update, fileSynchro };

class UserError {
public:
    UserError() = delete;

    // The message for the failure, in the language in effect (English when there is none).
    // Service answers (BackStoreHttpException) are read by status and "errorCode"; the store's
    // exceptions, CSV errors, socket failures and time-outs have their own messages; anything else
    // is shown by its text form and logged at error level with the trace. Under the test-run switch
    // nothing is translated: the phase's key, " : " and the failure's text form. Never fails.
    static QString getAndLogErrorMsg(std::exception_ptr error, std::optional<ErrorPhase> phase = std::nullopt,
                                     const std::optional<QString> &stackTrace = std::nullopt);

    // The message preceded by the phase's prefix in the given language and " : "; unchanged
    // without a phase.
    static QString _applyPhase(const QString &message, std::optional<ErrorPhase> phase,
                               const AppLocalizations *localizations);

    // "File size is limited to N megabytes", in the language in effect: the service's refusal of a
    // file over its limit, and the application's own before it sends one.
    static QString fileSizeLimitMessage(qint64 megabytes);

    // The PDF that could not be made, its message in both languages: the service's refusal to
    // render a report, and the application's own before it sends a document over the service's limit.
    static UserMessageException pdfTooLargeFailure();

    // The body of a page that failed to load: the failure's message in red, centred. The caller
    // owns the widget. Built by the screens library (UiHooks); UiHooksMissingException without it.
    static QWidget *buildErrorPage(std::exception_ptr error, const std::optional<QString> &stackTrace = std::nullopt,
                                   QWidget *parent = nullptr);
};

} // namespace tabulon
