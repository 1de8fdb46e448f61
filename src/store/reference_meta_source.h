#pragma once

// What the reference constraint engine reads: sheet descriptors and single cells. Both questions
// may suspend (a source can load a sheet or read the service to answer).

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tabulon {

struct SheetDescriptor;

class ReferenceMetaSource {
public:
    virtual ~ReferenceMetaSource() = default;

    // The sheet's descriptor; nullptr when the sheet does not exist. The descriptor never changes
    // afterwards: a source answers from one fixed structure for its whole life.
    virtual QCoro::Task<std::shared_ptr<const SheetDescriptor>> descriptor(QString sheet) = 0;

    // The text of one cell; none when the sheet, the row with that primary key or the cell is
    // absent.
    virtual QCoro::Task<std::optional<QString>> field(QString sheet, QString key, QString column) = 0;
};

} // namespace tabulon
