#pragma once

#include <QString>

namespace tabulon {

// A stored byte entry as listed by AbstractFilesStore::loadMultipleFiles.
struct FileInfo {
    // The entry's name without the leading "_FILE_".
    QString name;
    // Its length in bytes.
    qint64 size = 0;

    bool operator==(const FileInfo &other) const = default;
};

} // namespace tabulon
