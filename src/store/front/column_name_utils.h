#pragma once

// Names of new sheets and columns, derived from the label the user typed.

#include <QString>
#include <QStringList>

namespace tabulon {

class ColumnNameUtils {
public:
    // What the name is for: a label without a Latin letter or digit gives "COLUMN" or "SHEET".
    enum class NameKind { column, sheet };

    // The label without diacritics, without any character but A–Z, a–z, 0–9, "_" and the blank,
    // in upper case, blanks turned into "_", "_" put before a leading digit; when that holds no
    // letter or digit (empty, or underscores alone), "COLUMN" or "SHEET" by `kind`. Then, while the name is among `takenNames` (compared
    // exactly), "_1", "_2"… appended to it. Never empty; never fails.
    static QString generateColumnName(const QString &label, const QStringList &takenNames,
                                      NameKind kind = NameKind::column);
};

} // namespace tabulon
