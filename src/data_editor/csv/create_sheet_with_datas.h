#pragma once

// The CSV sheet wizard: a page that creates a sheet of the open spreadsheet from a CSV file in five
// steps (name and file, structure, column names, identifier, confirmation) shown as a vertical
// stepper, then hands what it collected to CreateSheetWithDatasImporter. It closes with true once
// the sheet is created, with false when the user leaves (back arrow, Back on step 0). Screens
// library.
//
// Object names for tests: "stepHeader0".."stepHeader4" (properties "stepState": "disabled",
// "editing", "error" or "complete"; "active"), "stepContent0".."stepContent4", "stepError",
// "sheetLabelField", "csvFileField", "pickFileButton", "clearFileButton", "firstRowTable" (a view of
// one row), "hasLabels", "labelsTable" (a view of a row per label: the label, then its remove
// mark), "addColumnButton", "keyColumnBox",
// "createPrimaryKey", "stepBackButton", "continueButton" (with "continueProgress" while busy),
// "stepsProgress" (while StepDatas::update runs), "stepsError" (its failure), "wizardProgress"
// (while the file is read or the sheet imported; its line "transferProgressText").

#include "data_editor/csv/create_sheet_with_datas_state.h"
#include "ui_kit/navigator.h"
#include "utils/transfer_progress.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableView;
class QVBoxLayout;

namespace tabulon {

class FirstRowModel;
class FrontStore;
class LabelsModel;
class StepHeader;
class TransferProgressView;

class CreateSheetWithDatas : public Page {
    Q_OBJECT
public:
    static constexpr int kStepCount = 5;

    // Opens on step 0. The page never owns the store.
    explicit CreateSheetWithDatas(std::shared_ptr<FrontStore> store, QWidget *parent = nullptr);
    ~CreateSheetWithDatas() override;

    // Pushes the wizard on the navigator of `from` and completes with true once it created a
    // sheet, false otherwise (also without a navigator).
    static QCoro::Task<bool> open(QWidget *from, std::shared_ptr<FrontStore> store);

    // The rows of the picked file: UTF-8, read by CsvRows::read. Fails with std::runtime_error
    // "File bytes are null" for a file without bytes, else as CsvRows::read.
    static QCoro::Task<CsvRows> readCsvFromPlatformFile(OpenedFile file);

    // The message shown for a reading failure: "The CSV file is not parsable", and its reason when
    // it has one.
    static QString notParsableMessage(std::exception_ptr failure);

    const CreateSheetWithDatasState &state() const { return *m_state; }
    StepDatas &stepDatas() { return m_state->stepDatas; }

    // The Continue and Back buttons.
    QCoro::Task<> continueStep();
    void back();
    // Gathers the labels and imports (the last step's work); closes the page with true when the
    // sheet was created.
    QCoro::Task<> update();

Q_SIGNALS:
    // A press of the continue button has been handled (the page redrawn on the same or the next
    // step, or closed).
    void continued();

private:
    // Redraws from the state: StepDatas::update, then the steps.
    void redraw();
    QCoro::Task<> draw();
    void buildSteps();
    void buildChoseSheetStep();
    void buildDataStructureStep();
    void buildLabelsStep();
    void buildNormalizationStep();
    void buildConfirmStep();
    // The step's red error line, shown when the step is current with an error.
    void getErrorWidget(int step);
    QWidget *makeStepContent(int step);
    QCoro::Task<> pickFile();
    // Step 0's checks; sets the error message, or the sheet label and name.
    QCoro::Task<> checkFirstStep(QStringList sheetNames);
    // Refuses, with a CheckFailure, a file over the service's column limit, and a file whose
    // first line has no comma but semicolons or tabs. The row limit waits for the next step, where
    // the user says whether the first row holds titles.
    static void checkShape(const CsvRows &rows);
    // Shows the bar under the buttons following a new progress that starts at `step`, or hides it.
    std::shared_ptr<TransferProgress> showTransfer(std::optional<TransferProgress::Step> step);

    std::shared_ptr<FrontStore> m_store;
    std::shared_ptr<CreateSheetWithDatasState> m_state = std::make_shared<CreateSheetWithDatasState>();
    quint64 m_drawn = 0;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_errorBody = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<StepHeader *> m_headers;
    QList<QWidget *> m_contents;
    QList<QLabel *> m_errors;
    QWidget *m_controls = nullptr;
    QPushButton *m_backStep = nullptr;
    QPushButton *m_continue = nullptr;
    QWidget *m_continueProgress = nullptr;
    // The step and count of a long read or import, under the buttons.
    TransferProgressView *m_transferView = nullptr;
    // Step 0.
    QLineEdit *m_labelField = nullptr;
    QLineEdit *m_fileField = nullptr;
    // Step 1.
    QWidget *m_firstRowWithData = nullptr;
    QTableView *m_firstRowTable = nullptr;
    FirstRowModel *m_firstRowModel = nullptr;
    QLabel *m_emptyData = nullptr;
    QCheckBox *m_hasLabels = nullptr;
    // The rows whose first row the cells show.
    std::weak_ptr<const CsvRows> m_cellsShownFor;
    // Step 2.
    QTableView *m_labelsTable = nullptr;
    LabelsModel *m_labelsModel = nullptr;
    // Step 3.
    QComboBox *m_keyColumn = nullptr;
    QCheckBox *m_createPrimaryKey = nullptr;
};

} // namespace tabulon
