#pragma once

// The home screen's body while a user is signed in ("homeContent"): the status bar, the banner of
// a spreadsheet too new for this application, and the main area: one card per main view of the
// current spreadsheet in rows of two, or, without a current spreadsheet, two hints. Screens
// library.
//
// Object names for tests: "homeStatusBar" (HomeStatusBar), "metadatasCodeBanner" with
// "bannerText" and "bannerHelpButton", "viewCardsArea" holding "viewCard0", "viewCard1", … and
// "viewCardFiller" beside a lone last card, "emptyStateArea" holding "hintBox1" and "hintBox2".

#include <QWidget>

class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tabulon {

class FirstRouteState;
class HomeStatusBar;

class HomeBody : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardMinimumHeight = 70;
    static constexpr int kEmptyStateMaximumWidth = 480;

    // `state` must outlive the body.
    HomeBody(FirstRouteState *state, QWidget *parent = nullptr);
    ~HomeBody() override;

    HomeStatusBar *statusBar() const { return m_statusBar; }

    // Redraws everything from the state; the cards from the views as last read.
    void refresh();
    // Redraws the cards from the state's views (a read of them completed).
    void showViews();

private:
    // The banner of the metadata code "WARN".
    QWidget *buildMetadatasCodeBanner();
    // The scrolling area of the cards, and the cards of the views.
    QScrollArea *buildScrollableList();
    void getForms();
    // The scrolling area of the two hints.
    QScrollArea *buildNoSpreadsheetEmptyState();
    // A white box with a light grey border around one centred line of grey text that wraps.
    static QFrame *hintBox(const QString &objectName);
    // Sets the box's line: the text, the icon and what follows it.
    static void setHint(QFrame *box, const QString &text, const char *icon, const QString &after);
    void openView(int index, const QString &label);
    void showBannerHelp();

    FirstRouteState *m_state;
    HomeStatusBar *m_statusBar = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QScrollArea *m_cardsArea = nullptr;
    QWidget *m_cards = nullptr;
    QScrollArea *m_emptyArea = nullptr;
    QFrame *m_firstHint = nullptr;
    QFrame *m_secondHint = nullptr;
    // What the cards show: the store and the labels, so that an unchanged list keeps its cards.
    const void *m_cardsStore = nullptr;
    QStringList m_cardLabels;
    bool m_cardsBuilt = false;
};

} // namespace tabulon
