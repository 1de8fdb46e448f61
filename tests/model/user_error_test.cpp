/*
 * Checks which sentence a failure becomes for the user, in English and in French, and what reaches
 * the log along the way. A test wraps an exception in an exception_ptr, picks a language through
 * the fake shell hooks, calls UserError::getAndLogErrorMsg and compares the returned text, then
 * often the newest log entry. The test-run switch and the logger are static state, so the fixture
 * resets them around each test, and tests that count entries for one row clear the logger
 * themselves. Most cases sit in tables whose row name is printed when a comparison fails.
 */
#include "model/user_error.h"
#include "utils/json.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "model/network_exception.h"
#include "model/store_exceptions.h"
#include "support/fake_shell_hooks.h"
#include "utils/async.h"
#include "utils/local_file_exception.h"
#include "utils/logger.h"
#include "utils/strict_csv.h"
#include "utils/test_run.h"
#include "utils/user_message_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tabulon;

namespace {

// Translated messages need the test-run switch off and a home screen with a language.
class UserErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestRun::setForTesting(false);
        // The logger is static, so entries left by an earlier test would otherwise be counted by
        // the checks that expect none.
        Logger::resetForTesting();
        // The hooks hold a plain pointer to a member of the fixture. English is thereby the
        // language of tests that call UserError directly without choosing one.
        hooks->activeLocalizations = &english;
    }
    // The switch outlives the fixture, so it is turned back on for whatever test runs next in the
    // same process.
    void TearDown() override
    {
        TestRun::setForTesting(true);
        Logger::resetForTesting();
    }

    // The language is not an argument of getAndLogErrorMsg: it is read from the hooks, so it has
    // to be set before the call. It also stays set afterwards, so a later direct call to UserError
    // uses the language of the last helper that ran.
    QString inEnglish(std::exception_ptr error, std::optional<ErrorPhase> phase = std::nullopt)
    {
        hooks->activeLocalizations = &english;
        return UserError::getAndLogErrorMsg(error, phase);
    }
    QString inFrench(std::exception_ptr error, std::optional<ErrorPhase> phase = std::nullopt)
    {
        hooks->activeLocalizations = &french;
        return UserError::getAndLogErrorMsg(error, phase);
    }
    // No body (nullopt) and an empty body (a null QString inside the optional) are different
    // inputs; the 409 table tries both.
    static std::exception_ptr http(int status, std::optional<QString> body = std::nullopt)
    {
        return std::make_exception_ptr(BackStoreHttpException(status, std::move(body)));
    }
    // Builds a 400 answer whose body is an object with errorCode alone. The code is pasted in
    // without JSON escaping, so it must not contain quotes or backslashes, or the body would no
    // longer parse and the row would test something else.
    static std::exception_ptr badRequest(const char *code)
    {
        return http(400, QStringLiteral("{\"errorCode\":\"%1\"}").arg(QString::fromUtf8(code)));
    }
    // Counts the entries since the last reset, whatever their level: the error-level entries of
    // server failures are found in this same list.
    static std::size_t logCount() { return Logger::debugMessages().size(); }
    // Calling back() on an empty container is undefined, so an empty string stands for "nothing
    // logged". A following endsWith or contains check then fails in the normal way instead of
    // crashing the test.
    static QString lastLog() { return Logger::debugMessages().empty() ? QString() : Logger::debugMessages().back(); }

    // Members are destroyed in reverse order, so the languages are declared before the hooks that
    // point to them and outlive those hooks.
    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    test::ScopedFakeShellHooks hooks;
};

// One row serves both languages: an exception_ptr shares its exception, so the same failure can be
// passed to getAndLogErrorMsg several times.
struct Case {
    const char *name;
    std::exception_ptr error;
    QString english;
    QString french;
};

} // namespace

TEST_F(UserErrorTest, ServiceAnswersInBothLanguages)
{
    // Under status 400 the errorCode picks the sentence, and a body that is absent, not JSON, not
    // an object or without a text code falls back to the general one. Under other statuses the
    // status comes first: INVALID_TOKEN gives "Invalid token" on 400, the expired identification
    // sentence on 401 and the bare status on 409. Two different e-mail codes share one sentence on
    // purpose of the table, so both rows are needed to cover them.
    const Case cases[] = {
        {"400 without body", http(400), "An error occurred", "Une erreur s'est produite"},
        {"400 not JSON", http(400, QStringLiteral("<html>Bad Request</html>")), "An error occurred",
         "Une erreur s'est produite"},
        {"400 JSON list", http(400, QStringLiteral("[\"INVALID_TOKEN\"]")), "An error occurred", "Une erreur s'est produite"},
        {"400 code not a text", http(400, QStringLiteral("{\"errorCode\":42}")), "An error occurred",
         "Une erreur s'est produite"},
        {"400 without code", http(400, QStringLiteral("{\"message\":\"x\"}")), "An error occurred",
         "Une erreur s'est produite"},
        {"400 unknown code", badRequest("SOMETHING_NEW"), "An error occurred", "Une erreur s'est produite"},
        {"IMPORT_INVALID_ZIP", badRequest("IMPORT_INVALID_ZIP"), "Invalid ZIP file. Please select a valid .zip file.",
         "Fichier ZIP invalide. Veuillez sélectionner un fichier .zip valide."},
        {"IMPORT_MISSING_DATA_CSV", badRequest("IMPORT_MISSING_DATA_CSV"),
         "Import failed: the ZIP archive does not contain data.csv.",
         "Échec de l'import : l'archive ZIP ne contient pas data.csv."},
        {"INVALID_CURRENT_PASSWORD", badRequest("INVALID_CURRENT_PASSWORD"), "Current password is incorrect",
         "Le mot de passe actuel est incorrect"},
        {"USERNAME_ALREADY_IN_USE", badRequest("USERNAME_ALREADY_IN_USE"), "User already exists with username",
         "Un utilisateur existe déjà avec ce nom d'utilisateur"},
        {"EMAIL_ALREADY_IN_USE", badRequest("EMAIL_ALREADY_IN_USE"), "User already exists with email",
         "Un utilisateur existe déjà avec cet email"},
        {"EMAIL_ALREADY_REGISTERED", badRequest("EMAIL_ALREADY_REGISTERED"), "User already exists with email",
         "Un utilisateur existe déjà avec cet email"},
        {"USER_NOT_FOUND", badRequest("USER_NOT_FOUND"), "User not found", "L'utilisateur n'a pas été trouvé"},
        {"TARGET_USER_IS_OWNER", badRequest("TARGET_USER_IS_OWNER"), "User is owner", "L'utilisateur est propriétaire"},
        {"INVALID_TOKEN", badRequest("INVALID_TOKEN"), "Invalid token", "Jeton invalide"},
        {"TOKEN_ALREADY_USED", badRequest("TOKEN_ALREADY_USED"), "This link has already been used.",
         "Ce lien a déjà été utilisé."},
        {"TOKEN_EXPIRED", badRequest("TOKEN_EXPIRED"), "This link has expired. Please request a new one.",
         "Ce lien a expiré. Veuillez en demander un nouveau."},
        {"VERSION_TOO_OLD", badRequest("VERSION_TOO_OLD"),
         "The application version is too old. Please update your application.",
         "La version de l'application est trop ancienne. Veuillez actualiser votre application."},
        {"a code is matched whole", badRequest("INVALID_TOKEN_2"), "An error occurred", "Une erreur s'est produite"},
        {"401", http(401, QStringLiteral("{\"errorCode\":\"INVALID_TOKEN\"}")),
         "Your identification token is not valid anymore", "Votre jeton d'identification n'est plus valide"},
        {"403", http(403), "You don't have access to the requested resource",
         "Vous n'avez pas accès à la ressource demandée"},
        {"404", http(404), "Resource not found", "Ressource non trouvée"},
        {"409", http(409, QStringLiteral("{\"errorCode\":\"INVALID_TOKEN\"}")), "Server error code: 409",
         "Code d'erreur du serveur : 409"},
        {"409 STALE_DATA", http(409, QStringLiteral("{\"errorCode\":\"STALE_DATA\"}")),
         "The spreadsheet was changed on the service meanwhile: nothing was changed. Try again.",
         "Le tableur a été modifié sur le service entre-temps : rien n'a été changé. Réessayez."},
        {"413", http(413, QStringLiteral("{\"errorCode\":\"PAYLOAD_TOO_LARGE\"}")), "The data is too large for the service.",
         "Les données sont trop volumineuses pour le service."},
        {"VALIDATION_ERROR", badRequest("VALIDATION_ERROR"), "The service refused the data.",
         "Le service a refusé les données."},
    };
    for (const Case &c : cases) {
        // The row name is streamed into the assertion because the line number is the same for the
        // whole loop and would not tell which case failed.
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
    // None of these is logged.
    EXPECT_EQ(logCount(), 0u);
}

// A server error without a message of its own is a failure of the service that nobody planned for:
// shown by its code, and logged at error level with the trace, whether it reached the screen alone
// or as what stopped a record, and whatever phase prefixes it. A failure with its own message is not.
TEST_F(UserErrorTest, UnforeseenServerErrorsAreShownByTheirCodeAndLoggedWithTheTrace)
{
    // Imitates a record whose sending failed. The FileUpdate is left at its defaults because the
    // expected texts depend on the inner failure alone.
    const auto wrapped = [](std::exception_ptr inner) {
        return std::make_exception_ptr(UpdateException(FileUpdate{}, std::move(inner)));
    };
    // Two lines, so that the comparison at the end of the entry also shows that the line break
    // inside a trace is kept.
    const QString trace = QStringLiteral("#0 sendRecord\n#1 syncLoop");
    // The shown and logged texts differ. For the record stopped by a 500, the user reads the phase
    // prefix and "Server error code: 500", while the log gets "Error during update : status code :
    // 500.", which comes from the wrapping exception and not from the phase. The files' pass has a
    // phase but no wrapper, so its entry is plainly "status code : 500".
    const struct {
        const char *name;
        std::exception_ptr error;
        std::optional<ErrorPhase> phase;
        QString english;
        QString french;
        QString logged;
    } cases[] = {
        {"500", http(500), std::nullopt, "Server error code: 500", "Code d'erreur du serveur : 500", "status code : 500"},
        {"502 with a body", http(502, QStringLiteral("<html>Bad gateway</html>")), std::nullopt,
         "Server error code: 502", "Code d'erreur du serveur : 502", "status code : 502"},
        {"504 without body", http(504), std::nullopt, "Server error code: 504", "Code d'erreur du serveur : 504",
         "status code : 504"},
        {"a record stopped by a 500", wrapped(http(500)), ErrorPhase::update,
         "Error while updating data : Server error code: 500",
         "Erreur lors de la mise à jour des données : Code d'erreur du serveur : 500",
         "Error during update : status code : 500."},
        {"the files' pass stopped by a 500", http(500), ErrorPhase::fileSynchro,
         "Error while synchronizing files : Server error code: 500",
         "Erreur lors de la synchronisation des fichiers : Code d'erreur du serveur : 500", "status code : 500"},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so that the count of one below belongs to this row and to the
        // English call alone.
        Logger::resetForTesting();
        hooks->activeLocalizations = &english;
        EXPECT_EQ(UserError::getAndLogErrorMsg(c.error, c.phase, trace), c.english) << c.name;
        // An assertion that stops the test, because the checks on the newest entry mean nothing
        // when there is none.
        ASSERT_EQ(logCount(), 1u) << c.name;
        // The entry has to end with separator, text, line break and the given trace, unchanged.
        // For the first row that is " - status code : 500", then "#0 sendRecord", then "#1
        // syncLoop". What stands before the separator is left open.
        EXPECT_TRUE(lastLog().endsWith(QStringLiteral(" - ") + c.logged + QStringLiteral("\n") + trace))
            << c.name << ": " << lastLog().toStdString();
        // This call logs an entry of its own, so it comes after the checks on the English one and
        // before the next reset.
        EXPECT_EQ(inFrench(c.error, c.phase), c.french) << c.name;
        // Given no trace, the place that met it gives one.
        Logger::resetForTesting();
        // The returned sentence is dropped; the call is made for its log entry, this time without
        // a trace argument.
        inEnglish(c.error, c.phase);
        ASSERT_EQ(logCount(), 1u) << c.name;
        EXPECT_TRUE(lastLog().contains(QStringLiteral(" - ") + c.logged + QStringLiteral("\n"))) << c.name;
        // One line break separates the text from the trace, so more than one means that the trace
        // itself has at least two lines.
        EXPECT_GT(lastLog().count(QLatin1Char('\n')), 1) << c.name;
    }

    // Foreseen answers, alone or inside a record's failure, say what happened and log nothing.
    Logger::resetForTesting();
    // The line between logged and not logged is not simply the status. A 503 with SERVICE_BUSY is
    // explained by the service and stays out of the log, and so does a wrapped 409 without a code,
    // although the user sees just its status. The wrapped entries show that the inner failure
    // decides.
    for (const std::exception_ptr &foreseen :
         {http(404), http(403), wrapped(http(401)), wrapped(http(409)), http(503, QStringLiteral("{\"errorCode\":\"SERVICE_BUSY\"}")),
          wrapped(http(409, QStringLiteral("{\"errorCode\":\"STALE_DATA\"}")))}) {
        inEnglish(foreseen, ErrorPhase::update);
        inFrench(foreseen);
    }
    // Streaming the newest entry tells which message was logged by mistake when the count is not
    // zero, since the loop above does not check row by row.
    EXPECT_EQ(logCount(), 0u) << lastLog().toStdString();
}

// Only the service's stale-data code reads as stale data; a 409 without one shows its status.
TEST_F(UserErrorTest, AConflictIsStaleDataOnlyWhenTheServiceSaysSo)
{
    const QString stale = QStringLiteral("The spreadsheet was changed on the service meanwhile: nothing was changed. Try again.");
    const QString staleFr = QStringLiteral("Le tableur a été modifié sur le service entre-temps : rien n'a été changé. Réessayez.");
    const QString status = QStringLiteral("Server error code: 409");
    const QString statusFr = QStringLiteral("Code d'erreur du serveur : 409");
    // The code counts when it is a text under errorCode in a JSON object and matches whole. So the
    // list ["STALE_DATA"], the number 409 and the longer STALE_DATA_2 all end in the status
    // sentence. Status and code are matched as a pair: the last row sends the same code with 400
    // and gets the general sentence. The first row adds a message, which must not change the
    // answer.
    const Case cases[] = {
        {"STALE_DATA", http(409, QStringLiteral("{\"errorCode\":\"STALE_DATA\",\"message\":\"x\"}")), stale, staleFr},
        {"no body", http(409), status, statusFr},
        {"empty body", http(409, QString()), status, statusFr},
        {"body not JSON", http(409, QStringLiteral("Conflict")), status, statusFr},
        {"JSON list", http(409, QStringLiteral("[\"STALE_DATA\"]")), status, statusFr},
        {"object without code", http(409, QStringLiteral("{\"message\":\"The data changed\"}")), status, statusFr},
        {"code not a text", http(409, QStringLiteral("{\"errorCode\":409}")), status, statusFr},
        {"another code", http(409, QStringLiteral("{\"errorCode\":\"NAME_TAKEN\"}")), status, statusFr},
        {"a longer code", http(409, QStringLiteral("{\"errorCode\":\"STALE_DATA_2\"}")), status, statusFr},
        {"stale code on 400", badRequest("STALE_DATA"), QStringLiteral("An error occurred"),
         QStringLiteral("Une erreur s'est produite")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
}

TEST_F(UserErrorTest, RefusalsOfSheetTransfersSayWhatIsWrong)
{
    // The service's reason is worked into the sentence, not pasted: "A sheet holds at most 1000
    // rows" follows a colon with a small first letter and gains a full stop, and in French it is
    // translated with its number kept. Without a message the sentence ends before the colon.
    const Case cases[] = {
        {"VALIDATION_ERROR with the service's reason",
         http(400, QStringLiteral("{\"errorCode\":\"VALIDATION_ERROR\",\"message\":\"A sheet holds at most 1000 rows\"}")),
         "The service refused the data: a sheet holds at most 1000 rows.",
         "Le service a refusé les données : une feuille contient au plus 1000 lignes."},
        {"VALIDATION_ERROR without a reason", badRequest("VALIDATION_ERROR"), "The service refused the data.",
         "Le service a refusé les données."},
        {"SHEET_NAME_TAKEN", badRequest("SHEET_NAME_TAKEN"), "This sheet already exists", "Cette feuille existe déjà"},
        {"IMPORT_CSV_NOT_UTF8", badRequest("IMPORT_CSV_NOT_UTF8"), "Import failed: data.csv is not UTF-8 text.",
         "Échec de l'import : data.csv n'est pas un texte UTF-8."},
        {"413", http(413, QStringLiteral("{\"errorCode\":\"PAYLOAD_TOO_LARGE\"}")),
         "The data is too large for the service.", "Les données sont trop volumineuses pour le service."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
    // The logger was last cleared in SetUp, so this zero covers both languages of the whole table.
    EXPECT_EQ(logCount(), 0u);
}

TEST_F(UserErrorTest, SizeLimitsReadTheirNumberOrTakeTheDefault)
{
    // What follows the colon must be a whole number in full. An empty rest, "abc", "12MB", the
    // negative -5 and a number too large for 64 bits all give the default, which is 32 for
    // MEDIA_MAX_SIZE and 100 for the two other codes. The default is no ceiling:
    // MAX_UPLOAD_SIZE:250 gives 250.
    const struct {
        const char *code;
        const char *size;
    } cases[] = {
        {"MEDIA_MAX_SIZE:50", "50"},      {"MEDIA_MAX_SIZE:", "32"},      {"MEDIA_MAX_SIZE:abc", "32"},
        {"MEDIA_MAX_SIZE:-5", "32"},      {"MEDIA_MAX_SIZE:12MB", "32"},  {"MAX_UPLOAD_SIZE:250", "250"},
        {"MAX_UPLOAD_SIZE:", "100"},      {"IMPORT_ZIP_MAX_SIZE:7", "7"}, {"IMPORT_ZIP_MAX_SIZE:x", "100"},
        {"MEDIA_MAX_SIZE:99999999999999999999", "32"},
    };
    for (const auto &c : cases) {
        const QString size = QString::fromLatin1(c.size);
        Logger::resetForTesting();
        EXPECT_EQ(inEnglish(badRequest(c.code)), QStringLiteral("File size is limited to ") + size + QStringLiteral(" megabytes"))
            << c.code;
        // Logged at debug level, as shown.
        EXPECT_TRUE(lastLog().endsWith(QStringLiteral(" - File size is limited to ") + size + QStringLiteral(" megabytes")))
            << c.code;
        // The French call follows the log check, because the newest entry must still be the one
        // from the English call when it is read.
        EXPECT_EQ(inFrench(badRequest(c.code)),
                  QStringLiteral("La taille des fichiers est limitée à ") + size + QStringLiteral(" Mo"))
            << c.code;
    }
    // Without its colon the word matches no row.
    EXPECT_EQ(inEnglish(badRequest("MEDIA_MAX_SIZE")), QStringLiteral("An error occurred"));
}

TEST_F(UserErrorTest, MissingImportFilesListAtMostThreeNames)
{
    // The body is built as an object so that the message key can be left out altogether: a null
    // pointer gives a body with errorCode alone, which is not the same input as an empty message.
    auto missing = [](const char *message) {
        Json body = {{"errorCode", "IMPORT_FILES_NOT_FOUND"}};
        if (message)
            body["message"] = message;
        return http(400, json::dump(body));
    };
    // The message is a comma-separated list. Names are trimmed, blank ones dropped and the first
    // three kept, with "..." added when more remain: five names give "a.png, b.pdf, c.jpg, ...",
    // exactly three give no mark, and ", a.png, , b.pdf, " gives "a.png, b.pdf". With no message
    // the sentence simply ends after its colon.
    const Case cases[] = {
        {"three names", missing("a.png, b.pdf, c.jpg"),
         "Import failed: these media files are missing from the ZIP: a.png, b.pdf, c.jpg",
         "Échec de l'import : ces fichiers média sont absents du ZIP : a.png, b.pdf, c.jpg"},
        {"five names", missing("a.png, b.pdf, c.jpg, d.gif, e.txt"),
         "Import failed: these media files are missing from the ZIP: a.png, b.pdf, c.jpg, ...",
         "Échec de l'import : ces fichiers média sont absents du ZIP : a.png, b.pdf, c.jpg, ..."},
        {"empty names dropped", missing(", a.png, , b.pdf, "),
         "Import failed: these media files are missing from the ZIP: a.png, b.pdf",
         "Échec de l'import : ces fichiers média sont absents du ZIP : a.png, b.pdf"},
        {"no message", missing(nullptr), "Import failed: these media files are missing from the ZIP: ",
         "Échec de l'import : ces fichiers média sont absents du ZIP : "},
    };
    for (const Case &c : cases) {
        Logger::resetForTesting();
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        // The log gets the same shortened sentence that the user sees. It has to be read before
        // the French call.
        EXPECT_TRUE(lastLog().endsWith(c.english)) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
}

TEST_F(UserErrorTest, OtherFailuresInBothLanguages)
{
    // Many rows check that constructor arguments land in the right place. In the column count, 3,
    // 4, 5 are the row, the expected count and the count found, so swapped values would show. In
    // the pair conflict, Client goes with Acme and Contact with Bob. The referenced record shows
    // "Customer orders" and not "Orders", and the time-out's own text is not shown.
    // StaleDataException has its own sentence, unlike the one for the service's STALE_DATA code.
    const Case cases[] = {
        {"socket failure",
         std::make_exception_ptr(NetworkException(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"))),
         "Network is off", "Le réseau est hors ligne"},
        {"host not found",
         std::make_exception_ptr(NetworkException(QNetworkReply::HostNotFoundError, QStringLiteral("no host"))),
         "Network is off", "Le réseau est hors ligne"},
        {"stale data", std::make_exception_ptr(StaleDataException()),
         "Stale data detected. Please stop and restart the application.",
         "Données obsolètes détectées. Veuillez arrêter et redémarrer l'application."},
        {"login failed", std::make_exception_ptr(LoginFailedException()), "Login failed", "Échec de l'authentification"},
        {"bad media id", std::make_exception_ptr(StoreBadMediaId(QStringLiteral("x12"))),
         "Can't extract media id from url: x12", "Impossible d'extraire l'identifiant média de l'url : x12"},
        {"unique conflict",
         std::make_exception_ptr(StoreUniqueConflictException(QStringLiteral("Clients"),
                                                              {QStringLiteral("Name"), QStringLiteral("City")},
                                                              {QStringLiteral("Acme"), QStringLiteral("Lyon")})),
         "Change blocked: Name, City “Acme, Lyon” already exists in “Clients”.",
         "Modification bloquée : Name, City « Acme, Lyon » existe déjà dans « Clients »."},
        {"reference pair conflict",
         std::make_exception_ptr(StoreReferencePairConflictException(QStringLiteral("Orders"), QStringLiteral("Client"),
                                                                     QStringLiteral("Contact"), QStringLiteral("Acme"),
                                                                     QStringLiteral("Bob"))),
         "Change blocked: Client “Acme” and Contact “Bob” in “Orders” would no longer share their common parent.",
         "Modification bloquée : Client « Acme » et Contact « Bob » dans « Orders » ne partageraient plus leur parent "
         "commun."},
        {"referenced record",
         std::make_exception_ptr(StoreReferencedRecordException(QStringLiteral("Clients"), QStringLiteral("C7"),
                                                                QStringLiteral("Orders"), QStringLiteral("Customer orders"),
                                                                QStringLiteral("client"))),
         "The record is referenced by sheet Customer orders", "L'enregistrement est référencé par la feuille Customer orders"},
        {"column count", std::make_exception_ptr(StoreColumnCountException(QStringLiteral("Clients"), 3, 4, 5)),
         "Import failed: row 3 has 5 columns instead of 4.", "Échec de l'import : la ligne 3 contient 5 colonnes au lieu de 4."},
        {"duplicate key", std::make_exception_ptr(StoreDuplicateKeyException(QStringLiteral("Clients"), QStringLiteral("C7"))),
         "Import failed: duplicate primary key \"C7\".", "Échec de l'import : clé primaire en double « C7 »."},
        {"record", std::make_exception_ptr(StoreRecordException(QStringLiteral("Clients"), QStringLiteral("C7"))),
         "The record [Clients,C7] cannot be found", "L'enregistrement [Clients,C7] est introuvable"},
        {"view", std::make_exception_ptr(StoreViewException()), "View not found", "Vue introuvable"},
        {"sheet", std::make_exception_ptr(StoreSheetException(QStringLiteral("Clients"))),
         "The sheet Clients cannot be found", "La feuille Clients est introuvable"},
        {"unavailable sheets",
         std::make_exception_ptr(UnavailableSheetsException({QStringLiteral("Sheet1"), QStringLiteral("Sheet2")})),
         "The following sheet(s) cannot be loaded: [Sheet1, Sheet2]",
         "La ou les feuilles suivantes ne peuvent pas être chargées : [Sheet1, Sheet2]"},
        {"time-out", std::make_exception_ptr(TimeoutException(QStringLiteral("Service request timed out after 10 seconds"))),
         "Delay expired", "Délai expiré"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
    // These failures are foreseen, refused connections included, so none of the calls above may
    // leave an entry.
    EXPECT_EQ(logCount(), 0u);
}

TEST_F(UserErrorTest, CsvErrorsAreShownAndLoggedWithTheTrace)
{
    // The user is told the line number; the technical reason is expected in the log, next to the
    // exception's name.
    const auto error = std::make_exception_ptr(CsvParseException(4, QStringLiteral("unterminated quoted field")));
    // Called directly because the helpers take no trace. The language is the English set by SetUp.
    EXPECT_EQ(UserError::getAndLogErrorMsg(error, std::nullopt, QStringLiteral("#0 importSheet\n#1 main")),
              QStringLiteral("Invalid CSV file: malformed data near line 4."));
    ASSERT_EQ(logCount(), 1u);
    EXPECT_TRUE(lastLog().contains(QStringLiteral("CsvParseException(line 4): unterminated quoted field")));
    EXPECT_TRUE(lastLog().contains(QStringLiteral("#0 importSheet")));
    EXPECT_EQ(inFrench(error), QStringLiteral("Fichier CSV invalide : données incorrectes près de la ligne 4."));
}

// A failure nobody foresaw shows a sentence in the user's language; its own text, a program's,
// goes to the log with the trace.
TEST_F(UserErrorTest, UnlistedFailuresAreShownByASentenceAndLoggedWithTheirText)
{
    // Shared by the rows that have no sentence of their own, the std::runtime_error and the thrown
    // text.
    const QString generic = QStringLiteral(
        "Something went wrong and the action was not completed. Try again; if it fails again, the details are in "
        "the log (Application settings, View debug logs).");
    const QString genericFr = QStringLiteral(
        "Une erreur inattendue s'est produite et l'action n'a pas abouti. Réessayez ; si elle échoue encore, les "
        "détails sont dans le journal (Paramètres de l'application, Voir les journaux de débogage).");
    // Network failures split here: a refused connection or an unknown host is foreseen and not
    // logged, while a failed TLS handshake or another client error has its own sentence and is
    // logged too, with a short label before the original text. The last row throws a QString,
    // which is no std::exception, and its text must still reach the log.
    const struct {
        const char *name;
        std::exception_ptr error;
        QString english;
        QString french;
        QString logged;
    } cases[] = {
        {"runtime error", std::make_exception_ptr(std::runtime_error("disk full")), generic, genericFr, "disk full"},
        {"TLS failure",
         std::make_exception_ptr(NetworkException(QNetworkReply::SslHandshakeFailedError, QStringLiteral("bad certificate"))),
         "No secure connection could be made with the service. Check the service address and this computer's date, "
         "then try again.",
         "Aucune connexion sécurisée n'a pu être établie avec le service. Vérifiez l'adresse du service et la date de "
         "cet ordinateur, puis réessayez.",
         "TLS handshake error: bad certificate"},
        {"other client failure",
         std::make_exception_ptr(NetworkException(QNetworkReply::TooManyRedirectsError, QStringLiteral("loop"))),
         "The exchange with the service failed. Try again in a moment.",
         "L'échange avec le service a échoué. Réessayez dans un instant.", "HTTP client error: loop"},
        {"a thrown text", std::make_exception_ptr(QStringLiteral("plain failure")), generic, genericFr, "plain failure"},
    };
    for (const auto &c : cases) {
        Logger::resetForTesting();
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        ASSERT_EQ(logCount(), 1u) << c.name;
        // No trace is passed and none is added: the entry ends with the failure's text. Server
        // errors differ, as they get a trace even when the caller gives none.
        EXPECT_TRUE(lastLog().endsWith(c.logged)) << c.name << ": " << lastLog().toStdString();
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
    Logger::resetForTesting();
    // With a trace given, it follows the text after one line break, as it does for server errors.
    // The returned sentence is not needed here.
    UserError::getAndLogErrorMsg(std::make_exception_ptr(std::logic_error("broken")), std::nullopt,
                                 QStringLiteral("#0 frameA\n#1 frameB"));
    EXPECT_TRUE(lastLog().endsWith(QStringLiteral("broken\n#0 frameA\n#1 frameB"))) << lastLog().toStdString();
}

// A record that could not be sent shows what stopped it.
TEST_F(UserErrorTest, AFailedRecordShowsWhatStoppedIt)
{
    const auto wrapped = [](std::exception_ptr inner) {
        return std::make_exception_ptr(UpdateException(FileUpdate{}, std::move(inner)));
    };
    // The wrapper leaves no mark on the sentence when no phase is given: each expected text is the
    // one its inner failure has when it arrives alone.
    const Case cases[] = {
        {"409 without body", wrapped(http(409)), "Server error code: 409", "Code d'erreur du serveur : 409"},
        {"stale data", wrapped(std::make_exception_ptr(StaleDataException())),
         "Stale data detected. Please stop and restart the application.",
         "Données obsolètes détectées. Veuillez arrêter et redémarrer l'application."},
        {"network off",
         wrapped(std::make_exception_ptr(NetworkException(QNetworkReply::ConnectionRefusedError, QStringLiteral("x")))),
         "Network is off", "Le réseau est hors ligne"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
}

// The disk full, a file that cannot be written or read and a damaged local copy each say what
// happened and what to do; the path and the system's reason are logged only.
TEST_F(UserErrorTest, LocalFileFailuresSayWhatHappenedAndWhatToDo)
{
    using Kind = LocalFileException::Kind;
    // The percent signs in the path look like place markers to QString::arg. A log message built
    // by calling arg on this text would lose some of them, and the check for the whole detail
    // below would fail.
    const QString detail = QStringLiteral("Cannot write /home/u/.local/share/x/_%55%50%44: No space left on device");
    // The third argument says that the disk is full, and it changes the sentence for write and for
    // save alike; rows without it get the plain form. The two kinds stay apart because the advice
    // differs: write concerns the program's own data and sends the user to the disk, while save
    // concerns a file whose folder the user can choose again.
    const Case cases[] = {
        {"disk full", std::make_exception_ptr(LocalFileException(Kind::write, detail, true)),
         "The disk is full: Tabulon could not save its data on this computer. Free some space, then try again.",
         "Le disque est plein : Tabulon n'a pas pu enregistrer ses données sur cet ordinateur. Libérez de la place, "
         "puis réessayez."},
        {"saved file, disk full", std::make_exception_ptr(LocalFileException(Kind::save, detail, true)),
         "The disk is full: the file was not saved. Free some space, then try again.",
         "Le disque est plein : le fichier n'a pas été enregistré. Libérez de la place, puis réessayez."},
        {"write", std::make_exception_ptr(LocalFileException(Kind::write, detail)),
         "Tabulon could not write its data on this computer. Check the disk, then try again.",
         "Tabulon n'a pas pu écrire ses données sur cet ordinateur. Vérifiez le disque, puis réessayez."},
        {"saved file", std::make_exception_ptr(LocalFileException(Kind::save, detail)),
         "The file could not be saved. Choose a folder you can write to, then try again.",
         "Le fichier n'a pas pu être enregistré. Choisissez un dossier où vous pouvez écrire, puis réessayez."},
        {"read", std::make_exception_ptr(LocalFileException(Kind::read, detail)),
         "A file of Tabulon on this computer could not be read. Check the disk, then try again.",
         "Un fichier de Tabulon sur cet ordinateur n'a pas pu être lu. Vérifiez le disque, puis réessayez."},
        {"damaged", std::make_exception_ptr(LocalFileException(Kind::damaged, detail)),
         "The copy of this spreadsheet on this computer is damaged. Close the spreadsheet and open it again to reload "
         "it from the service.",
         "La copie de ce tableur sur cet ordinateur est endommagée. Fermez le tableur et ouvrez-le de nouveau pour le "
         "recharger depuis le service."},
    };
    for (const Case &c : cases) {
        Logger::resetForTesting();
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        // Any part of the path would start with /home, so its absence shows that the detail stays
        // out of the sentence. The log check below requires the opposite.
        EXPECT_FALSE(inEnglish(c.error).contains(QStringLiteral("/home"))) << c.name;
        // Stops the test if nothing was logged, before the newest entry is searched.
        ASSERT_FALSE(Logger::debugMessages().empty()) << c.name;
        EXPECT_TRUE(lastLog().contains(detail)) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
    }
}

TEST_F(UserErrorTest, PhasePrefixesInTheActiveLanguage)
{
    // This failure suits the prefix checks because its sentence takes no values and is not logged.
    const auto error = std::make_exception_ptr(StoreViewException());
    EXPECT_EQ(inEnglish(error, ErrorPhase::update), QStringLiteral("Error while updating data : View not found"));
    EXPECT_EQ(inEnglish(error, ErrorPhase::fileSynchro), QStringLiteral("Error while synchronizing files : View not found"));
    EXPECT_EQ(inFrench(error, ErrorPhase::update),
              QStringLiteral("Erreur lors de la mise à jour des données : Vue introuvable"));
    EXPECT_EQ(inFrench(error, ErrorPhase::fileSynchro),
              QStringLiteral("Erreur lors de la synchronisation des fichiers : Vue introuvable"));

    // Called directly to reach two edges: without a phase the message comes back unchanged, and
    // with a null language the prefix falls back to English.
    EXPECT_EQ(UserError::_applyPhase(QStringLiteral("m"), std::nullopt, &french), QStringLiteral("m"));
    EXPECT_EQ(UserError::_applyPhase(QStringLiteral("m"), ErrorPhase::update, nullptr),
              QStringLiteral("Error while updating data : m"));

    // A message logged at debug level is logged without the prefix.
    Logger::resetForTesting();
    // Uses a size refusal because a missing view leaves no log entry to compare.
    EXPECT_EQ(inEnglish(badRequest("MEDIA_MAX_SIZE:5"), ErrorPhase::fileSynchro),
              QStringLiteral("Error while synchronizing files : File size is limited to 5 megabytes"));
    EXPECT_TRUE(lastLog().endsWith(QStringLiteral(" - File size is limited to 5 megabytes"))) << lastLog().toStdString();
}

TEST_F(UserErrorTest, WithoutAHomeScreenTheMessageIsEnglish)
{
    // A null pointer means that no language is active. The next call goes straight to UserError,
    // since inEnglish would set a language again and defeat the test.
    hooks->activeLocalizations = nullptr;
    EXPECT_EQ(UserError::getAndLogErrorMsg(std::make_exception_ptr(StoreViewException()), ErrorPhase::update),
              QStringLiteral("Error while updating data : View not found"));
}

TEST_F(UserErrorTest, TestRunFormIsUntranslatedAndLogged)
{
    // Reverses what SetUp did. TearDown turns the switch on in any case, so nothing has to be
    // restored here.
    TestRun::setForTesting(true);
    const auto error = std::make_exception_ptr(StoreSheetException(QStringLiteral("Clients")));
    // The casts give both pointers one type; without them the braced list holds two unrelated
    // pointer types and the loop does not compile.
    for (const AppLocalizations *language : {static_cast<const AppLocalizations *>(&english),
                                             static_cast<const AppLocalizations *>(&french)}) {
        hooks->activeLocalizations = language;
        Logger::resetForTesting();
        // The same text is expected for both languages, which shows that nothing is translated.
        // The prefix is an untranslated name and the rest is the exception's own text, with a
        // final full stop that the translated sentence lacks.
        EXPECT_EQ(UserError::getAndLogErrorMsg(error, ErrorPhase::fileSynchro),
                  QStringLiteral("errorWhileSynchronizingFiles : The sheet Clients cannot be found."));
        // Read before the next calls, so that the newest entry is still the one with the file
        // phase.
        EXPECT_TRUE(lastLog().endsWith(
            QStringLiteral(" - ** TEST_ERROR ** - errorWhileSynchronizingFiles : The sheet Clients cannot be found.")));
        EXPECT_EQ(UserError::getAndLogErrorMsg(error, ErrorPhase::update),
                  QStringLiteral("errorWhileUpdatingData : The sheet Clients cannot be found."));
        // INVALID_TOKEN has a sentence of its own in normal use; here the exception's text with
        // the status is returned instead, without a prefix since no phase is given.
        EXPECT_EQ(UserError::getAndLogErrorMsg(http(400, QStringLiteral("{\"errorCode\":\"INVALID_TOKEN\"}"))),
                  QStringLiteral("status code : 400"));
    }
}

// ---- The PDF report's refusals, the size refusal and messages written for the user ----

TEST_F(UserErrorTest, RenderingAndSizeRefusalsSayWhatIsWrong)
{
    // The message "x" is there to be ignored: no expected sentence contains the service's own
    // text.
    const auto coded = [](int status, const char *code) {
        return http(status, QStringLiteral("{\"errorCode\":\"%1\",\"message\":\"x\"}").arg(QString::fromUtf8(code)));
    };
    // A 500 or 503 gets a sentence of its own when status and code belong together: SERVICE_BUSY
    // works with 503 but not with 500, and PDF_RENDERING_FAILED the other way round. A 413 needs
    // no code at all. The last row has the right word as plain text, which does not count because
    // the body is not JSON.
    const Case cases[] = {
        {"rendering failed", coded(500, "PDF_RENDERING_FAILED"),
         "The PDF could not be made: the report is too large or too complex. Print fewer rows with a condition.",
         "Le PDF n'a pas pu être produit : le rapport est trop volumineux ou trop complexe. Imprimez moins de lignes "
         "avec une condition."},
        {"no renderer", coded(503, "PDF_RENDERER_UNAVAILABLE"), "The service cannot make PDFs at the moment.",
         "Le service ne peut pas produire de PDF pour le moment."},
        {"busy", coded(503, "SERVICE_BUSY"), "The service is busy. Try again in a moment.",
         "Le service est occupé. Réessayez dans un instant."},
        {"413 with a code", coded(413, "BODY_TOO_LARGE"), "The data is too large for the service.",
         "Les données sont trop volumineuses pour le service."},
        {"413 without body", http(413), "The data is too large for the service.",
         "Les données sont trop volumineuses pour le service."},
        // A code under another status keeps the generic text.
        {"rendering code on 503", coded(503, "PDF_RENDERING_FAILED"), "Server error code: 503",
         "Code d'erreur du serveur : 503"},
        {"busy code on 500", coded(500, "SERVICE_BUSY"), "Server error code: 500", "Code d'erreur du serveur : 500"},
        {"503 without code", http(503), "Server error code: 503", "Code d'erreur du serveur : 503"},
        {"500 not JSON", http(500, QStringLiteral("PDF_RENDERING_FAILED")), "Server error code: 500",
         "Code d'erreur du serveur : 500"},
    };
    for (const Case &c : cases) {
        Logger::resetForTesting();
        EXPECT_EQ(inEnglish(c.error), c.english) << c.name;
        EXPECT_EQ(inFrench(c.error), c.french) << c.name;
        // A refusal the service explains is not logged; a failure shown by its code alone is.
        EXPECT_EQ(logCount(), c.english.startsWith(QStringLiteral("Server error code")) ? 2u : 0u) << c.name;
    }
}

TEST_F(UserErrorTest, AMessageWrittenForTheUserIsShownInItsLanguage)
{
    // The exception carries both sentences itself, so the active language just chooses between
    // them.
    const auto error = std::make_exception_ptr(
        UserMessageException(QStringLiteral("No identifier column."), QStringLiteral("Pas de colonne d'identifiant.")));
    EXPECT_EQ(inEnglish(error), QStringLiteral("No identifier column."));
    EXPECT_EQ(inFrench(error), QStringLiteral("Pas de colonne d'identifiant."));
    EXPECT_EQ(logCount(), 0u);
    // Untranslated under the test run: its English text form.
    TestRun::setForTesting(true);
    // French is still the active language after the call to inFrench, so getting the English text
    // shows that the test run ignores the language.
    EXPECT_EQ(UserError::getAndLogErrorMsg(error), QStringLiteral("No identifier column."));
}
