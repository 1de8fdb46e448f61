#pragma once

// The home screen's status bar ("homeStatusBar"), 56 units high. Without a current spreadsheet: a
// line of text ("statusText"), then a progress indicator ("statusProgress") while a spreadsheet
// loads, else the search button ("searchButton") and, while the service can be used, the add
// button ("addButton"). With one: the spreadsheet drop-down ("spreadsheetDropDown", at most 275
// units wide, over its underline), the sync status button ("syncButton", its icon colour in the
// property "iconColor"; only while the spreadsheet's store is loaded), the options button
// ("optionsButton", its menu "optionsMenu"), and at the right end the progress indicator while
// loading, else the search button while the store is not loaded. Screens library.

#include "ui_kit/theme.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

namespace tabulon {

class FirstRouteState;

// A flat round button of the home screen ("name") with a line icon of that colour, at least 40
// units square.
QToolButton *homeIconButton(QWidget *parent, const char *name, const char *shape, QRgb color);

class HomeStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr int kDropDownMaximumWidth = 275;
    static constexpr int kOptionsMenuWidth = 300;
    static constexpr QRgb kSyncErrorColor = material::red;
    static constexpr QRgb kSyncWarningColor = material::orange;

    // `state` must outlive the bar.
    HomeStatusBar(FirstRouteState *state, QWidget *parent = nullptr);
    ~HomeStatusBar() override;

    // Redraws the bar from the state.
    void refresh();

    // The sync icon's colour, the first case that holds: red for a store in its error state; orange
    // offline or while a sign-in is required; orange when media files are in error; else the
    // theme's primary colour.
    static QColor syncStatusColor(bool storeError, bool onlineMode, bool signinRequired, bool mediaErrors);

private:
    // The parts of the bar, each brought up to date with the state.
    void getSpreadSheetNameWidget();
    void getStatus();
    void selectSheet();
    void selectSheetNoSpreadsheet();
    void getSearchIcon();

    void chooseSpreadsheet(int index);
    void openOptions();
    static QCoro::Task<> switchCurrentStore(QPointer<FirstRouteState> state, QString spreadsheetId);
    static QCoro::Task<> openSyncState(QPointer<HomeStatusBar> self);

    FirstRouteState *m_state;
    QLabel *m_text = nullptr;
    QWidget *m_dropDownArea = nullptr;
    QComboBox *m_dropDown = nullptr;
    QToolButton *m_syncButton = nullptr;
    QToolButton *m_optionsButton = nullptr;
    QMenu *m_optionsMenu = nullptr;
    QProgressBar *m_progress = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
};

} // namespace tabulon
