/*
 * Picks the one sentence a user reads for a caught exception, in English or French, and decides
 * whether the failure also goes to the log. The public entry hands the exception to
 * failureMessage, which rethrows it to learn its type and gives HTTP answers to httpMessage. There
 * the codes of refused writes are tried first, then the other codes of a 400, then the bare
 * status. The chosen language is passed down as a small callable, so the helpers keep no state.
 * The phase prefix is added last, around the finished message.
 */
#include "model/user_error.h"

#include "l10n/app_localizations.h"
#include "model/network_exception.h"
#include "model/store_exceptions.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/local_file_exception.h"
#include "utils/logger.h"
#include "utils/service_limits.h"
#include "utils/strict_csv.h"
#include "utils/test_run.h"
#include "utils/ui_hooks.h"
#include "utils/user_message_exception.h"

#include <QRegularExpression>

namespace tabulon {

namespace {

// The text of the message's language.
struct Language {
    // Borrowed: only the pointer is copied, so the localizations must outlive this object.
    const AppLocalizations *localizations;
    QString operator()(const QString &english, const QString &french) const
    {
        // Both texts arrive complete, so a caller that inserts a name or a number must put it into
        // the English and the French alike.
        return tr2(english, french, localizations);
    }
};

// These keys replace the translated prefixes of _applyPhase when the test-run switch is on. A
// phase other than update gets the file synchronization key, the same split as there.
QString phaseKey(ErrorPhase phase)
{
    return phase == ErrorPhase::update ? QStringLiteral("errorWhileUpdatingData")
                                       : QStringLiteral("errorWhileSynchronizingFiles");
}

// The service's error body: a JSON object, or nothing usable.
std::optional<Json> errorBodyOf(const BackStoreHttpException &error)
{
    // An answer without a body is an ordinary case: callers then go by the status alone.
    if (!error.body())
        return std::nullopt;
    // With its last argument false, parse returns a discarded value for malformed text instead of
    // throwing. An HTML error page therefore ends as "no body" here, and doesn't replace the HTTP
    // failure being described with a parse exception.
    Json body = Json::parse(error.body()->toStdString(), nullptr, false);
    // Arrays, numbers and bare strings are turned away too, so whoever receives a body can look up
    // keys in it without checking its type again.
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// A missing body, a missing key and a code that isn't a string all give the same answer, none, so
// callers have one case to handle.
std::optional<QString> errorCodeOf(const std::optional<Json> &body)
{
    if (!body)
        return std::nullopt;
    const auto it = body->find("errorCode");
    // The type is tested before get_ref, which throws when the value isn't a string.
    if (it == body->end() || !it->is_string())
        return std::nullopt;
    return json::toQString(it->get_ref<const std::string &>());
}

// The size after the code's first ":" when it is a decimal integer, else the default.
qint64 sizeLimitOf(const QString &code, qint64 defaultSize)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    // Section 1 is what lies between the first and second ":": "MEDIA_MAX_SIZE:25" gives "25",
    // "MEDIA_MAX_SIZE:25:x" also gives "25", and "MEDIA_MAX_SIZE:" gives an empty part, which
    // fails the pattern and leads to the default.
    const QString part = code.section(QLatin1Char(':'), 1, 1);
    // The pattern admits digits alone; toLongLong by itself would also accept a sign, so "-5"
    // would become a limit.
    if (!decimal.match(part).hasMatch())
        return defaultSize;
    bool ok = false;
    // A run of digits too long for 64 bits passes the pattern but clears ok, and the default is
    // used.
    const qint64 size = part.toLongLong(&ok);
    return ok ? size : defaultSize;
}

// The missing files named by the answer's "message": at most three, then ", ...".
QString missingFilesOf(const std::optional<Json> &body)
{
    // The body must be present, as it is dereferenced unchecked. badRequestMessage meets this by
    // calling only after it has read a code from that same body.
    QString message;
    // A missing or null "message" leaves the text empty. A value that isn't a string is shown as
    // its JSON text, unlike in serviceMessageOf, which ignores it.
    if (const auto it = body->find("message"); it != body->end() && !it->is_null())
        message = it->is_string() ? json::toQString(it->get_ref<const std::string &>()) : json::dump(*it);
    // Empty pieces are dropped before counting, so a stray separator doesn't use up one of the
    // three places.
    QStringList names;
    for (const QString &name : message.split(QStringLiteral(", ")))
        if (!name.isEmpty())
            names.append(name);
    // Three names are listed in full; four, "a, b, c, d", become "a, b, c, ...".
    if (names.size() <= 3)
        return names.join(QStringLiteral(", "));
    return names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(", ...");
}

// Shared by the service's refusal and the public fileSizeLimitMessage, so that both give the limit
// in the same words.
QString fileSizeLimitText(qint64 megabytes, const Language &tr)
{
    return service_limits::fileSizeLimitText(megabytes, tr.localizations);
}

// Answers the 400 codes that writeRefusalMessage left alone. Codes that carry a size are tried
// first by prefix, then the fixed codes by equality; an absent or unknown code gets the generic
// sentence.
QString badRequestMessage(const BackStoreHttpException &error, const Language &tr)
{
    const std::optional<Json> body = errorBodyOf(error);
    const std::optional<QString> code = errorCodeOf(body);
    const QString generic = tr(QStringLiteral("An error occurred"), QStringLiteral("Une erreur s'est produite"));
    if (!code)
        return generic;

    // A code that carries its limit after a colon, and the size in megabytes to show when that
    // part can't be read.
    struct SizeCode {
        const char *prefix;
        qint64 defaultSize;
    };
    static const SizeCode sizeCodes[] = {{"MEDIA_MAX_SIZE:", service_limits::kMediaMaxMegabytes},
                                         {"MAX_UPLOAD_SIZE:", service_limits::kUploadMaxMegabytes},
                                         {"IMPORT_ZIP_MAX_SIZE:", service_limits::kUploadMaxMegabytes}};
    for (const SizeCode &sizeCode : sizeCodes) {
        // The prefix includes the colon, so a bare "MAX_UPLOAD_SIZE" doesn't match here. It is in
        // no later table either, and ends with the generic sentence.
        if (code->startsWith(QLatin1String(sizeCode.prefix))) {
            const QString message = fileSizeLimitText(sizeLimitOf(*code, sizeCode.defaultSize), tr);
            Logger::debug(message);
            return message;
        }
    }
    // A code was found, so the body exists, which missingFilesOf relies on.
    if (*code == QLatin1String("IMPORT_FILES_NOT_FOUND")) {
        const QString files = missingFilesOf(body);
        const QString message =
            tr(QStringLiteral("Import failed: these media files are missing from the ZIP: ") + files,
               QStringLiteral("Échec de l'import : ces fichiers média sont absents du ZIP : ") + files);
        Logger::debug(message);
        return message;
    }

    if (*code == QLatin1String("IMPORT_CSV_NOT_UTF8"))
        return tr(QStringLiteral("Import failed: data.csv is not UTF-8 text."),
                  QStringLiteral("Échec de l'import : data.csv n'est pas un texte UTF-8."));

    // A fixed code and its sentence in each language. A new code of this kind needs only a new
    // row, provided writeRefusalMessage doesn't answer it first.
    struct CodeText {
        const char *code;
        const char *english;
        const char *french;
    };
    static const CodeText codeTexts[] = {
        {"IMPORT_INVALID_ZIP", "Invalid ZIP file. Please select a valid .zip file.",
         "Fichier ZIP invalide. Veuillez sélectionner un fichier .zip valide."},
        {"IMPORT_MISSING_DATA_CSV", "Import failed: the ZIP archive does not contain data.csv.",
         "Échec de l'import : l'archive ZIP ne contient pas data.csv."},
        {"INVALID_CURRENT_PASSWORD", "Current password is incorrect", "Le mot de passe actuel est incorrect"},
        {"USERNAME_ALREADY_IN_USE", "User already exists with username",
         "Un utilisateur existe déjà avec ce nom d'utilisateur"},
        {"EMAIL_ALREADY_IN_USE", "User already exists with email", "Un utilisateur existe déjà avec cet email"},
        {"EMAIL_ALREADY_REGISTERED", "User already exists with email", "Un utilisateur existe déjà avec cet email"},
        {"USER_NOT_FOUND", "User not found", "L'utilisateur n'a pas été trouvé"},
        {"TARGET_USER_IS_OWNER", "User is owner", "L'utilisateur est propriétaire"},
        {"INVALID_TOKEN", "Invalid token", "Jeton invalide"},
        {"TOKEN_ALREADY_USED", "This link has already been used.", "Ce lien a déjà été utilisé."},
        {"TOKEN_EXPIRED", "This link has expired. Please request a new one.",
         "Ce lien a expiré. Veuillez en demander un nouveau."},
        {"VERSION_TOO_OLD", "The application version is too old. Please update your application.",
         "La version de l'application est trop ancienne. Veuillez actualiser votre application."},
    };
    // The codes in the table differ from one another, so the order of the rows has no effect.
    for (const CodeText &entry : codeTexts) {
        // The codes are ASCII, for which a Latin-1 comparison is enough. The French texts hold
        // accents stored as UTF-8 and would be garbled if read as Latin-1.
        if (*code == QLatin1String(entry.code))
            return tr(QString::fromUtf8(entry.english), QString::fromUtf8(entry.french));
    }
    return generic;
}

// Plain character pointers rather than QString, so that a text can be a compile-time constant;
// whoever uses it converts it from UTF-8.
struct BothLanguages {
    const char *english;
    const char *french;
};

// Used both for the service's PDF_RENDERING_FAILED and for pdfTooLargeFailure, so a change of
// wording reaches the two together.
constexpr BothLanguages kPdfTooLarge{
    "The PDF could not be made: the report is too large or too complex. Print fewer rows with a condition.",
    "Le PDF n'a pas pu être produit : le rapport est trop volumineux ou trop complexe. Imprimez moins de lignes "
    "avec une condition."};

// ---- Refusals of the data page's writes: the service's code says what happened ----

// The text of the "message" key of the service's answer; empty when there is none.
QString serviceMessageOf(const std::optional<Json> &body)
{
    // Unlike missingFilesOf, this accepts an absent body, because a VALIDATION_ERROR may come
    // without a reason to read.
    if (!body)
        return {};
    const auto it = body->find("message");
    return it != body->end() && it->is_string() ? json::toQString(it->get_ref<const std::string &>()) : QString();
}

// The service's limits, in the user's language; its other reasons are a program's, logged only.
QString validationMessage(const QString &reason, const Language &tr)
{
    // A reason as the service words it, with the number captured, and the sentence that receives
    // this number at %1.
    struct Limit {
        const char *pattern;
        const char *english;
        const char *french;
    };
    // The patterns must follow the service's English wording to the letter, since they are
    // anchored at both ends. A reason worded otherwise is still reported, but as a refusal without
    // its limit.
    static const Limit limits[] = {
        {"^A sheet holds at most ([0-9]+) rows$", "a sheet holds at most %1 rows.", "une feuille contient au plus %1 lignes."},
        {"^A row holds at most ([0-9]+) cells$", "a row holds at most %1 cells.", "une ligne contient au plus %1 cellules."},
        {"^A cell holds at most ([0-9]+) bytes$", "a cell holds at most %1 bytes.",
         "une cellule contient au plus %1 octets."},
    };
    const QString refused = tr(QStringLiteral("The service refused the data"), QStringLiteral("Le service a refusé les données"));
    for (const Limit &limit : limits) {
        // For "A row holds at most 200 cells", the second pattern captures "200" and the user
        // reads "The service refused the data: a row holds at most 200 cells."
        const QRegularExpressionMatch match = QRegularExpression(QLatin1String(limit.pattern)).match(reason);
        if (match.hasMatch())
            return refused + tr(QStringLiteral(": "), QStringLiteral(" : "))
                + tr(QString::fromUtf8(limit.english), QString::fromUtf8(limit.french)).arg(match.captured(1));
    }
    // The user gets no detail of such a reason, so this line is where it can be found afterwards.
    // An empty reason would add nothing to the log.
    if (!reason.isEmpty())
        Logger::debug(QStringLiteral("The service refused the data: ") + reason);
    return refused + QLatin1Char('.');
}

// The message of a refusal that the service explains and that rows, sheets and structure writes
// meet (limits, stale data, names taken, sizes, a busy service), and the PDF renderer's;
// none for the others.
std::optional<QString> writeRefusalMessage(const BackStoreHttpException &error, const Language &tr)
{
    // Tried by httpMessage before its own switch. Returning none means "not mine" and lets the
    // general handling of the status go on; it doesn't mean that there is nothing to say.
    const std::optional<Json> body = errorBodyOf(error);
    // An absent code becomes an empty string, which equals none of the codes below, so the cases
    // need no test for it.
    const QString code = errorCodeOf(body).value_or(QString());
    switch (error.statusCode()) {
    case 400:
        if (code == QLatin1String("VALIDATION_ERROR"))
            return validationMessage(serviceMessageOf(body), tr);
        if (code == QLatin1String("SHEET_NAME_TAKEN"))
            return tr(QStringLiteral("This sheet already exists"), QStringLiteral("Cette feuille existe déjà"));
        // Other 400 codes leave with no message, and httpMessage then passes them to
        // badRequestMessage.
        break;
    case 409:
        // Only the service's stale-data code says so; any other 409 shows its status.
        if (code != QLatin1String("STALE_DATA"))
            break;
        return tr(QStringLiteral("The spreadsheet was changed on the service meanwhile: nothing was changed. Try again."),
                  QStringLiteral("Le tableur a été modifié sur le service entre-temps : rien n'a été changé. Réessayez."));
    // The status is enough here: no code is needed, so a 413 whose body isn't JSON gets this
    // sentence too.
    case 413:
        return tr(QStringLiteral("The data is too large for the service."),
                  QStringLiteral("Les données sont trop volumineuses pour le service."));
    case 500:
        if (code == QLatin1String("PDF_RENDERING_FAILED"))
            return tr(QString::fromUtf8(kPdfTooLarge.english), QString::fromUtf8(kPdfTooLarge.french));
        // A 500 with another code stays without a message, which makes httpMessage mark it as
        // unforeseen and has it logged as an error.
        break;
    case 503:
        if (code == QLatin1String("PDF_RENDERER_UNAVAILABLE"))
            return tr(QStringLiteral("The service cannot make PDFs at the moment."),
                      QStringLiteral("Le service ne peut pas produire de PDF pour le moment."));
        // Two codes share a sentence because the user's remedy is the same: wait a moment and
        // retry.
        if (code == QLatin1String("SERVICE_BUSY") || code == QLatin1String("TOO_MANY_CONNECTIONS"))
            return tr(QStringLiteral("The service is busy. Try again in a moment."),
                      QStringLiteral("Le service est occupé. Réessayez dans un instant."));
        if (code == QLatin1String("DATABASE_UNAVAILABLE"))
            return tr(QStringLiteral("The service cannot reach its database at the moment. Try again later."),
                      QStringLiteral("Le service ne peut pas joindre sa base de données pour le moment. Réessayez plus tard."));
        break;
    default:
        break;
    }
    return std::nullopt;
}

// The label is joined in rather than put through arg(), so a "%1" inside a column's name is shown
// as it is.
QString columnGoneMessage(const StoreColumnException &error, const Language &tr)
{
    const QString column = error.columnLabel();
    return tr(QStringLiteral("The column “") + column + QStringLiteral("” no longer exists: the value was not stored."),
              QStringLiteral("La colonne « ") + column + QStringLiteral(" » n'existe plus : la valeur n'a pas été enregistrée."));
}

// ---- End of the data page's refusals ----

// `foreseen` is cleared for a server error (5xx) that has no message of its own: the service failed
// in a way nobody planned for.
QString httpMessage(const BackStoreHttpException &error, const Language &tr, bool &foreseen)
{
    // Set before the refusals are tried, as their early return must leave it true: a 503 with
    // SERVICE_BUSY isn't logged as an error, while a 503 with an unknown code reaches the default
    // case and is.
    foreseen = true;
    // This has to come before the switch: badRequestMessage doesn't know VALIDATION_ERROR or
    // SHEET_NAME_TAKEN and would answer both with the generic sentence.
    if (const std::optional<QString> refusal = writeRefusalMessage(error, tr))
        return *refusal;
    switch (error.statusCode()) {
    case 400:
        return badRequestMessage(error, tr);
    case 401:
        return tr(QStringLiteral("Your identification token is not valid anymore"),
                  QStringLiteral("Votre jeton d'identification n'est plus valide"));
    case 403:
        return tr(QStringLiteral("You don't have access to the requested resource"),
                  QStringLiteral("Vous n'avez pas accès à la ressource demandée"));
    case 404:
        return tr(QStringLiteral("Resource not found"), QStringLiteral("Ressource non trouvée"));
    default: {
        // A 409 without the stale-data code shows "Server error code: 409" and counts as foreseen;
        // a 502 shows its number too, but is marked for the log.
        foreseen = error.statusCode() < 500;
        const QString status = QString::number(error.statusCode());
        return tr(QStringLiteral("Server error code: ") + status, QStringLiteral("Code d'erreur du serveur : ") + status);
    }
    }
}

// Two names give "[A, B]"; an empty list gives "[]".
QString bracketedOfUserError(const QStringList &items)
{
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// What happened to a file of this computer and what to do; the path and the system's reason go
// to the log.
QString localFileMessage(const LocalFileException &e, const Language &tr)
{
    // A full disk is tested before the kind because it changes the remedy: freeing space, not
    // choosing another folder. Only a save is then told apart, as it concerns a file the user
    // asked for; the other kinds share the sentence about Tabulon's own data.
    if (e.diskFull()) {
        if (e.kind() == LocalFileException::Kind::save)
            return tr(QStringLiteral("The disk is full: the file was not saved. Free some space, then try again."),
                      QStringLiteral("Le disque est plein : le fichier n'a pas été enregistré. Libérez de la place, "
                                     "puis réessayez."));
        return tr(QStringLiteral("The disk is full: Tabulon could not save its data on this computer. Free some space, "
                                 "then try again."),
                  QStringLiteral("Le disque est plein : Tabulon n'a pas pu enregistrer ses données sur cet ordinateur. "
                                 "Libérez de la place, puis réessayez."));
    }
    switch (e.kind()) {
    case LocalFileException::Kind::save:
        return tr(QStringLiteral("The file could not be saved. Choose a folder you can write to, then try again."),
                  QStringLiteral("Le fichier n'a pas pu être enregistré. Choisissez un dossier où vous pouvez écrire, "
                                 "puis réessayez."));
    case LocalFileException::Kind::read:
        return tr(QStringLiteral("A file of Tabulon on this computer could not be read. Check the disk, then try again."),
                  QStringLiteral("Un fichier de Tabulon sur cet ordinateur n'a pas pu être lu. Vérifiez le disque, "
                                 "puis réessayez."));
    case LocalFileException::Kind::damaged:
        return tr(QStringLiteral("The copy of this spreadsheet on this computer is damaged. Close the spreadsheet and "
                                 "open it again to reload it from the service."),
                  QStringLiteral("La copie de ce tableur sur cet ordinateur est endommagée. Fermez le tableur et "
                                 "ouvrez-le de nouveau pour le recharger depuis le service."));
    // Leaves the switch for the sentence below, which also gives the function a result should the
    // kind match no case.
    case LocalFileException::Kind::write:
        break;
    }
    return tr(QStringLiteral("Tabulon could not write its data on this computer. Check the disk, then try again."),
              QStringLiteral("Tabulon n'a pas pu écrire ses données sur cet ordinateur. Vérifiez le disque, puis "
                             "réessayez."));
}

// `reported` is the failure as it was given, which the log names: a record's failure is logged as
// the record's, whatever stopped it.
QString failureMessage(std::exception_ptr error, const std::optional<QString> &stackTrace, const Language &tr,
                       std::exception_ptr reported = nullptr)
{
    // The first call gives no separate failure, so the log names the error itself. The recursive
    // call for an UpdateException passes the outer failure on, so the message describes the cause
    // while the log keeps the record.
    if (!reported)
        reported = error;
    const QString comma = QStringLiteral(", ");
    try {
        // Rethrowing is how the type behind an exception_ptr is found. Handlers are tried from top
        // to bottom, so a type derived from another one listed here must stand above its base. A
        // null pointer throws nothing and goes on to the general sentence at the end.
        if (error)
            std::rethrow_exception(error);
    } catch (const BackStoreHttpException &e) {
        bool foreseen = true;
        // The flag comes back through the reference: a 404 returns without an error entry, a 500
        // with no known code gets one. When the caller gave no trace, the one kept by the logger
        // for this failure is used.
        QString message = httpMessage(e, tr, foreseen);
        // Whatever the user reads, an unforeseen answer is investigated from the log, where it
        // goes with the trace of the place that met it.
        if (!foreseen)
            Logger::error(reported, stackTrace ? stackTrace : std::optional<QString>(Logger::traceOf(reported)));
        return message;
    } catch (const NetworkException &e) {
        // Being offline is an everyday state, so this returns before the error entry that the
        // other network failures get.
        if (e.kind() == NetworkFailureKind::socket)
            return tr(QStringLiteral("Network is off"), QStringLiteral("Le réseau est hors ligne"));
        Logger::error(reported, stackTrace);
        // Told apart from the remaining kinds because the user can act on it: a wrong service
        // address or computer date can prevent the secure connection.
        if (e.kind() == NetworkFailureKind::tls)
            return tr(QStringLiteral("No secure connection could be made with the service. Check the service address "
                                     "and this computer's date, then try again."),
                      QStringLiteral("Aucune connexion sécurisée n'a pu être établie avec le service. Vérifiez "
                                     "l'adresse du service et la date de cet ordinateur, puis réessayez."));
        return tr(QStringLiteral("The exchange with the service failed. Try again in a moment."),
                  QStringLiteral("L'échange avec le service a échoué. Réessayez dans un instant."));
    } catch (const UpdateException &e) {
        // The record that could not be sent says nothing to the user; what stopped it does.
        if (e.errorDuringUpdate())
            return failureMessage(e.errorDuringUpdate(), stackTrace, tr, reported);
    } catch (const LocalFileException &e) {
        // The sentence shown names neither the path nor the system's reason, so without this entry
        // they would be lost.
        Logger::error(reported, stackTrace);
        return localFileMessage(e, tr);
    } catch (const CsvParseException &e) {
        // The user is given only a line number; the exception itself is kept in the log.
        Logger::error(reported, stackTrace);
        const QString line = QString::number(e.line());
        return tr(QStringLiteral("Invalid CSV file: malformed data near line ") + line + QLatin1Char('.'),
                  QStringLiteral("Fichier CSV invalide : données incorrectes près de la ligne ") + line + QLatin1Char('.'));
    } catch (const StaleDataException &) {
        // From here down to UserMessageException the handlers don't log: each describes a known
        // situation, and the sentence returned is all that remains of it.
        return tr(QStringLiteral("Stale data detected. Please stop and restart the application."),
                  QStringLiteral("Données obsolètes détectées. Veuillez arrêter et redémarrer l'application."));
    } catch (const LoginFailedException &) {
        return tr(QStringLiteral("Login failed"), QStringLiteral("Échec de l'authentification"));
    } catch (const StoreBadMediaId &e) {
        return tr(QStringLiteral("Can't extract media id from url: ") + e.url(),
                  QStringLiteral("Impossible d'extraire l'identifiant média de l'url : ") + e.url());
    } catch (const StoreUniqueConflictException &e) {
        // A constraint may span several columns, so labels and values are each joined in their own
        // order: columns First and Last with values Ann and Lee in sheet People read "Change
        // blocked: First, Last “Ann, Lee” already exists in “People”."
        const QString columns = e.columnLabels().join(comma);
        const QString values = e.valueLabels().join(comma);
        return tr(QStringLiteral("Change blocked: ") + columns + QStringLiteral(" “") + values
                      + QStringLiteral("” already exists in “") + e.sheetLabel() + QStringLiteral("”."),
                  QStringLiteral("Modification bloquée : ") + columns + QStringLiteral(" « ") + values
                      + QStringLiteral(" » existe déjà dans « ") + e.sheetLabel() + QStringLiteral(" »."));
    } catch (const StoreReferencePairConflictException &e) {
        // Both sides of the pair are named with their values, since changing either one may be the
        // way out for the user.
        return tr(QStringLiteral("Change blocked: ") + e.firstColumnLabel() + QStringLiteral(" “") + e.firstValueLabel()
                      + QStringLiteral("” and ") + e.secondColumnLabel() + QStringLiteral(" “") + e.secondValueLabel()
                      + QStringLiteral("” in “") + e.sheetLabel()
                      + QStringLiteral("” would no longer share their common parent."),
                  QStringLiteral("Modification bloquée : ") + e.firstColumnLabel() + QStringLiteral(" « ")
                      + e.firstValueLabel() + QStringLiteral(" » et ") + e.secondColumnLabel() + QStringLiteral(" « ")
                      + e.secondValueLabel() + QStringLiteral(" » dans « ") + e.sheetLabel()
                      + QStringLiteral(" » ne partageraient plus leur parent commun."));
    } catch (const StoreReferencedRecordException &e) {
        return tr(QStringLiteral("The record is referenced by sheet ") + e.referencingSheetLabel(),
                  QStringLiteral("L'enregistrement est référencé par la feuille ") + e.referencingSheetLabel());
    } catch (const StoreColumnCountException &e) {
        // A row 12 with 5 cells where 7 are expected reads "Import failed: row 12 has 5 columns
        // instead of 7."
        const QString row = QString::number(e.row());
        const QString actual = QString::number(e.actual());
        const QString expected = QString::number(e.expected());
        return tr(QStringLiteral("Import failed: row ") + row + QStringLiteral(" has ") + actual
                      + QStringLiteral(" columns instead of ") + expected + QLatin1Char('.'),
                  QStringLiteral("Échec de l'import : la ligne ") + row + QStringLiteral(" contient ") + actual
                      + QStringLiteral(" colonnes au lieu de ") + expected + QLatin1Char('.'));
    } catch (const StoreDuplicateKeyException &e) {
        return tr(QStringLiteral("Import failed: duplicate primary key \"") + e.primaryKey() + QStringLiteral("\"."),
                  QStringLiteral("Échec de l'import : clé primaire en double « ") + e.primaryKey() + QStringLiteral(" »."));
    } catch (const StoreRecordException &e) {
        // Sheet People and key 42 are shown as "[People,42]", the same in both languages.
        const QString record = QLatin1Char('[') + e.sheetName() + QLatin1Char(',') + e.primaryKey() + QLatin1Char(']');
        return tr(QStringLiteral("The record ") + record + QStringLiteral(" cannot be found"),
                  QStringLiteral("L'enregistrement ") + record + QStringLiteral(" est introuvable"));
    } catch (const StoreViewException &) {
        return tr(QStringLiteral("View not found"), QStringLiteral("Vue introuvable"));
    } catch (const StoreSheetException &e) {
        return tr(QStringLiteral("The sheet ") + e.sheetName() + QStringLiteral(" cannot be found"),
                  QStringLiteral("La feuille ") + e.sheetName() + QStringLiteral(" est introuvable"));
    } catch (const UnavailableSheetsException &e) {
        const QString sheets = bracketedOfUserError(e.sheetNames());
        return tr(QStringLiteral("The following sheet(s) cannot be loaded: ") + sheets,
                  QStringLiteral("La ou les feuilles suivantes ne peuvent pas être chargées : ") + sheets);
    } catch (const TimeoutException &) {
        return tr(QStringLiteral("Delay expired"), QStringLiteral("Délai expiré"));
    } catch (const StoreColumnException &e) {
        return columnGoneMessage(e, tr);
    } catch (const UserMessageException &e) {
        // The exception brings its sentence in both languages, and the choice is made here, when
        // it is shown, not where it was thrown.
        return tr(e.english(), e.french());
    } catch (...) {
    }
    // A failure nobody foresaw: its text is a program's, for the log only.
    Logger::error(reported, stackTrace);
    // Reached by a null error, by an UpdateException that holds no cause, and by the types without
    // a handler above. The entry just logged is what the sentence refers the user to.
    return tr(QStringLiteral("Something went wrong and the action was not completed. Try again; if it fails again, "
                             "the details are in the log (Application settings, View debug logs)."),
              QStringLiteral("Une erreur inattendue s'est produite et l'action n'a pas abouti. Réessayez ; si elle "
                             "échoue encore, les détails sont dans le journal (Paramètres de l'application, Voir les "
                             "journaux de débogage)."));
}

} // namespace

// Logging of failures that need it happens while the message is being built, so call this once per
// failure: a second call for the same one would write a second entry.
QString UserError::getAndLogErrorMsg(std::exception_ptr error, std::optional<ErrorPhase> phase,
                                     const std::optional<QString> &stackTrace)
{
    // Checked first, so a test run looks up no language and gets a stable text, such as
    // "errorWhileUpdatingData : " followed by the failure's description. It returns before
    // failureMessage, hence without the error entries made there; the debug line replaces them.
    if (RunSwitches::current().untranslatedErrors) {
        QString message = Logger::describe(error);
        if (phase)
            message = phaseKey(*phase) + QStringLiteral(" : ") + message;
        Logger::debug(QStringLiteral("** TEST_ERROR ** - ") + message);
        return message;
    }
    // Looked up once and used for the message and for its prefix, so the two can't end up in
    // different languages.
    const AppLocalizations *localizations = AppLocalizations::of();
    const Language tr{localizations};
    return _applyPhase(failureMessage(error, stackTrace, tr), phase, localizations);
}

// Takes a message that is already translated and adds only the prefix: with the update phase,
// "Network is off" becomes "Error while updating data : Network is off". The localizations given
// should be those the message was made with.
QString UserError::_applyPhase(const QString &message, std::optional<ErrorPhase> phase,
                               const AppLocalizations *localizations)
{
    if (!phase)
        return message;
    const Language tr{localizations};
    const QString prefix = *phase == ErrorPhase::update
        ? tr(QStringLiteral("Error while updating data"), QStringLiteral("Erreur lors de la mise à jour des données"))
        : tr(QStringLiteral("Error while synchronizing files"),
             QStringLiteral("Erreur lors de la synchronisation des fichiers"));
    return prefix + QStringLiteral(" : ") + message;
}

// The widget is made through a hook, so this code needs no more than the forward declaration of
// QWidget.
QWidget *UserError::buildErrorPage(std::exception_ptr error, const std::optional<QString> &stackTrace, QWidget *parent)
{
    // The pointer was received by value and isn't used again, so it is moved; the trace is passed
    // on as it came.
    return UiHooks::instance()->buildErrorPage(std::move(error), stackTrace, parent);
}

// Returned, not thrown: the caller decides when to throw it. If it then reaches failureMessage,
// its handler for UserMessageException picks the language.
UserMessageException UserError::pdfTooLargeFailure()
{
    return UserMessageException(QString::fromUtf8(kPdfTooLarge.english), QString::fromUtf8(kPdfTooLarge.french));
}

QString UserError::fileSizeLimitMessage(qint64 megabytes)
{
    // The language is looked up at each call, so a text kept by the caller doesn't follow a later
    // change of language.
    return fileSizeLimitText(megabytes, Language{AppLocalizations::of()});
}

} // namespace tabulon
