#pragma once

// What the CSV sheet wizard has collected so far. Screens library (the wizard's).

#include "data_editor/csv/step_datas.h"
#include "ui_kit/file_dialogs.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tabulon {

struct CreateSheetWithDatasState {
    CreateSheetWithDatasState() = default;
    CreateSheetWithDatasState(const CreateSheetWithDatasState &) = delete;
    CreateSheetWithDatasState &operator=(const CreateSheetWithDatasState &) = delete;

    // 0 to 4.
    int currentStep = 0;
    // The label field's text.
    QString labelText;
    std::optional<OpenedFile> pickedFile;
    // Shown at the top of the current step, whose header then shows the error state.
    std::optional<QString> errorMessage;
    // The file's first row holds the column titles.
    bool hasHeader = false;
    // A key column is to be created, first.
    bool createKeyColumn = true;
    // One per column of the new sheet; none until step 2 is first shown, and after Back from it.
    std::optional<QStringList> labels;
    // The label chosen as key (counts only without createKeyColumn).
    std::optional<int> keyColumnIndex;
    // Set when step 0 is passed.
    QString sheetLabel;
    QString sheetName;
    // The import runs.
    bool busy = false;
    StepDatas stepDatas{this};
};

} // namespace tabulon
