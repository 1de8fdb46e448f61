// Every message table that reaches the user, walked in both languages: the French interface shows
// no English sentence and the English one no French sentence. The tables are walked through their
// inputs: each failure kind and each service code that UserError knows, the failures it does not
// know, each expression error, and the phase prefixes.

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "model/filter_exceptions.h"
#include "model/network_exception.h"
#include "model/parser_error_translation.h"
#include "model/store_exceptions.h"
#include "model/user_error.h"
#include "support/fake_shell_hooks.h"
#include "support/message_language.h"
#include "utils/async.h"
#include "utils/json.h"
#include "utils/local_file_exception.h"
#include "utils/logger.h"
#include "utils/strict_csv.h"
#include "utils/test_run.h"
#include "utils/user_message_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tabulon;
using namespace tabulon::test;

namespace {

// The literals are decoded as UTF-8 because the French samples below hold accents and guillemets;
// read as Latin-1, "É" would become two wrong characters and the word lists would miss it.
QString textOf(const char *text)
{
    return QString::fromUtf8(text);
}

// Wraps the exception in an exception_ptr, so that unrelated exception types can sit in one list
// and be rethrown later. Without a body argument the answer carries nullopt, which is how the
// "status" entries test a status alone.
std::exception_ptr httpFailure(int status, std::optional<QString> body = std::nullopt)
{
    return std::make_exception_ptr(BackStoreHttpException(status, std::move(body)));
}

// Builds the JSON body of a service error. The code is pasted in unescaped, so it must hold no
// quote or backslash. "MAX_UPLOAD_SIZE:5" goes in whole, its limit after the colon included:
// {"errorCode":"MAX_UPLOAD_SIZE:5","message":"X1, Y2"}.
std::exception_ptr codedFailure(int status, const char *code)
{
    return httpFailure(status, QStringLiteral("{\"errorCode\":\"%1\",\"message\":\"X1, Y2\"}").arg(textOf(code)));
}

// Every failure UserError is given to tell, with neutral names in it.
std::vector<std::pair<std::string, std::exception_ptr>> everyFailure()
{
    // The text beside each failure is a label for the test output only. It names the entry when an
    // expectation fails, since the message alone may not tell which one it came from.
    std::vector<std::pair<std::string, std::exception_ptr>> failures;
    const auto add = [&failures](std::string name, std::exception_ptr error) {
        failures.emplace_back(std::move(name), std::move(error));
    };
    // The service's answers: each code under its status, and the statuses alone.
    const char *badRequestCodes[] = {"MEDIA_MAX_SIZE:5", "MAX_UPLOAD_SIZE:5", "IMPORT_ZIP_MAX_SIZE:5",
                                     "IMPORT_FILES_NOT_FOUND", "IMPORT_INVALID_ZIP", "IMPORT_MISSING_DATA_CSV",
                                     "IMPORT_CSV_NOT_UTF8", "INVALID_CURRENT_PASSWORD", "USERNAME_ALREADY_IN_USE",
                                     "EMAIL_ALREADY_IN_USE", "EMAIL_ALREADY_REGISTERED", "USER_NOT_FOUND",
                                     "TARGET_USER_IS_OWNER", "INVALID_TOKEN", "TOKEN_ALREADY_USED", "TOKEN_EXPIRED",
                                     "VERSION_TOO_OLD", "VALIDATION_ERROR", "SHEET_NAME_TAKEN", "SOMETHING_NEW"};
    for (const char *code : badRequestCodes)
        add(std::string("400 ") + code, codedFailure(400, code));
    // Written by hand because codedFailure fixes the message to neutral names. Here the message is
    // an English sentence with a number in it, so a French text that merely repeats the service's
    // words is caught.
    add("400 limit", httpFailure(400, textOf("{\"errorCode\":\"VALIDATION_ERROR\",\"message\":\"A sheet holds at most 5 rows\"}")));
    add("409 stale", codedFailure(409, "STALE_DATA"));
    add("500 PDF", codedFailure(500, "PDF_RENDERING_FAILED"));
    for (const char *code : {"PDF_RENDERER_UNAVAILABLE", "SERVICE_BUSY", "TOO_MANY_CONNECTIONS", "DATABASE_UNAVAILABLE"})
        add(std::string("503 ") + code, codedFailure(503, code));
    // These answers have no body, so the message has to be found from the status number alone.
    for (const int status : {400, 401, 403, 404, 409, 413, 500, 502, 503})
        add("status " + std::to_string(status), httpFailure(status));

    // The failures of the program's own kinds.
    for (const auto error : {QNetworkReply::ConnectionRefusedError, QNetworkReply::SslHandshakeFailedError,
                             QNetworkReply::TooManyRedirectsError})
        add("network " + std::to_string(int(error)), std::make_exception_ptr(NetworkException(error, textOf("x1"))));
    using Kind = LocalFileException::Kind;
    // Four kinds, each with the disk-full flag off and on, give eight entries. Their technical
    // text is the same English sentence, which must not reach the French message.
    for (const Kind kind : {Kind::write, Kind::read, Kind::damaged, Kind::save}) {
        for (const bool full : {false, true})
            add("local file " + std::to_string(int(kind)) + (full ? " full" : ""),
                std::make_exception_ptr(LocalFileException(kind, textOf("Cannot write /x1: y2"), full)));
    }
    add("csv", std::make_exception_ptr(CsvParseException(4, textOf("x1"))));
    add("stale", std::make_exception_ptr(StaleDataException()));
    add("login", std::make_exception_ptr(LoginFailedException()));
    add("media id", std::make_exception_ptr(StoreBadMediaId(textOf("x1"))));
    // Sheet, column and key names are invented tokens such as X1 and K1. A column called "Name"
    // would put an English word into a correct French message and fail the check for the wrong
    // reason.
    add("unique", std::make_exception_ptr(StoreUniqueConflictException(textOf("X1"), {textOf("Y1")}, {textOf("Z1")})));
    add("pair", std::make_exception_ptr(StoreReferencePairConflictException(textOf("X1"), textOf("Y1"), textOf("Y2"), textOf("Z1"), textOf("Z2"))));
    add("referenced",
        std::make_exception_ptr(StoreReferencedRecordException(textOf("X1"), textOf("K1"), textOf("X2"), textOf("X2"), textOf("Y1"))));
    // The three counts differ, so a message that fails shows which number stands where.
    add("column count", std::make_exception_ptr(StoreColumnCountException(textOf("X1"), 3, 4, 5)));
    add("duplicate key", std::make_exception_ptr(StoreDuplicateKeyException(textOf("X1"), textOf("K1"))));
    add("record", std::make_exception_ptr(StoreRecordException(textOf("X1"), textOf("K1"))));
    add("view", std::make_exception_ptr(StoreViewException()));
    add("sheet", std::make_exception_ptr(StoreSheetException(textOf("X1"))));
    add("unavailable sheets", std::make_exception_ptr(UnavailableSheetsException({textOf("X1"), textOf("X2")})));
    add("time-out", std::make_exception_ptr(TimeoutException(textOf("Service request timed out after 10 seconds"))));
    add("column gone", std::make_exception_ptr(StoreColumnException(textOf("X1"), textOf("Y1"))));
    // This exception brings its own two texts, English first and French second, so the check
    // covers the choice between them and not a translation.
    add("written for the user", std::make_exception_ptr(UserMessageException(textOf("No column X1."), textOf("Pas de colonne X1."))));
    // This failure carries another one inside it, a 409 without a body, so the list also covers an
    // error wrapped in an error.
    add("record not sent", std::make_exception_ptr(UpdateException(FileUpdate{}, httpFailure(409))));
    // What nobody foresaw.
    add("runtime error", std::make_exception_ptr(std::runtime_error("The journal's head file is damaged")));
    add("logic error", std::make_exception_ptr(std::logic_error("No function table entry for X1")));
    add("JSON", std::make_exception_ptr(JsonParseError(textOf("The delta is not JSON: unexpected end"))));
    // A thrown QString and a thrown int do not derive from std::exception, so a handler for that
    // type does not catch them. They check that a message still comes out in both languages.
    add("a thrown text", std::make_exception_ptr(textOf("plain failure")));
    add("a thrown number", std::make_exception_ptr(42));
    return failures;
}

// Every error an expression can raise, as the grid's #ERR explanation and the builders show it.
std::vector<std::pair<std::string, std::exception_ptr>> everyExpressionError()
{
    // The pairs are copied out of the initialiser list into the vector. Copying an exception_ptr
    // only shares the same exception object, so the exceptions themselves are not duplicated.
    return {
        {"unknown name", std::make_exception_ptr(UnknownVariableException(textOf("X1")))},
        {"syntax", std::make_exception_ptr(ParserException(textOf("end of input expected"), 3))},
        {"context", std::make_exception_ptr(EvaluationContextException(textOf("_STORE")))},
        {"unavailable", std::make_exception_ptr(UnavailableSheetsException({textOf("X1")}))},
        {"invalid column", std::make_exception_ptr(FilterInvalidColumnSpec(textOf("X1"), textOf("Y1"), textOf("X2")))},
        {"ambiguous", std::make_exception_ptr(FilterAmbiguousRelationShip(textOf("X1"), textOf("X2"), {textOf("Y1"), textOf("Y2")}))},
        {"type", std::make_exception_ptr(WrongTypeParameter(std::nullopt, textOf("DAY")))},
        {"named type", std::make_exception_ptr(WrongTypeParameter(textOf("year"), textOf("DATE")))},
        {"count", std::make_exception_ptr(WrongNumberOfParameters(textOf("NOW")))},
        {"operand", std::make_exception_ptr(MissingOperandException(textOf("+")))},
        {"unreachable", std::make_exception_ptr(FilterUnreachableRelationShip(textOf("X1"), textOf("X2")))},
        {"function", std::make_exception_ptr(FilterUnknownFunctionException(textOf("FOO")))},
        {"aggregate", std::make_exception_ptr(RequestException(textOf("The first parameter of SUM function must be a variable"),
                                                               textOf("Le premier paramètre de la fonction SUM doit être une variable")))},
        {"not a number", std::make_exception_ptr(42)},
    };
}

// Holds both languages' texts and the fake hooks through which a test switches between them.
class MessagesLanguageTest : public ::testing::Test {
protected:
    // The test-run flag is off while a message is built, so the code under test takes the path it
    // has outside a test run.
    void SetUp() override { TestRun::setForTesting(false); }
    void TearDown() override
    {
        // Puts the flag back for the tests that follow in the same process. It is set to true and
        // not to a remembered value, so this fixture expects it to be true elsewhere.
        TestRun::setForTesting(true);
        Logger::resetForTesting();
    }

    // The message in each language; each free of the other language's words, and not the same.
    void expectInItsLanguage(const std::string &name, const std::function<QString()> &message)
    {
        // The message comes as a function because it has to be built twice, once after each switch
        // of the active language. A finished string passed in would be in one language only.
        hooks->activeLocalizations = &english;
        const QString inEnglish = message();
        hooks->activeLocalizations = &french;
        const QString inFrench = message();
        // These are EXPECT checks, so one wrong message does not hide the entries after it. The
        // words found are printed, which shows whether the text or the word list needs changing.
        EXPECT_TRUE(englishWordsIn(inFrench).isEmpty())
            << name << ": English in French: " << inFrench.toStdString() << " ("
            << englishWordsIn(inFrench).join(QLatin1Char(' ')).toStdString() << ")";
        EXPECT_TRUE(frenchWordsIn(inEnglish).isEmpty())
            << name << ": French in English: " << inEnglish.toStdString() << " ("
            << frenchWordsIn(inEnglish).join(QLatin1Char(' ')).toStdString() << ")";
        // Catches what the two word checks let through: a text such as "X1: 409" holds no word of
        // either language and would pass both, yet it was not translated.
        EXPECT_NE(inEnglish, inFrench) << name << ": one text for both languages: " << inEnglish.toStdString();
    }

    const AppLocalizationsEn english;
    const AppLocalizationsFr french;
    // Declared after the two localizations because it points at one of them. Members are destroyed
    // in reverse order, so the hooks go first and do not outlive the texts.
    ScopedFakeShellHooks hooks;
};

} // namespace

TEST_F(MessagesLanguageTest, EveryFailureMessageIsInTheUsersLanguage)
{
    for (const auto &[name, error] : everyFailure()) {
        // The init-capture turns the structured binding into an ordinary variable, as some
        // compilers refuse to capture a binding by name. With the two phases below, each failure
        // is told three times in each language.
        expectInItsLanguage(name, [error = error] { return UserError::getAndLogErrorMsg(error); });
        for (const ErrorPhase phase : {ErrorPhase::update, ErrorPhase::fileSynchro})
            expectInItsLanguage(name + " with a phase", [error = error, phase] {
                return UserError::getAndLogErrorMsg(error, phase);
            });
    }
}

TEST_F(MessagesLanguageTest, EveryExpressionErrorIsInTheUsersLanguage)
{
    for (const auto &[name, error] : everyExpressionError())
        expectInItsLanguage(name, [this, error = error] {
            // The active localizations are read inside the lambda, at the call, so the switch made
            // by expectInItsLanguage takes effect. Only the message is checked, not the position
            // returned with it.
            return ParserErrorTranslation::translateWithPosition(hooks->activeLocalizations, error).message;
        });
}

// The detector itself: it must see the texts this issue found in the French interface.
TEST_F(MessagesLanguageTest, TheDetectorSeesEnglishInFrenchAndFrenchInEnglish)
{
    // A detector that found nothing would let the two tests above pass on anything, so each sample
    // must yield at least one word. The loop variable hides the fixture's member of the same name.
    for (const char *english : {"Account created successfully! Please sign in.", "Failed to edit sheet: ",
                                "Cannot write /x1: No space left on device", "Error: CameraAccessDenied",
                                "The first parameter of SUM function must be a variable", "Unknown error"})
        EXPECT_FALSE(englishWordsIn(textOf(english)).isEmpty()) << english;
    for (const char *french : {"Échec de l'import : clé primaire en double « K1 ».", "Le réseau est hors ligne",
                               "Compte créé avec succès ! Veuillez vous connecter."})
        EXPECT_FALSE(frenchWordsIn(textOf(french)).isEmpty()) << french;
    // Neither language's words in the other's usual texts.
    EXPECT_TRUE(englishWordsIn(textOf("Échec de l'import : l'archive ZIP ne contient pas data.csv.")).isEmpty());
    // The opposite risk is a detector that reports too much. "Import", "archive", "ZIP" and
    // "data.csv" occur in both this sentence and the French one above, so such shared words must
    // not count against either language.
    EXPECT_TRUE(frenchWordsIn(textOf("Import failed: the ZIP archive does not contain data.csv.")).isEmpty());
}
