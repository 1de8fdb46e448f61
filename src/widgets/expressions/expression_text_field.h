#pragma once

// The input of the expression builders: a two-line text box in a framed panel, with a title, a
// row of action buttons, a validation badge, a help text, and a list of suggestions that opens
// under the box while the user types a word where an operand may stand. It knows nothing of the
// expression language: its owner gives it the suggestions, the actions and the messages, and is
// told of every change of the text.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QAbstractScrollArea;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace tabulon {

class SuggestionList;

enum class SuggestionType { column, function };

// "SuggestionType." followed by the value's name.
QString toString(SuggestionType type);

struct AutocompleteSuggestion {
    // Shown, and matched against the typed word.
    QString label{};
    // Put in place of the typed word.
    QString insertText{};
    SuggestionType type = SuggestionType::column;
    std::optional<QString> description{};
};

// One entry of an action's pop-up menu: its value, its text and an optional second line.
struct ExpressionMenuItem {
    QString value{};
    QString title{};
    QString subtitle{};
};

// One button of the action row: pressed (onPressed), or a menu (menuItemBuilder, whose chosen
// value goes to onMenuSelected).
struct ExpressionAction {
    // The symbol's SVG shapes (ui_kit/line_icon.h).
    const char *icon = nullptr;
    QString label{};
    std::function<void()> onPressed{};
    std::function<QList<ExpressionMenuItem>()> menuItemBuilder{};
    std::function<void(const QString &value)> onMenuSelected{};
};

class ExpressionTextField : public QWidget {
    Q_OBJECT
public:
    // Fixed for the field's life.
    struct Config {
        std::optional<QString> initialValue{};
        QString title{};
        QString hintText{};
        QString helpText{};
        QList<ExpressionAction> actions{};
        // Given the whole text after each edit: typed, from a suggestion or from insertAtCursor.
        std::function<void(const QString &text)> onChanged{};
    };

    // The typed word before the cursor: from the last delimiter (blank, ( ) , + - * / = < > !, line
    // feed, tab) to the cursor; "#", ".", "[" and quotes belong to words.
    struct Word {
        int start = 0;
        QString text{};
    };

    // Window widths below this give the compact action buttons (icons with tooltips).
    static constexpr int kCompactWidth = 600;

    explicit ExpressionTextField(Config config, QWidget *parent = nullptr);
    // Removes the suggestion list from the window.
    ~ExpressionTextField() override;

    QString text() const;
    // Inserts at the selection's base (a selected range is kept, not replaced), puts the cursor
    // after the inserted text, tells onChanged and gives the box the focus.
    void insertAtCursor(const QString &text);

    // The messages of the validation badge.
    void setErrors(QStringList errors);
    // Whether the badge is shown.
    void setShowValidation(bool show);
    // The suggestions offered while typing; the list follows at once.
    void setSuggestions(QList<AutocompleteSuggestion> suggestions);
    const QList<AutocompleteSuggestion> &suggestions() const { return m_suggestions; }

    // The text box, for owners that focus it and for tests.
    QPlainTextEdit *textBox() const { return m_box; }
    // The labels of the suggestion list's entries; empty while it is closed.
    QStringList shownSuggestionLabels() const;
    bool isSuggestionListOpen() const;

    // The word at the cursor; none when the selection is not collapsed or invalid.
    static std::optional<Word> wordAtCursor(const QString &text, int selectionStart, int selectionEnd);
    // Whether an operand may start at the position: only blanks before it back to the start, an
    // opening delimiter or an operator character, or the word AND, OR or NOT (any case).
    static bool isAfterOperator(const QString &text, int position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildActions(QHBoxLayout *row);
    QToolButton *actionButton(const ExpressionAction &action);
    void updateCompact();
    void refreshBadge();
    void openManual();

    void onTextChanged();
    void updateSuggestions();
    void showList(const QList<AutocompleteSuggestion> &entries);
    void closeList();
    void placeList();
    void applySuggestion(const AutocompleteSuggestion &suggestion);

    void onFocusIn();
    void onFocusOut();
    void watchScrollArea();
    void onScrolled();
    void scrollIntoView();
    static QCoro::Task<> scrollIntoViewLater(QPointer<ExpressionTextField> field);
    static QCoro::Task<> closeListLater(QPointer<ExpressionTextField> field);
    void watchAncestors(bool watch);

    Config m_config;
    QList<AutocompleteSuggestion> m_suggestions;
    QStringList m_errors;
    bool m_showValidation = false;
    QString m_lastText;
    bool m_applying = false;
    bool m_compact = false;

    QLabel *m_title = nullptr;
    QList<QToolButton *> m_actionButtons;
    QFrame *m_badge = nullptr;
    QLabel *m_badgeIcon = nullptr;
    QLabel *m_badgeMessage = nullptr;
    QToolButton *m_helpButton = nullptr;
    QPlainTextEdit *m_box = nullptr;
    QLabel *m_help = nullptr;
    QPointer<SuggestionList> m_list;
    QPointer<QAbstractScrollArea> m_scrollArea;
    QList<QMetaObject::Connection> m_scrollConnections;
    QList<QPointer<QWidget>> m_watchedAncestors;
    QPointer<QWidget> m_watchedWindow;
    // Installed on the application while the box has the focus: a press outside the box and the
    // list takes the focus away.
    QObject *m_pressWatcher = nullptr;
};

} // namespace tabulon
