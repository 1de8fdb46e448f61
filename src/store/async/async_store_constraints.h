#pragma once

// The constraint checks of row writes, the store's constraints part: before a row is journaled,
// and again when its record is sent or rows are imported, the row is checked against its sheet's
// unique constraints and reference pairing; a changed reference is also checked against the rows
// of other sheets that reach the written row through their own references.
//
// Local writes check over the store's loaded rows (LocalRefDataSource); sending and importing
// over the rows last read from the service (BackstoreRefDataSource), each sheet read at most once
// per check, or per import when the importer shares one rows cache.

#include "store/async/ref_data_source.h"
#include "store/reference_constraint_engine.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tabulon {

class AsyncStore;
struct SheetDescriptor;

// The named arguments of AsyncStoreConstraints::_checkConstraints.
struct ConstraintCheckOptions {
    // Also check reference pairing and the rows that depend on a changed reference.
    bool checkPairing = true;
    // The rows cache of the service source; each sub-check makes its own when none is given.
    std::shared_ptr<DatasCache> datasCache{};
};

class AsyncStoreConstraints {
public:
    // `keep` is handed to every engine the checks make (see ReferenceConstraintEngine::Keep).
    explicit AsyncStoreConstraints(std::shared_ptr<AsyncStore> store,
                                   ReferenceConstraintEngine::Keep keep = ReferenceConstraintEngine::Keep::descriptorResults);

    // Checks the row `values` (column → text, primary key included) of `sheet`: its unique
    // constraints, then, with `checkPairing`, its reference pairing and the dependent rows. Fails
    // with the first StoreUniqueConflictException or StoreReferencePairConflictException found;
    // failures to read rows pass on. Waits for the store's structure.
    QCoro::Task<> _checkConstraints(QString sheet, RawRow values, bool fromService,
                                    ConstraintCheckOptions options = {});

    // Each unique constraint of the sheet that the values touch, with no empty member, against
    // the rows of other keys.
    QCoro::Task<> _checkUniqueConflicts(QString sheet, RawRow values, std::shared_ptr<DatasCache> datasCache,
                                        bool fromService);
    // Each reference of the row whose value changes, against the row's other references, then the
    // rows that depend on it, unless the caller knows that no row refers to the written one
    // (`withDependents` false): no row can then read the written cell.
    QCoro::Task<> _checkReferencePairConflicts(QString sheet, RawRow values, std::shared_ptr<DatasCache> datasCache,
                                               bool fromService, bool withDependents = true);
    // The rows of every sheet whose references reach the written sheet: a pair of references that
    // the write breaks is reported, one that was broken already is tolerated. `withOverride` sees
    // the written cell with its new value, `withoutOverride` as it is.
    QCoro::Task<> _checkDependentConflicts(std::shared_ptr<const MetaDatas> metaDatas, QString writtenSheet,
                                           std::shared_ptr<RefDataSource> withOverride,
                                           std::shared_ptr<RefDataSource> withoutOverride);

    // For each column, the label of its value: a reference column's value is named by the
    // referenced row's label; any other value stands for itself.
    static QCoro::Task<QStringList> _uniqueValueLabels(std::shared_ptr<RefDataSource> source,
                                                       std::shared_ptr<const SheetDescriptor> descriptor,
                                                       QStringList columns, QStringList values);
    // The row's label columns' non-empty values joined by a blank; the key itself when it is
    // empty, the sheet has no label columns or they are all empty. Not followed further.
    static QCoro::Task<QString> _referenceLabel(std::shared_ptr<RefDataSource> source, QString sheet, QString key);

private:
    // A source over the service's rows is kept for the next check over the same structure and
    // rows cache, with the indexes it built: an import checks each of its rows with one.
    std::shared_ptr<RefDataSource> makeSource(std::shared_ptr<const MetaDatas> metaDatas, bool fromService,
                                              std::shared_ptr<DatasCache> datasCache);

    std::shared_ptr<AsyncStore> m_store;
    ReferenceConstraintEngine::Keep m_keep;
    std::shared_ptr<RefDataSource> m_serviceSource;
};

} // namespace tabulon
