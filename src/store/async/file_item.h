#pragma once

// The spreadsheet a facade is asked to load.

#include <QString>

namespace tabulon {

struct FileItem {
    // The spreadsheet's identifier on the service, in decimal; it also names the local directory.
    QString id{};

    bool operator==(const FileItem &) const = default;
};

} // namespace tabulon
