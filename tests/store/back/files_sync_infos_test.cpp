/*
 * Checks what a file sync record holds once it is built, and the defaults of the two statistics
 * records. A date given with fractions of a second comes out cut to the second, and the error flag
 * is worked out from the status code, the message and the ignored mark together.
 */
#include "store/back/files_sync_infos.h"
#include "store/back/store_records.h"

#include <gtest/gtest.h>

using namespace tabulon;

TEST(FilesSyncInfosTest, TheDateIsKeptToTheWholeSecondInLocalTime)
{
    const DateTime precise = DateTime::utc(2024, 3, 5, 10, 15, 30, 987, 654);
    const FileSyncInfos infos(precise, 404, QStringLiteral("Resource not found"), true, 2048);
    EXPECT_FALSE(infos.dt.isUtc());
    EXPECT_TRUE(infos.dt.isAtSameMomentAs(DateTime::utc(2024, 3, 5, 10, 15, 30)));
    EXPECT_EQ(infos.httpCode, 404);
    EXPECT_EQ(infos.errorMessage, QStringLiteral("Resource not found"));
    EXPECT_TRUE(infos.ignored);
    EXPECT_EQ(infos.size, 2048);

    // Before the epoch the second is still the one that holds the instant.
    const FileSyncInfos early(DateTime::utc(1969, 12, 31, 23, 59, 59, 500));
    // Half a second before the epoch is -0.5 s. Cutting toward zero would give midnight of
    // 1970-01-01, so the second has to be rounded down to -1.
    EXPECT_TRUE(early.dt.isAtSameMomentAs(DateTime::utc(1969, 12, 31, 23, 59, 59)));

    // A second construction from the kept date changes nothing.
    EXPECT_EQ(FileSyncInfos(infos.dt, 404, QStringLiteral("Resource not found"), true, 2048), infos);
}

TEST(FilesSyncInfosTest, DefaultsAndErrorFlag)
{
    const FileSyncInfos copied(DateTime::nowLocal());
    EXPECT_FALSE(copied.httpCode);
    EXPECT_FALSE(copied.errorMessage);
    EXPECT_FALSE(copied.ignored);
    EXPECT_FALSE(copied.size);
    EXPECT_FALSE(copied.hasError());
    EXPECT_TRUE(FileSyncInfos(DateTime(), 500).hasError());
    EXPECT_TRUE(FileSyncInfos(DateTime(), std::nullopt, QStringLiteral("failed")).hasError());
    // The ignored mark outweighs the error: the same 500 that counts above does not count here.
    EXPECT_FALSE(FileSyncInfos(DateTime(), 500, std::nullopt, true).hasError());

    const DatasStats datas;
    EXPECT_EQ(datas.secondsToNext, -1);
    EXPECT_FALSE(datas.lastRound);
    const FilesStats files;
    EXPECT_EQ(files.secondsToNext, -1);
    EXPECT_TRUE(files.infos.files.empty());
}
