// Hostile archives sent to both archive uploads (a sheet's staged import and the whole-spreadsheet
// import): each is refused with the code the application understands, and nothing is written.

#include "service_test_support.h"
#include "zip_fixture.h"

#include "database.h"
#include "zip_archive.h"

using namespace tabulon::test;
using namespace tabulon::test::service;
namespace zf = tabulon::test::service::zipfixture;

namespace {

// A plain data.csv that accompanies the hostile entries, so that the refusal has to come from the
// other entry.
const std::string kCsv = "a,b\r\n";

struct Case {
    const char *what;
    std::string archive;
    std::string code;
};

std::string withStoredEntry(const std::string &name)
{
    return zf::archive({zf::stored("data.csv", kCsv), zf::stored(name, "x")});
}

std::vector<Case> cases()
{
    // With data.csv this makes 20,001 entries. The added files are empty, so their number, not
    // their unpacked size, has to cause the refusal.
    std::vector<zf::Item> many{zf::stored("data.csv", kCsv)};
    for (int i = 0; i < 20000; ++i)
        many.push_back(zf::stored("files/" + std::to_string(i), ""));
    auto badCrc = zf::stored("files/a.png", "picture");
    badCrc.crc ^= 1;
    // 64 MiB stays below the unpacked limit, which is five times the upload limit of 100, so the
    // case expects the malformed-archive code and not the size code.
    auto lying = zf::zeroBomb("files/zeros", 64 * 1024 * 1024);
    lying.size = 1000; // declares far less than it unpacks to
    auto bzip2 = zf::stored("files/a.bin", "x");
    bzip2.method = 12;
    // The 1 GiB case is the one that expects the size code, since 1024 MiB exceeds five times 100.
    // The number after the colon is the upload limit, not the unpacked limit derived from it.
    return {
        {"parent segment", withStoredEntry("../x"), "IMPORT_INVALID_ZIP"},
        {"parent segment inside", withStoredEntry("files/../../x"), "IMPORT_INVALID_ZIP"},
        {"absolute name", withStoredEntry("/etc/cron.d/x"), "IMPORT_INVALID_ZIP"},
        {"backslashes", withStoredEntry("files\\..\\x"), "IMPORT_INVALID_ZIP"},
        {"drive letter", withStoredEntry("C:/x"), "IMPORT_INVALID_ZIP"},
        {"control character", withStoredEntry("files/a\nb"), "IMPORT_INVALID_ZIP"},
        {"not UTF-8", withStoredEntry("files/\xFF.png"), "IMPORT_INVALID_ZIP"},
        {"duplicate names", zf::archive({zf::stored("data.csv", kCsv), zf::stored("data.csv", "b\r\n")}), "IMPORT_INVALID_ZIP"},
        {"20,000 entries", zf::archive(many), "IMPORT_INVALID_ZIP"},
        {"1 GiB of zeros packed small", zf::archive({zf::stored("data.csv", kCsv), zf::zeroBomb("files/zeros", 1ull << 30)}),
         "IMPORT_ZIP_MAX_SIZE:100"},
        {"entry larger than declared", zf::archive({zf::stored("data.csv", kCsv), lying}), "IMPORT_INVALID_ZIP"},
        {"bad CRC", zf::archive({zf::stored("data.csv", kCsv), badCrc}), "IMPORT_INVALID_ZIP"},
        {"unsupported method", zf::archive({zf::stored("data.csv", kCsv), bzip2}), "IMPORT_INVALID_ZIP"},
        {"not an archive", "PK\x03\x04 this is not really a zip file at all", "IMPORT_INVALID_ZIP"},
        {"empty file", "", "IMPORT_INVALID_ZIP"},
    };
}

// Opens the service's database file directly, so the tests check what was stored and not what a
// response claims. SQL cannot bind a table name as a parameter, so it is concatenated; callers
// pass literals.
std::int64_t count(const LocalService &svc, const std::string &table)
{
    tabulon::service::Database db(svc.databasePath());
    auto query = db.prepare("SELECT count(*) FROM " + table);
    query.step();
    return query.columnInt(0);
}

// One service is started for the suite and shared through static members. The setup order matters:
// the user's token is needed to create the spreadsheet, and the sheet needs both. Tests therefore
// start with a spreadsheet already in the database.
class HostileArchive : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LocalService::Options options;
        svc = std::make_unique<LocalService>(options);
        owner = svc->createUser("owner@example.com");
        const auto spreadsheet = svc->createSpreadsheet(owner.token);
        sheet = createSheet(*svc, owner.token, spreadsheet, "Items");
    }
    static void TearDownTestSuite() { svc.reset(); }

    static std::unique_ptr<LocalService> svc;
    static LocalService::User owner;
    static std::int64_t sheet;
};

std::unique_ptr<LocalService> HostileArchive::svc;
LocalService::User HostileArchive::owner;
std::int64_t HostileArchive::sheet = 0;

} // namespace

TEST_F(HostileArchive, IsRefusedWithTheRightCodeAndNothingIsWritten)
{
    const auto admin = svc->adminToken();
    // The fixture has already created a spreadsheet, so this table is compared with its earlier
    // count, while the staging and media tables are expected to be empty.
    const auto spreadsheetsBefore = count(*svc, "spreadsheets");
    // How long a bomb takes to be refused is reported by BM_ArchiveBombRefused (hostile_clients_bench).
    for (const auto &c : cases()) {
        const auto staged = svc->upload("sheets/" + std::to_string(sheet) + "/import/extract", owner.token, c.archive);
        EXPECT_EQ(staged.status, 400) << c.what;
        EXPECT_EQ(errorCode(staged), c.code) << c.what;
        const auto imported = svc->upload("spreadsheets/import/zip", admin, c.archive);
        EXPECT_EQ(imported.status, 400) << c.what;
        EXPECT_EQ(errorCode(imported), c.code) << c.what;
    }
    EXPECT_EQ(count(*svc, "import_staging"), 0);
    EXPECT_EQ(count(*svc, "import_staging_files"), 0);
    EXPECT_EQ(count(*svc, "spreadsheets"), spreadsheetsBefore);
    EXPECT_EQ(count(*svc, "media"), 0);
}

TEST(HostileArchiveLimits, AFileOverTheUploadLimitIsRefusedWithItsSize)
{
    LocalService::Options options;
    options.extraArgs = {"--upload-max-mb", "1"};
    // The limit is a start argument, so this test runs its own service instead of using the
    // fixture's.
    LocalService svc(options);
    const auto owner = svc.createUser("owner@example.com");
    const auto sheet = createSheet(svc, owner.token, svc.createSpreadsheet(owner.token), "Items");
    // The big entry is 1100 * 1024 = 1,126,400 bytes and is stored uncompressed, so the archive
    // itself exceeds 1 MiB (1,048,576) and the upload limit applies before the unpacked one.
    const auto big = zf::archive({zf::stored("data.csv", kCsv), zf::stored("files/big", std::string(1100 * 1024, 'x'))});
    EXPECT_EQ(errorCode(svc.upload("sheets/" + std::to_string(sheet) + "/import/extract", owner.token, big)), "MAX_UPLOAD_SIZE:1");
    EXPECT_EQ(errorCode(svc.upload("spreadsheets/import/zip", svc.adminToken(), big)), "MAX_UPLOAD_SIZE:1");
    // Unpacked content beyond five times the limit.
    const auto bomb = zf::archive({zf::stored("data.csv", kCsv), zf::zeroBomb("files/zeros", 6ull * 1024 * 1024)});
    EXPECT_EQ(errorCode(svc.upload("sheets/" + std::to_string(sheet) + "/import/extract", owner.token, bomb)),
              "IMPORT_ZIP_MAX_SIZE:1");
    EXPECT_EQ(count(svc, "import_staging"), 0);
}

TEST(HostileArchiveNames, OnlyPlainRelativeNamesAreAccepted)
{
    using tabulon::service::zip::isSafeEntryName;
    // Dots are refused as a whole segment, so ..x and x.. pass. An empty segment is accepted at
    // the end (files/) but not inside a name (a//b).
    for (const char *name : {"data.csv", "files/12.png", "files/", "a b/c-d_e.f", "\xC3\xA9t\xC3\xA9.txt", "..x", "x.."})
        EXPECT_TRUE(isSafeEntryName(name)) << name;
    // C:x has no slash, so the drive prefix is enough for a refusal. \x7F is the DEL control
    // character, and \xC3 is a lead byte without its continuation.
    for (const char *name : {"", "/", "/x", "..", "../x", "a/../b", "a/..", "./a", "a/./b", "a//b", "a\\b", "C:x", "c:/x",
                             "a\tb", "\x7F", "\xC3", "\xFF"})
        EXPECT_FALSE(isSafeEntryName(name)) << name;
}
