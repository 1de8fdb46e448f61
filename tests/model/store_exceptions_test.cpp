/*
 * Checks the texts and fields of the store's exceptions. Messages are compared whole through
 * what(), so a changed space or full stop fails a test. Beyond fixed sentences, the tests cover an
 * HTTP error that keeps its body out of the message and an update error that carries another
 * exception and writes that one's text inside its own.
 */
#include "model/store_exceptions.h"

#include "utils/async.h"

#include <gtest/gtest.h>

using namespace tabulon;

namespace {

// Copies the text into a std::string while the exception is alive. The cases pass temporaries, so
// a kept what() pointer could dangle once the table is built.
template <typename E>
std::string textOf(const E &error)
{
    return error.what();
}

} // namespace

TEST(StoreExceptionsTest, EachExceptionWritesItsExactTextForm)
{
    // Each pair holds the actual text, then the expected one. Empty input keeps the sentence's
    // shape: a null media id leaves the text ending in a space, and an empty sheet list is written
    // as [].
    const std::pair<std::string, std::string> cases[] = {
        {textOf(BackStoreHttpException(404)), "status code : 404"},
        {textOf(LoginFailedException()), "login failed"},
        {textOf(StoreBadMediaId(QStringLiteral("abc"))), "Can't extract media id from url: abc"},
        {textOf(StoreBadMediaId(QString())), "Can't extract media id from url: "},
        {textOf(UnavailableSheetsException({QStringLiteral("Sheet1"), QStringLiteral("Sheet2")})),
         "The following sheet(s) cannot be loaded : [Sheet1, Sheet2]."},
        {textOf(UnavailableSheetsException({})), "The following sheet(s) cannot be loaded : []."},
        {textOf(StoreSheetException(QStringLiteral("Clients"))), "The sheet Clients cannot be found."},
        {textOf(StoreViewException()), "The view does not exist."},
        {textOf(StoreRecordException(QStringLiteral("Clients"), QStringLiteral("C7"))),
         "The record [Clients,C7] cannot be found."},
        {textOf(StoreDuplicateKeyException(QStringLiteral("Clients"), QStringLiteral("C7"))),
         "Duplicate primary key [Clients,C7]."},
        // The third data row of a 4-column sheet holding 5 cells.
        {textOf(StoreColumnCountException(QStringLiteral("Clients"), 3, 4, 5)),
         "Row 3 of Clients has 5 column(s), 4 expected."},
        {textOf(StoreReferencedRecordException(QStringLiteral("Clients"), QStringLiteral("C7"), QStringLiteral("Orders"),
                                               QStringLiteral("Customer orders"), QStringLiteral("client"))),
         "The record [Clients,C7] is still referenced by column client of sheet Customer orders (Orders)."},
        {textOf(StoreReferencePairConflictException(QStringLiteral("Orders"), QStringLiteral("Client"),
                                                    QStringLiteral("Contact"), QStringLiteral("Acme"),
                                                    QStringLiteral("Bob"))),
         "Reference pairing on Orders would be invalid: Client 'Acme' / Contact 'Bob'."},
        {textOf(StoreUniqueConflictException(QStringLiteral("Clients"), {QStringLiteral("Name"), QStringLiteral("City")},
                                             {QStringLiteral("Acme"), QStringLiteral("Lyon")})),
         "Unique constraint on Clients violated: Name, City = Acme, Lyon."},
        {textOf(StaleDataException()), "Data has been modified by another user. Please refresh and try again."},
    };
    // EXPECT lets the loop go on after a failure, so one run shows all the texts that differ.
    for (const auto &[actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

// The server's reply stays available through body(), while what() gives the status alone, so
// printing the message does not print the reply.
TEST(StoreExceptionsTest, HttpExceptionKeepsTheBodyButNeverWritesIt)
{
    const BackStoreHttpException error(400, QStringLiteral("{\"errorCode\":\"SECRET_BODY\"}"));
    EXPECT_EQ(error.statusCode(), 400);
    ASSERT_TRUE(error.body().has_value());
    EXPECT_EQ(*error.body(), QStringLiteral("{\"errorCode\":\"SECRET_BODY\"}"));
    EXPECT_EQ(std::string(error.what()), "status code : 400");
    // Without a body the optional is empty, which callers can tell apart from an empty reply.
    EXPECT_FALSE(BackStoreHttpException(500).body().has_value());
}

// The sentence has the form label (name). With a null label the name fills both places, and the
// accessor returns that replacement too, not the null text it was given.
TEST(StoreExceptionsTest, ReferencedRecordWithoutLabelShowsTheSheetNameTwice)
{
    const StoreReferencedRecordException error(QStringLiteral("Clients"), QStringLiteral("C7"), QStringLiteral("Orders"),
                                               QString(), QStringLiteral("client"));
    EXPECT_EQ(std::string(error.what()),
              "The record [Clients,C7] is still referenced by column client of sheet Orders (Orders).");
    EXPECT_EQ(error.referencingSheetLabel(), QStringLiteral("Orders"));
}

// The inner error travels as an exception_ptr, which can hold any type. The cases cover exceptions
// with a what() and a thrown QString, which has none and whose characters are used directly.
TEST(StoreExceptionsTest, UpdateExceptionNestsTheInnerTextWhateverItsType)
{
    FileUpdate update;
    update.action = QStringLiteral("modify");
    update.sheetName = QStringLiteral("Clients");
    update.datas.insert({QStringLiteral("id"), QStringLiteral("C7")});

    const UpdateException fromHttp(update, std::make_exception_ptr(BackStoreHttpException(409)));
    EXPECT_EQ(std::string(fromHttp.what()), "Error during update : status code : 409.");
    EXPECT_EQ(fromHttp.update(), update);

    const UpdateException fromTimeout(update, std::make_exception_ptr(TimeoutException(QStringLiteral("too slow"))));
    EXPECT_EQ(std::string(fromTimeout.what()), "Error during update : too slow.");

    const UpdateException fromText(update, std::make_exception_ptr(QStringLiteral("plain text")));
    EXPECT_EQ(std::string(fromText.what()), "Error during update : plain text.");

    // The inner text already ends with a full stop and the outer message adds its own, hence the
    // two after 409.
    const UpdateException nested(update, std::make_exception_ptr(fromHttp));
    EXPECT_EQ(std::string(nested.what()), "Error during update : Error during update : status code : 409..");
    // Rethrowing shows that the inner exception keeps its type and status, not just its text.
    // Another type would escape this handler and fail the test.
    try {
        std::rethrow_exception(fromHttp.errorDuringUpdate());
    } catch (const BackStoreHttpException &inner) {
        EXPECT_EQ(inner.statusCode(), 409);
    }
}

TEST(StoreExceptionsTest, FieldsKeepWhatWasGiven)
{
    // Three different numbers, because the arguments share a type and a swap would compile without
    // a warning.
    const StoreColumnCountException count(QStringLiteral("S"), 3, 4, 5);
    EXPECT_EQ(count.row(), 3);
    EXPECT_EQ(count.expected(), 4);
    EXPECT_EQ(count.actual(), 5);
    const StoreUniqueConflictException unique(QStringLiteral("S"), {QStringLiteral("A")}, {QStringLiteral("1")});
    EXPECT_EQ(unique.columnLabels(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(unique.valueLabels(), QStringList{QStringLiteral("1")});
    // Texts with "%1" are not mistaken for placeholders.
    EXPECT_EQ(std::string(StoreColumnCountException(QStringLiteral("%1 %2"), 1, 2, 3).what()),
              "Row 1 of %1 %2 has 3 column(s), 2 expected.");
}
