#pragma once

// What the PDF page holds and does: its options (the condition, the relation tree with its sort
// settings), the per-sheet caches of rows and descriptors, and the two reports it builds, has the
// service render and saves. The page draws it and redraws on `changed`.
//
// The state lives apart from the page's widget because a generation outlives the page: when the
// page closes during one, the save dialog still opens and the file is still written, silently.
// Every coroutine here pins the state (shared_from_this) and checks isOpen() before it touches
// what the page shows. Screens library.

#include "data_editor/pdf/pdf_document.h"
#include "data_editor/pdf/relation_tree.h"
#include "model/sheet.h"
#include "store/back/impl/cloud/helper/pdf_progress_service.h"
#include "utils/ordered_map.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>


namespace tabulon {

class FrontStore;
class Sheet;
class SheetDatas;
struct ListDatas;

class GenerateSheetPdfPageState : public QObject, public std::enable_shared_from_this<GenerateSheetPdfPageState> {
    Q_OBJECT

public:
    // A report: builds the document, has it rendered and yields the PDF's bytes.
    using Builder = std::function<QCoro::Task<QByteArray>()>;

    // Neither pointer may be null. Nothing starts here (loadRelationTree is the page's to start).
    GenerateSheetPdfPageState(std::shared_ptr<Sheet> sheet, std::shared_ptr<FrontStore> store);
    ~GenerateSheetPdfPageState() override;

    // The page that shows this state: the parent of the save dialog and of the snack bars. The
    // state counts as open while that widget lives.
    void setPage(QWidget *page) { m_page = page; }
    bool isOpen() const { return !m_page.isNull(); }

    const std::shared_ptr<Sheet> &sheet() const { return m_sheet; }
    const std::shared_ptr<FrontStore> &store() const { return m_store; }

    // ---- The state ----------------------------------------------------------------------------

    // A report is being built, rendered or saved.
    bool generating = false;
    // How far the service has come with the report it renders; none until it says.
    std::optional<PdfRenderProgress> renderProgress;
    // The relation tree's top node; its sort settings also order the flat table. None until the
    // analysis succeeded.
    std::shared_ptr<RelationNode> root;
    // The relation tree is being built.
    bool analyzing = true;
    // The spreadsheet's structure, for the condition editor; none until the analysis succeeded.
    std::optional<MetaDatas> metadatas;
    // Stored and then virtual columns of the sheet: name → label.
    OrderedMap<QString, QString> columnLabels;
    // The condition as typed.
    QString condition;
    bool conditionHasErrors = false;
    // The number of the next picture of the document being built.
    int galleryCounter = 0;
    // The rows (top records) of the document last built.
    qint64 reportRows = 0;
    // Rows and descriptors as first fetched; kept for the page's life.
    QHash<QString, std::shared_ptr<SheetDatas>> datasCache;
    QHash<QString, std::optional<SheetDescriptor>> descriptorCache;

    // Tests: awaited by loadRelationTree before it reads anything, so that a test sees the page
    // while the relations are being analysed.
    static std::function<QCoro::Task<>()> beforeAnalysisForTesting;
    // How often the service is asked how far it has come with a report (scaled by the time
    // factor); tests ask more often, so that a rendering of any speed shows several steps.
    static std::chrono::milliseconds progressInterval;

    // Tells the page to redraw.
    void notifyChanged() { Q_EMIT changed(); }

    // ---- Cached lookups -------------------------------------------------------------------------

    // The sheet's rows; fails with the store's error (nothing cached) when they are not loaded.
    QCoro::Task<std::shared_ptr<SheetDatas>> datas(QString sheetName);
    // The sheet's descriptor; none for a sheet the structure lacks (remembered too).
    QCoro::Task<std::optional<SheetDescriptor>> descriptor(QString sheetName);

    // ---- Initialisation and generation ---------------------------------------------------------

    // Builds the relation tree, reads the structure and the column labels; on success sets root,
    // metadatas and columnLabels. A failure is logged and leaves them none. Clears analyzing and
    // notifies when the page is still open. Never fails.
    QCoro::Task<> loadRelationTree();
    // One generation: generating set for its whole length; the builder's bytes saved where the
    // save dialog says ("<label with unsafe characters as _><fileSuffix>.pdf" proposed); a green
    // "PDF generated" or a red snack bar with the failure's message while the page is open; a
    // cancelled dialog says nothing. Never fails.
    QCoro::Task<> generate(Builder builder, QString fileSuffix = {});
    // The name the save dialog proposes for the label.
    static QString suggestedFileName(const QString &label, const QString &fileSuffix);

    // ---- The flat table ----------------------------------------------------------------------

    // The flat table's PDF.
    QCoro::Task<QByteArray> buildPdf(QString noDataText);
    // The flat table's document (A4 landscape), as buildPdf sends it. Fails with
    // UserMessageException when a condition or sort is set on a grid without a key column.
    QCoro::Task<QString> flatTableDocument(QString noDataText);
    // The keys of the rows the condition selects, in the chosen order; none without condition and
    // sort column.
    QCoro::Task<std::optional<QStringList>> orderedPrimaryKeys();
    // The grid's first column marked primary key, in the order of its configurations.
    std::optional<int> primaryKeyColumn() const;
    // One more than the last row whose displayed text is not blank in some column; 0 for none.
    int rowCount() const;
    // One more than the last column with a configuration or a custom name; 0 for none.
    int columnCount() const;
    // The cell as the table writes it: its reference label, else "[image]"/"[file]" for a filled
    // picture/document cell, else its displayed text.
    QString cellText(int row, int column) const;
    // The cell's markup: cellText escaped, or for a picture the thumbnail of the next picture
    // number (its gallery entry added); empty for a blank picture cell.
    QString cellHtml(int row, int column, QList<GalleryEntry> &gallery);

    // ---- The relation tree ---------------------------------------------------------------------

    // The stored reference columns of every sheet the service lists, by referenced sheet. A sheet
    // whose rows cannot be had adds nothing.
    QCoro::Task<IncomingRelations> buildIncomingRelations();
    // Where crossing `sheet` leads when it is a junction sheet referring to its parent through
    // `column`: besides its key, nothing but `column` and one more reference column, each with a
    // referenced sheet. None otherwise, and for a sheet without descriptor.
    QCoro::Task<std::optional<JunctionHop>> junctionHop(QString sheet, QString column);
    // The node of the sheet with its whole subtree. Fails when the rows of a sheet it reaches
    // cannot be had.
    QCoro::Task<std::unique_ptr<RelationNode>> buildRelationTree(QString sheet, std::optional<Relation> relation,
        std::shared_ptr<const IncomingRelations> incoming, QSet<QString> path);

    // ---- The related-records report ----------------------------------------------------------

    // The related-records report's PDF.
    QCoro::Task<QByteArray> buildRecursivePdf(QString noDataText, QString alreadyListedText);
    // Its document (A4 portrait). Fails with UserMessageException when the tree is missing.
    QCoro::Task<QString> recursiveDocument(QString noDataText, QString alreadyListedText);
    // The sheet's rows that satisfy the condition, sorted by the node's settings / in the store's
    // order.
    QCoro::Task<ListDatas> loadSorted(QString sheetName, QString condition, const RelationNode *node);
    QCoro::Task<ListDatas> loadWhere(QString sheetName, QString condition);

    // The listings of one report, each child relation listed once (report internals).
    struct ReportListings;
    // The record of the listing's row `rowIndex` with everything beneath it. `node` and `listing`
    // stay alive for the call (the report holds them).
    QCoro::Task<Node> buildNode(QString sheetName, std::shared_ptr<const ListDatas> listing, int rowIndex,
                                const RelationNode *node, QSet<QString> path, QString alreadyListedText,
                                std::shared_ptr<ReportListings> listings);

Q_SIGNALS:
    void changed();

private:
    // The document rendered by the service. Fails with the message of a PDF too large, without
    // sending it, when the document is over the service's limit.
    QCoro::Task<QByteArray> render(QString document);
    // The view of every stored and virtual column of the sheet, with the condition.
    QCoro::Task<ListDatas> listRows(QString sheetName, QString condition, std::optional<QString> sortColumn,
                                    bool ascending);

    std::shared_ptr<Sheet> m_sheet;
    std::shared_ptr<FrontStore> m_store;
    QPointer<QWidget> m_page;
};

} // namespace tabulon
