#pragma once

// The link to a picture or document value: "View document" on one line (cut with an ellipsis
// where there is no room) and, 4 to its right, an open-in-new icon 18 in the theme's primary
// colour ("Go to"), the only part that reacts: it opens the value (CustomFileViewerState::loadPage)
// without waiting. A value without bytes and without a reference shows nothing and takes no room.
// Screens library.

#include "store/custom_file_state.h"
#include "ui_kit/elided_label.h"

#include <QWidget>

#include <memory>

class QToolButton;

namespace tabulon {

class ElidedLabel;
class FrontStore;

class CustomFileViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 18;
    static constexpr int kSpacing = 4;

    CustomFileViewer(CustomFileState value, std::shared_ptr<FrontStore> store, QWidget *parent = nullptr);

    // Shows another value (a list's cell reused for another row).
    void setValue(CustomFileState value);
    const CustomFileState &value() const { return m_value; }
    // The value holds bytes or a reference that is not empty: the link shows.
    bool hasDocument() const;

    QToolButton *openButton() const { return m_open; }
    ElidedLabel *label() const { return m_label; }

private:
    CustomFileState m_value;
    std::shared_ptr<FrontStore> m_store;
    ElidedLabel *m_label = nullptr;
    QToolButton *m_open = nullptr;
};

} // namespace tabulon
