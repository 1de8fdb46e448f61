/*
 * Builds a file's sync record, cutting its time down to a whole second.
 */
#include "store/back/files_sync_infos.h"

namespace tabulon {

namespace {

DateTime toWholeLocalSecond(const DateTime &value)
{
    constexpr qint64 usPerSecond = 1000 * 1000;
    const qint64 us = value.microsecondsSinceEpoch();
    qint64 rest = us % usPerSecond;
    // For times before the epoch % gives a negative rest: -1 us leaves -1, raised to 999999, so
    // the result is -1000000, the second below, not 0.
    if (rest < 0)
        rest += usPerSecond;
    return DateTime::fromMicrosecondsSinceEpoch(us - rest, false);
}

} // namespace

FileSyncInfos::FileSyncInfos(const DateTime &dt, std::optional<int> httpCode, std::optional<QString> errorMessage,
                             bool ignored, std::optional<qint64> size)
    : dt(toWholeLocalSecond(dt))
    , httpCode(httpCode)
    , errorMessage(std::move(errorMessage))
    , ignored(ignored)
    , size(size)
{
}

} // namespace tabulon
