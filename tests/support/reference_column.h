#pragma once

// A stored, optional reference column with its label: shared by the fixtures that build sheets
// with references, which the screens' batched compile may place in one file.

#include "model/column_descriptor.h"

namespace tabulon::test {

inline PersistentColumnDescriptor reference(const QString &name, const QString &label, const QString &sheet)
{
    return PersistentColumnDescriptor(name, column_type::reference(), TypeSpecificDescriptor{}, label, sheet, false,
                                      false, false, false);
}

} // namespace tabulon::test
